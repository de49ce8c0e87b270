#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "config/result.h"

namespace vorl {

// The longest ULEB128 encoding of a u64.
inline constexpr size_t kMaxUleb128Size = 10;

// The first decoded value a u32 field cannot hold.
inline constexpr uint64_t kU32Limit = uint64_t{1} << 32;

// Bytes the shortest encoding of `value` takes: 1 to 10.
constexpr size_t uleb128_size(uint64_t value) { return (static_cast<size_t>(std::bit_width(value | 1)) + 6) / 7; }

// Writes the shortest encoding at `out`, which has room for kMaxUleb128Size
// bytes; returns the number written. For writers that size their buffer first.
inline size_t encode_uleb128(uint64_t value, uint8_t* out) {
  size_t written = 0;
  while (value >= 0x80) {
    out[written++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[written++] = static_cast<uint8_t>(value);
  return written;
}

// Appends the shortest encoding of `value`.
void write_uleb128(uint64_t value, Bytes& out);

// Reads one integer at `position` and moves it past the bytes taken. Unpack
// "short read" when the data ends inside it, "uleb128 too long" when a tenth
// byte has its continuation bit set; of a tenth byte only the lowest bit
// counts (bit 63). Longer-than-needed encodings are accepted. On failure the
// position is left after the bytes already taken.
Result<uint64_t> read_uleb128_at(ByteView bytes, size_t& position);

}  // namespace vorl
