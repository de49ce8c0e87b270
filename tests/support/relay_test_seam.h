#pragma once

// The one way tests look inside a relay: its state under the state lock, and
// the internal steps a test drives on their own. No GoogleTest here: the
// node processes of the simulated networks use it too.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "relay/relay.h"

namespace vorl {

struct RelayTestSeam {
  template <typename Work>
  static decltype(auto) with_state(Relay& relay, Work&& work) {
    auto state = relay.state_.lock();
    return std::forward<Work>(work)(*state);
  }
  // Seeds the topology tables as discovery would fill them.
  static void seed_route(Relay& relay, uint64_t side, SideTopology route) {
    relay.state_.lock()->discovery.routes[side] = std::move(route);
  }
  static Result<std::vector<uint64_t>> forward_received(Relay& relay, const RouterItem& item, uint64_t source) {
    return relay.forward_received(item, source);
  }
  static bool route_allowed(Relay& relay, ItemSource source, uint32_t ty, uint64_t egress) {
    return relay.state_.lock()->route_allowed(source, ty, egress);
  }
  // Holds or frees the relay's side-tx-busy flag, as another thread's send would.
  static void set_busy(Relay& relay, bool busy) { relay.side_tx_busy_.store(busy); }
  static Result<std::optional<RouterItem>> rewrite_forward_header(bool keep, const RouterItem& item) {
    return Relay::rewrite_forward_header(keep, item);
  }
};

}  // namespace vorl
