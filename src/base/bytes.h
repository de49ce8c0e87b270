#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/shared_array.h"

namespace vorl {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using SharedBytes = SharedArray<uint8_t>;

// The largest block the per-packet paths build into a reused block
// (`SharedArray::build_reusing`); larger ones are not kept per thread.
inline constexpr size_t kReusedBlockLimit = 256;

inline ByteView as_bytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Little-endian loads and stores at any alignment.
template <typename T>
inline T load_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;  // the library runs on little-endian x86-64 only
}

template <typename T>
inline void store_le(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

template <typename T>
inline void append_le(Bytes& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof value);
  store_le(out.data() + at, value);
}

}  // namespace vorl
