#pragma once

#include <cstddef>
#include <string_view>

namespace vorl {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// The byte length of the well-formed UTF-8 sequence starting at `at` (which
// must lie inside `text`), or 0 when none starts there.
size_t utf8_sequence_length(std::string_view text, size_t at);

}  // namespace vorl
