// The side-transport codec over a router's sides.
#include <algorithm>

#include "router/router.h"

namespace vorl {

// Hands the codec one side's framing state under the state lock.
class Router::FramingAccess final : public SideFramingHost {
 public:
  explicit FramingAccess(Router& router) : router_(router) {}

  void with_side(uint64_t id, FunctionRef<void(SideFramingView&)> work) override {
    auto state = router_.state_.lock();
    SideFramingView view;
    if (auto cache = state->framing.find(id); cache != state->framing.end()) {
      view.cache = &cache->second;
      view.counters = &state->stats.sides[id].transport;
    }
    if (const Side* side = state->side(id)) view.receive_template_limit = side->framing.max_side_transport_templates;
    // Peers that announce link capabilities may hold fewer templates.
    if (auto route = state->discovery.routes.find(id); route != state->discovery.routes.end()) {
      for (const auto& [sender, announcer] : route->second.announcers) {
        if (!announcer.link || (announcer.link->flags & 1) == 0 || announcer.link->max_side_transport_templates == 0) {
          continue;
        }
        const uint64_t advertised = announcer.link->max_side_transport_templates;
        view.peer_template_limit = std::min(view.peer_template_limit.value_or(advertised), advertised);
      }
    }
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
