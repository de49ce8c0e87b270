#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "c_api/c_boundary.h"

// How values cross the C boundary: pointer and length pairs in, texts,
// bytes and element arrays out.
namespace vorl::capi {

// A caller's array: null is an empty input only with a count of 0. Nothing
// when the pointer is null with elements, or when count x element size does
// not fit in memory (checked before anything is read).
template <typename T>
std::optional<std::span<const T>> input_array(const T* items, size_t count) {
  if (count == 0) return std::span<const T>();
  if (items == nullptr || count > PTRDIFF_MAX / sizeof(T)) return std::nullopt;
  return std::span<const T>(items, count);
}

inline std::optional<ByteView> input_bytes(const void* bytes, size_t len) {
  return input_array(static_cast<const uint8_t*>(bytes), len);
}

// A caller's text: the text, or the refusal's status (-10 for null with a
// length, `not_utf8` for bytes that are not UTF-8).
struct TextInput {
  std::string_view text;
  int32_t status = kOk;
};
TextInput input_text(const char* text, size_t len, int32_t not_utf8);

// A text result: at most dst_len-1 bytes and a zero byte are written; 0 when
// the whole text fitted, else its length + 1; -10 for a null dst with room.
int32_t text_out(std::string_view text, char* dst, size_t dst_len);
// The size query twin: the text length + 1.
int32_t text_len(std::string_view text);

// An element result: all `items` are copied when dst holds them, else none;
// the result is the element count either way.
template <typename T>
int32_t elements_out(std::span<const T> items, T* dst, size_t dst_count) {
  const int32_t result = count_result(items.size());
  if (result < 0) return result;
  if (dst != nullptr && dst_count >= items.size() && !items.empty()) {
    std::memcpy(dst, items.data(), items.size_bytes());
  }
  return result;
}

inline int32_t bytes_out(ByteView bytes, void* dst, size_t dst_len) {
  return elements_out(bytes, static_cast<uint8_t*>(dst), dst_len);
}

}  // namespace vorl::capi
