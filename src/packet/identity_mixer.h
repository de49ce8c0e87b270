#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace vorl {

// The byte-at-a-time hash behind packet ids, sender addresses and the ids of
// unreadable frames: each byte b takes the state h to
//   t = (h ^ b) * 0x9e3779b1;  h = t ^ (t >> 27).
// Its values travel on the wire, so the definition is fixed. The mixer keeps
// t rather than h: the next byte then needs (t ^ b) ^ (t >> 27), whose two
// halves are computed side by side; the values are those of the definition.
class IdentityMixer {
 public:
  // Starts from the state `h` (the xorshift is undone to get its t).
  explicit constexpr IdentityMixer(uint64_t h) : t_(h ^ (h >> 27) ^ (h >> 54)) {}

  void byte(uint8_t b) { t_ = ((t_ ^ b) ^ (t_ >> 27)) * kMultiplier; }
  // The bytes of `value`, lowest first.
  template <typename T>
  void little_endian(T value) {
    const auto v = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void bytes(ByteView data) {
    const uint8_t* p = data.data();
    size_t n = data.size();
    // Eight at a time, each byte loaded on its own: a load is one step,
    // taking a byte out of a loaded word is two.
    for (; n >= 8; n -= 8, p += 8) {
      for (size_t i = 0; i < 8; ++i) byte(p[i]);
    }
    for (; n > 0; --n, ++p) byte(*p);
  }
  void bytes(std::string_view text) { bytes(as_bytes(text)); }
  // The eight bytes of a length or a timestamp, lowest first. Such values
  // leave their high bytes zero, whose step needs no byte taken out and
  // mixed in, so the common widths are picked out first.
  void u64_little_endian(uint64_t value) {
    if (value < (uint64_t{1} << 8)) return low_then_zeros<1>(value);
    if (value < (uint64_t{1} << 16)) return low_then_zeros<2>(value);
    if (value < (uint64_t{1} << 48)) return low_then_zeros<6>(value);
    little_endian(value);
  }

  uint64_t value() const { return t_ ^ (t_ >> 27); }

 private:
  static constexpr uint64_t kMultiplier = 0x9e3779b1ull;

  void zero_byte() { t_ = (t_ ^ (t_ >> 27)) * kMultiplier; }
  // `value`'s low N bytes, then the 8 - N zero bytes above them.
  template <size_t N>
  void low_then_zeros(uint64_t value) {
    for (size_t i = 0; i < N; ++i) byte(static_cast<uint8_t>(value >> (8 * i)));
    for (size_t i = N; i < 8; ++i) zero_byte();
  }

  uint64_t t_;
};

}  // namespace vorl
