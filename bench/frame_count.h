#pragma once

#include <cstdint>
#include <memory>

#include "node/side.h"
#include "wire_format/uleb128.h"

// A side callback that counts the frames of one data type (the type follows
// the envelope's two leading bytes): the discovery announcements that queue
// processing sends besides are not a benchmark's own traffic.
inline vorl::SideTx counting_tx(uint32_t ty, uint64_t& frames) {
  return std::make_shared<const vorl::PackedSideTx>([ty, &frames](const vorl::SharedBytes& frame) {
    size_t at = 2;
    const vorl::Result<uint64_t> read = vorl::read_uleb128_at(frame.span(), at);
    if (read && *read == ty) ++frames;
    return vorl::Result<void>();
  });
}
