#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "side_transport/side_codec.h"

// Splits a fuzz input into pieces: each piece is a length byte followed by
// that many bytes (fewer at the end of the input). Lets one input stand for a
// sequence of frames or envelopes received on a link.
inline std::vector<vorl::ByteView> split_pieces(const uint8_t* data, size_t size, size_t max_pieces) {
  std::vector<vorl::ByteView> pieces;
  size_t at = 0;
  while (at < size && pieces.size() < max_pieces) {
    const size_t length = data[at++];
    const size_t taken = length < size - at ? length : size - at;
    pieces.emplace_back(data + at, taken);
    at += taken;
  }
  return pieces;
}

// The inverse, for making seeds.
inline void append_piece(vorl::Bytes& out, vorl::ByteView piece) {
  out.push_back(static_cast<uint8_t>(piece.size()));
  out.insert(out.end(), piece.begin(), piece.end());
}

// One side's framing state, alone: every side id names the same one.
class FramingHost final : public vorl::SideFramingHost {
 public:
  void with_side(uint64_t, vorl::FunctionRef<void(vorl::SideFramingView&)> work) override {
    vorl::SideFramingView view;
    view.cache = &cache;
    view.counters = &counters;
    work(view);
  }
  vorl::SideTemplateCache cache;
  vorl::SideTransportCounters counters;
};
