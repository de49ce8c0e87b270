// The side-transport codec over a relay's sides.
#include "node/framing_view.h"
#include "relay/relay.h"

namespace vorl {

// Hands the codec one side's framing state under the state lock.
class Relay::FramingAccess final : public SideFramingHost {
 public:
  explicit FramingAccess(Relay& relay) : relay_(relay) {}

  void with_side(uint64_t id, FunctionRef<void(SideFramingView&)> work) override {
    auto state = relay_.state_.lock();
    SideFramingView view = side_framing_view(state->framing, state->stats, state->sides, state->discovery.routes, id);
    work(view);
  }

 private:
  Relay& relay_;
};

Result<SideFrames> Relay::encode_side_frames(uint64_t side, const SideTransportSettings& settings,
                                             const SharedBytes& envelope) {
  FramingAccess access(*this);
  return vorl::encode_side_frames(access, FramingNode::Relay, side, settings, envelope);
}

Result<std::optional<SharedBytes>> Relay::decode_side_frame(uint64_t side, const SharedBytes& bytes) {
  FramingAccess access(*this);
  return vorl::decode_side_frame(access, FramingNode::Relay, side, bytes);
}

}  // namespace vorl
