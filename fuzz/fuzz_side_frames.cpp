// Side-transport frames with chunk reassembly. The input is a sequence of
// received frames (see split_pieces), decoded in order on one side of a
// router or a relay (first byte). Bytes without the frame magic must come
// back as they are; and each piece, framed for a chunking link and decoded on
// a fresh side, must come back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "fuzz_support.h"
#include "side_transport/side_codec.h"

namespace {

constexpr uint8_t kMagic[] = {'V', 'K', 'R'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorl;
  if (size == 0) return 0;
  const FramingNode node = data[0] & 1 ? FramingNode::Relay : FramingNode::Router;
  FramingHost receiver;
  for (const ByteView piece : split_pieces(data + 1, size - 1, 256)) {
    const auto decoded = decode_side_frame(receiver, node, 1, SharedBytes(piece));
    const bool framed = piece.size() >= 3 && std::equal(kMagic, kMagic + 3, piece.begin());
    if (!framed) {
      VORL_FUZZ_REQUIRE(decoded.ok() && decoded->has_value() && std::ranges::equal((*decoded)->span(), piece),
                        "bytes without the frame magic did not pass through unchanged");
    }

    if (piece.empty()) continue;
    FramingHost sender;
    FramingHost fresh;
    SideTransportSettings settings;
    settings.max_frame_bytes = 24 + data[0];
    const auto frames = encode_side_frames(sender, node, 1, settings, SharedBytes(piece));
    if (!frames) continue;
    std::optional<SharedBytes> whole;
    for (size_t i = 0; i < frames->size(); ++i) {
      const auto step = decode_side_frame(fresh, node, 1, (*frames)[i]);
      VORL_FUZZ_REQUIRE(step.ok(), "a frame we made was refused");
      VORL_FUZZ_REQUIRE(!whole.has_value(), "an envelope came out before its last frame");
      whole = *step;
    }
    VORL_FUZZ_REQUIRE(whole.has_value() && std::ranges::equal(whole->span(), piece),
                      "framing and unframing changed the envelope");
  }
  return 0;
}
