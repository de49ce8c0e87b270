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

// Bytes the shortest encoding of `value` takes: 1 to 10, which is
// ceil(bits / 7); (9 x bits + 64) / 64 gives the same for 1 to 64 bits
// without a division (headers size several fields per packet).
constexpr size_t uleb128_size(uint64_t value) { return (static_cast<size_t>(std::bit_width(value | 1)) * 9 + 64) >> 6; }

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

// Decodes one integer at `p`, which has kMaxUleb128Size bytes readable, into
// `value`: the number of bytes it takes (1 to 10), or 0 when a tenth byte has
// its continuation bit set ("uleb128 too long"); the rules are those of
// read_uleb128_at. Header fields are read on every packet, so up to eight
// bytes are decoded from one word at once instead of group by group.
inline size_t decode_uleb128_unchecked(const uint8_t* p, uint64_t& value) {
  // One and two bytes (types above 127, small lengths and nonces) are the
  // common widths: they skip the word's folding.
  if (p[0] < 0x80) {
    value = p[0];
    return 1;
  }
  if (p[1] < 0x80) {
    value = (p[0] & 0x7Fu) | (static_cast<uint64_t>(p[1]) << 7);
    return 2;
  }
  const uint64_t word = load_le<uint64_t>(p);
  const uint64_t final_bytes = ~word & 0x8080808080808080ull;
  // 8 when no byte of the word is final (countr_zero then gives 64).
  const auto length = static_cast<size_t>(std::countr_zero(final_bytes) + 1) / 8;
  // The groups through the first final byte: every bit up to its top bit
  // (all of them when there is none).
  uint64_t groups = word & 0x7F7F7F7F7F7F7F7Full & (final_bytes ^ (final_bytes - 1));
  // Close the gaps between the 7-bit groups: pairs, then quads, then halves.
  groups = ((groups & 0x7F007F007F007F00ull) >> 1) | (groups & 0x007F007F007F007Full);
  groups = ((groups & 0x3FFF00003FFF0000ull) >> 2) | (groups & 0x00003FFF00003FFFull);
  groups = ((groups & 0x0FFFFFFF00000000ull) >> 4) | (groups & 0x000000000FFFFFFFull);
  value = groups;
  if (final_bytes != 0) return length;
  value |= static_cast<uint64_t>(p[8] & 0x7F) << 56;
  if ((p[8] & 0x80) == 0) return 9;
  if ((p[9] & 0x80) != 0) return 0;
  // Nine groups hold 63 bits: the tenth byte can only add bit 63.
  value |= static_cast<uint64_t>(p[9] & 0x01) << 63;
  return kMaxUleb128Size;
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
