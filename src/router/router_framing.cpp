// The side-transport codec over a router's sides.
#include "node/framing_view.h"
#include "router/router.h"

namespace vorl {

Result<SideFrames> Router::encode_side_frames(uint64_t side, const SideTransportSettings& settings,
                                              const SharedBytes& envelope) {
  // Both calls wrap the router's locked state in a framing access object and run the shared
  // side-transport codec on it, tagged as a router node.
  NodeFramingAccess<RouterState> access(state_);
  return vorl::encode_side_frames(access, FramingNode::Router, side, settings, envelope);
}

Result<std::optional<SharedBytes>> Router::decode_side_frame(uint64_t side, const SharedBytes& bytes) {
  NodeFramingAccess<RouterState> access(state_);
  return vorl::decode_side_frame(access, FramingNode::Router, side, bytes);
}

}  // namespace vorl
