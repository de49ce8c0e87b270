#include "wire_format/uleb128.h"

#include <algorithm>

namespace vorl {

void write_uleb128(uint64_t value, Bytes& out) {
  uint8_t encoded[kMaxUleb128Size];
  const size_t size = encode_uleb128(value, encoded);
  out.insert(out.end(), encoded, encoded + size);
}

Result<uint64_t> read_uleb128_at(ByteView bytes, size_t& position) {
  // With ten bytes at hand no group needs a bounds check.
  if (bytes.size() - std::min(position, bytes.size()) >= kMaxUleb128Size) {
    uint64_t value = 0;
    const size_t taken = decode_uleb128_unchecked(bytes.data() + position, value);
    if (taken == 0) {
      position += kMaxUleb128Size;
      return TelemetryError::unpack("uleb128 too long");
    }
    position += taken;
    return value;
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < kMaxUleb128Size - 1; ++i) {
    if (position >= bytes.size()) return TelemetryError::unpack("short read");
    const uint8_t byte = bytes[position++];
    value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  if (position >= bytes.size()) return TelemetryError::unpack("short read");
  const uint8_t last = bytes[position++];
  if ((last & 0x80) != 0) return TelemetryError::unpack("uleb128 too long");
  // Nine groups hold 63 bits: the tenth byte can only add bit 63; its other
  // bits are ignored rather than refused.
  return value | (static_cast<uint64_t>(last & 0x01) << 63);
}

}  // namespace vorl
