#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace vorl {

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, register preset and final XOR
// 0xFFFFFFFF). `previous` is the result of the bytes before these, 0 at the
// start, so crc32(crc32(0, a), b) == crc32(0, a then b).
uint32_t crc32(uint32_t previous, ByteView bytes);

// The same chaining for callers that feed the covered bytes in pieces.
class Crc32Hasher {
 public:
  void update(ByteView bytes) { value_ = crc32(value_, bytes); }
  uint32_t value() const { return value_; }

 private:
  uint32_t value_ = 0;
};

}  // namespace vorl
