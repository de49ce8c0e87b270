#pragma once

#include <cstdint>
#include <map>

#include "base/function_ref.h"
#include "discovery/topology.h"
#include "lock/router_mutex.h"
#include "node/side_slots.h"
#include "side_transport/side_codec.h"
#include "side_transport/side_template_cache.h"
#include "stats/traffic_counters.h"

namespace vorl {

// One side's framing state as the side-transport codec sees it: the side's
// template cache and counters, its own template limit, and the smallest limit
// its link-capable peers advertised. Runs under the node's state lock.
SideFramingView side_framing_view(std::map<uint64_t, SideTemplateCache>& framing, TrafficCounters& stats,
                                  const SideSlots& slots, const TopologyTable& routes, uint64_t id);

// The codec's way into a node's framing state: one side at a time, under the
// node's state lock.
template <typename State>
class NodeFramingAccess final : public SideFramingHost {
 public:
  explicit NodeFramingAccess(RouterMutex<State>& state) : state_(state) {}

  void with_side(uint64_t id, FunctionRef<void(SideFramingView&)> work) override {
    auto state = state_.lock();
    SideFramingView view = side_framing_view(state->framing, state->stats, state->sides, state->discovery.routes, id);
    work(view);
  }

 private:
  RouterMutex<State>& state_;
};

}  // namespace vorl
