// Answers to network-variable requests on their way back. A router that
// holds a requested value sends its stored packet unchanged, so a router
// between it and the requester has usually forwarded that very packet
// before: its duplicate check would end the answer there. A repeat of a
// value that a neighbour is still waiting for therefore goes on, once per
// request, to that neighbour only.
#include "config/builtin_schema.h"
#include "discovery/topology.h"
#include "router/router.h"

namespace vorl {

Result<void> Router::pass_requested_value(const RxItem& rx, bool queued) {
  if (!rx.source.is_side()) return {};
  VORL_TRY_ASSIGN(const uint32_t ty, rx.item.data_type());
  if (!is_application_type(ty)) return {};
  std::vector<uint64_t> waiting;
  {
    auto state = state_.lock();
    const uint64_t now = clock_->now_ms();
    for (auto& [side, route] : state->discovery.routes) {
      if (side == rx.source.side) continue;
      for (NetworkVariableRequest& request : route.requested_network_variables) {
        if (request.data_type != ty || request.answer_passed || !is_fresh(request.requested_ms, now)) continue;
        request.answer_passed = true;
        waiting.push_back(side);
      }
    }
  }
  if (waiting.empty()) return {};
  VORL_TRY_ASSIGN(const RouterItem item, rewrite_for_forwarding(rx.item));
  for (uint64_t side : waiting) VORL_TRY(transmit_or_queue(DirectedRequest{rx.source, item, side}, queued));
  return {};
}

}  // namespace vorl
