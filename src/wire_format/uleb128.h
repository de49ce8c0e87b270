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

namespace uleb128_detail {

// The continuation bits of the first `length - 1` bytes, each where it lies
// when every byte is added whole at its group's place.
constexpr uint64_t continuation_bits(size_t length) {
  uint64_t bits = 0;
  for (size_t i = 0; i + 1 < length; ++i) bits |= uint64_t{0x80} << (7 * i);
  return bits;
}

// Adds byte I whole at its group's place; true when it ends the integer.
template <size_t I>
inline bool add_group(const uint8_t* p, uint64_t& sum) {
  const uint8_t byte = p[I];
  sum += static_cast<uint64_t>(byte) << (7 * I);
  return byte < 0x80;
}

// The value of an integer of `length` bytes summed by add_group.
template <size_t Length>
inline size_t finish(uint64_t sum, uint64_t& value) {
  value = sum - continuation_bits(Length);
  return Length;
}

}  // namespace uleb128_detail

// Decodes one integer at `p`, which has kMaxUleb128Size bytes readable, into
// `value`: the number of bytes it takes (1 to 10), or 0 when a tenth byte has
// its continuation bit set ("uleb128 too long"); the rules are those of
// read_uleb128_at. Header fields are read on every packet: each byte is added
// whole, without masking its continuation bit, and the bits so carried into
// the next group are taken back out once, by length (modulo 2^64 the ninth
// byte's own bit cancels the same way).
inline size_t decode_uleb128_unchecked(const uint8_t* p, uint64_t& value) {
  using namespace uleb128_detail;
  uint64_t sum = 0;
  if (add_group<0>(p, sum)) return finish<1>(sum, value);
  if (add_group<1>(p, sum)) return finish<2>(sum, value);
  if (add_group<2>(p, sum)) return finish<3>(sum, value);
  if (add_group<3>(p, sum)) return finish<4>(sum, value);
  if (add_group<4>(p, sum)) return finish<5>(sum, value);
  if (add_group<5>(p, sum)) return finish<6>(sum, value);
  if (add_group<6>(p, sum)) return finish<7>(sum, value);
  if (add_group<7>(p, sum)) return finish<8>(sum, value);
  if (add_group<8>(p, sum)) return finish<9>(sum, value);
  if ((p[9] & 0x80) != 0) return 0;
  // Nine groups hold 63 bits: the tenth byte can only add bit 63.
  value = (sum - continuation_bits(kMaxUleb128Size)) | (static_cast<uint64_t>(p[9] & 0x01) << 63);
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
