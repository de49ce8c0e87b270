// The side-transport codec over a relay's sides.
#include "node/framing_view.h"
#include "relay/relay.h"

namespace vorl {

// Both codec calls wrap the relay state in a NodeFramingAccess and tag the work as
// FramingNode::Relay, so any per-side framing state comes from state_.
Result<SideFrames> Relay::encode_side_frames(uint64_t side, const SideTransportSettings& settings,
                                             const SharedBytes& envelope) {
  NodeFramingAccess<RelayState> access(state_);
  return vorl::encode_side_frames(access, FramingNode::Relay, side, settings, envelope);
}

Result<std::optional<SharedBytes>> Relay::decode_side_frame(uint64_t side, const SharedBytes& bytes) {
  NodeFramingAccess<RelayState> access(state_);
  return vorl::decode_side_frame(access, FramingNode::Relay, side, bytes);
}

}  // namespace vorl
