// Answers to network-variable requests on their way back. A router that
// holds a requested value sends its stored packet unchanged, so a router
// between it and the requester has usually forwarded that very packet
// before: its duplicate check would end the answer there. A repeat of a
// value that a neighbour is still waiting for therefore goes on, once per
// request, to that neighbour only.
#include "config/builtin_schema.h"
#include "discovery/topology_tables.h"
#include "router/router.h"

namespace vorl {

Result<void> Router::pass_requested_value(const RxItem& rx, bool queued) {
  if (!rx.source.is_side()) return {};
  VORL_TRY_ASSIGN(const uint32_t ty, rx.item.data_type());
  if (!is_application_type(ty)) return {};
  std::vector<uint64_t> waiting;
  {
    auto state = state_.lock();
    waiting = take_value_requests(state->discovery.routes, ty, rx.source.side, clock_->now_ms());
  }
  if (waiting.empty()) return {};
  VORL_TRY_ASSIGN(const RouterItem item, rewrite_for_forwarding(rx.item));
  for (uint64_t side : waiting) VORL_TRY(transmit_or_queue(DirectedRequest{rx.source, item, side}, queued));
  return {};
}

}  // namespace vorl
