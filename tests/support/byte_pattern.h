#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace vorl::testing {

// Deterministic test bytes: seed, seed + step, seed + 2 step, ... (mod 256).
inline Bytes byte_pattern(size_t size, uint8_t seed, uint8_t step) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + step * i);
  return bytes;
}

}  // namespace vorl::testing
