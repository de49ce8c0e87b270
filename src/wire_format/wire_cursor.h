#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "config/result.h"
#include "wire_format/uleb128.h"

namespace vorl {

// Reads received bytes front to back. Never copies: every range it hands out
// is a view of the bytes given to it, which must outlive those views. On any
// failure the caller abandons the whole decode.
class WireCursor {
 public:
  explicit WireCursor(ByteView bytes, size_t position = 0) : bytes_(bytes), position_(position) {}

  size_t position() const { return position_; }
  // 0 when the position is at or past the end.
  size_t remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }
  ByteView bytes() const { return bytes_; }

  // See read_uleb128_at: a failure leaves the position after the bytes taken.
  Result<uint64_t> read_uleb128() {
    uint64_t value = 0;
    if (quick_uleb128(value)) return value;
    return read_multibyte_uleb128();
  }

  // The quick forms, for fields read on every packet, where building a
  // Result costs more than the read: true with the value read, or false with
  // nothing moved where the checked form must look closer (near the end of
  // the bytes, or at an over-long integer); that form then gives the outcome.
  bool quick_uleb128(uint64_t& value) {
    // Most header fields fit one byte.
    if (position_ < bytes_.size() && bytes_[position_] < 0x80) {
      value = bytes_[position_++];
      return true;
    }
    if (remaining() < kMaxUleb128Size) return false;
    const size_t taken = decode_uleb128_unchecked(bytes_.data() + position_, value);
    position_ += taken;
    return taken != 0;
  }
  bool quick_u8(uint8_t& value) {
    if (position_ >= bytes_.size()) return false;
    value = bytes_[position_++];
    return true;
  }

  // The next n bytes, or Unpack "short read" with the position unchanged.
  Result<ByteView> take(uint64_t n) {
    if (remaining() < n) return TelemetryError::unpack("short read");
    if (n == 0) return ByteView();  // the position may lie past the end
    const ByteView taken = bytes_.subspan(position_, static_cast<size_t>(n));
    position_ += static_cast<size_t>(n);
    return taken;
  }

  // Little-endian fixed-width fields; Unpack "short read" without moving.
  Result<uint8_t> read_u8() { return read_le<uint8_t>(); }
  Result<uint16_t> read_u16() { return read_le<uint16_t>(); }
  Result<uint32_t> read_u32() { return read_le<uint32_t>(); }
  Result<uint64_t> read_u64() { return read_le<uint64_t>(); }

 private:
  Result<uint64_t> read_multibyte_uleb128();
  template <typename T>
  Result<T> read_le() {
    if (remaining() < sizeof(T)) return TelemetryError::unpack("short read");
    const T value = load_le<T>(bytes_.data() + position_);
    position_ += sizeof(T);
    return value;
  }

  ByteView bytes_;
  size_t position_;
};

}  // namespace vorl
