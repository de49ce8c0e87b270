// The side-transport codec over a router's sides.
#include "node/framing_view.h"
#include "router/router.h"

namespace vorl {

// Hands the codec one side's framing state under the state lock.
class Router::FramingAccess final : public SideFramingHost {
 public:
  explicit FramingAccess(Router& router) : router_(router) {}

  void with_side(uint64_t id, FunctionRef<void(SideFramingView&)> work) override {
    auto state = router_.state_.lock();
    SideFramingView view =
        side_framing_view(state->framing, state->stats, state->sides, state->discovery.routes, id);
    work(view);
  }

 private:
  Router& router_;
};

Result<SideFrames> Router::encode_side_frames(uint64_t side, const SideTransportSettings& settings,
                                              const SharedBytes& envelope) {
  FramingAccess access(*this);
  return vorl::encode_side_frames(access, FramingNode::Router, side, settings, envelope);
}

Result<std::optional<SharedBytes>> Router::decode_side_frame(uint64_t side, const SharedBytes& bytes) {
  FramingAccess access(*this);
  return vorl::decode_side_frame(access, FramingNode::Router, side, bytes);
}

}  // namespace vorl
