/*
 * Text crossing the C boundary: inputs are checked for null and UTF-8. Outputs are copied with
 * truncation and a terminating zero, and sizes are reported as length plus one.
 */
#include "c_api/c_io.h"

#include "base/utf8.h"

namespace vorl::capi {

TextInput input_text(const char* text, size_t len, int32_t not_utf8) {
  const std::optional<ByteView> bytes = input_bytes(text, len);
  if (!bytes) return {{}, kBadArg};
  const std::string_view view = as_text(*bytes);
  if (!is_valid_utf8(view)) return {{}, not_utf8};
  return {view, kOk};
}

int32_t text_out(std::string_view text, char* dst, size_t dst_len) {
  if (dst == nullptr && dst_len != 0) return kBadArg;
  if (dst_len > text.size()) {
    if (!text.empty()) std::memcpy(dst, text.data(), text.size());
    dst[text.size()] = '\0';
    return kOk;
  }
  const int32_t needed = text_len(text);
  if (needed < 0 || dst_len == 0) return needed;
  // Example: a 10-byte text into dst_len 4 writes 3 bytes and a zero, and returns 11.
  const size_t kept = dst_len - 1;
  std::memcpy(dst, text.data(), kept);
  dst[kept] = '\0';
  return needed;
}

int32_t text_len(std::string_view text) {
  // The test is >= so that size + 1 still fits in int32.
  return text.size() >= static_cast<size_t>(INT32_MAX) ? kTooLarge : static_cast<int32_t>(text.size() + 1);
}

}  // namespace vorl::capi
