#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorl {

// Writers of the library's compact JSON texts. Each appends to one growing
// buffer and cannot fail; none sorts, filters or deduplicates its input.
// No whitespace is written outside string values.

// `text` as a JSON string: quote, backslash, tab, line feed and carriage
// return get their short escapes; the other C0 controls, DEL and the C1
// controls get \u00xx (lowercase hex); everything else is copied as it
// stands. Texts are checked for UTF-8 where they enter the library; a byte
// that still is not part of a well-formed sequence is written as U+FFFD, so
// the output is always valid UTF-8.
void write_json_string(std::string& out, std::string_view text);
void write_json_string_array(std::string& out, std::span<const std::string> texts);
void write_json_u32_array(std::string& out, std::span<const uint32_t> values);

// An unsigned number in decimal.
void write_json_number(std::string& out, uint64_t value);
// A number, or null when absent.
void write_json_number(std::string& out, const std::optional<uint64_t>& value);
void write_json_bool(std::string& out, bool value);

// An opening bracket, each item written by `write_item`, separated by
// commas, and a closing bracket.
template <typename Range, typename WriteItem>
void write_json_array(std::string& out, const Range& items, WriteItem&& write_item) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write_item(item);
  }
  out += ']';
}

}  // namespace vorl
