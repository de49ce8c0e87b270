// The announcements a host asks for: discovery now, and leave.
#include "discovery/discovery_payloads.h"
#include "router/router.h"

namespace vorl {

Result<void> Router::announce_discovery(bool force_full, bool from_poll) {
  (void)from_poll;  // steers which sides the discovery sends skip
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  if (state->discovery.expire_topology(now)) reset_discovery_schedule(*state);
  // With no side there is no one to announce to, and the interval stays.
  if (state->sides_in_use().empty()) return {};
  state->discovery.advance_schedule(now, force_full);
  return {};
}

Result<void> Router::announce_leave() {
  VORL_TRY_ASSIGN(Packet leave, build_leave_packet(sender_id().view(), clock_->now_ms()));
  return transmit(RouteRequest{RouterItem(std::move(leave))}, false, false);
}

}  // namespace vorl
