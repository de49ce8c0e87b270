// What a host asks of its router directly, beside logging and receiving:
// a packet of its own to send, an announcement now, a farewell.
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "router/router.h"

namespace vorl {

Result<void> Router::transmit_message(RouterItem item, bool queue) {
  VORL_TRY(poll_discovery());
  RouteRequest request{std::move(item)};
  // Inside a side callback of this router an immediate send would re-enter
  // the transmit path: it waits on the queue for the next pass.
  if (queue || side_tx_busy()) return queue_transmit(std::move(request), false);
  return transmit(std::move(request), false, false);
}

Result<void> Router::announce_discovery(bool force_full, bool from_poll) {
  (void)from_poll;
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  if (state->discovery.expire_topology(now)) reset_discovery_schedule(*state);
  // Without a live side there is no one to announce to, and the interval
  // keeps its place.
  if (state->sides_in_use().empty()) return {};
  state->discovery.advance_schedule(now, force_full);
  return {};
}

Result<void> Router::announce_leave() {
  VORL_TRY_ASSIGN(Packet leave,
                  Packet::create({.ty = kDiscoveryLeaveType,
                                  .endpoints = schema_registry().data_type_info(kDiscoveryLeaveType).endpoints,
                                  .sender = sender_id(),
                                  .timestamp_ms = clock_->now_ms(),
                                  .nonce = next_packet_nonce()}));
  RouteRequest request{RouterItem(std::move(leave))};
  if (side_tx_busy()) return queue_transmit(std::move(request), false);
  return transmit(std::move(request), false, false);
}

}  // namespace vorl
