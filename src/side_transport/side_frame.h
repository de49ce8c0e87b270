#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "wire_format/crc32.h"

namespace vorl {

// Side-transport frames: "VKR", a kind byte, a body and a CRC-32 trailer.
enum class SideFrameKind : uint8_t {
  Full = 1,                     // template id + whole envelope; defines the template
  Compact = 2,                  // template id + changing fields, absolute timestamp
  Chunk = 3,                    // one piece of a larger frame
  CompactDelta = 4,             // timestamp as the difference from the template's last one
  CompactOmittedTimestamp = 5,  // timestamp equal to the template's last one
};

inline constexpr uint8_t kSideMagic[3] = {'V', 'K', 'R'};
inline constexpr size_t kSideFrameOverhead = 8;  // magic, kind, CRC-32
inline constexpr size_t kChunkHeaderSize = 8;    // transfer id, piece index, piece total

inline bool has_side_magic(ByteView bytes) {
  return bytes.size() >= kSideFrameOverhead && std::memcmp(bytes.data(), kSideMagic, 3) == 0;
}

// A frame whose body `write_body(uint8_t* body)` writes, in one buffer.
template <typename WriteBody>
SharedBytes build_side_frame_with(uint8_t kind, size_t body_size, WriteBody&& write_body) {
  return SharedBytes::build(kSideFrameOverhead + body_size, [&](uint8_t* out) {
    std::memcpy(out, kSideMagic, 3);
    out[3] = kind;
    write_body(out + 4);
    store_le(out + 4 + body_size, crc32(0, ByteView(out, 4 + body_size)));
  });
}

inline SharedBytes build_side_frame(uint8_t kind, ByteView body) {
  return build_side_frame_with(kind, body.size(), [&](uint8_t* out) {
    if (!body.empty()) std::memcpy(out, body.data(), body.size());
  });
}

}  // namespace vorl
