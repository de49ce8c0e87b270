// Sides and route tables of a router.
#include "node/side_setup.h"
#include "router/router.h"

namespace vorl {

// Only directed and forward entries for this side are removed; route and retransmit entries stay
// queued. A directed entry is dropped without any bookkeeping.
void Router::drop_queued_sends_to(RouterState& state, uint64_t side) {
  state.tx_queue.remove_if([&](const BoundedDeque<TxQueueEntry>::Entry& entry) {
    if (const auto* directed = std::get_if<DirectedRequest>(&entry.item.request)) return directed->side == side;
    if (const auto* forward = std::get_if<ForwardRequest>(&entry.item.request); forward && forward->side == side) {
      state.release_resend_mark(entry.item);  // the timer takes the frame up again
      return true;
    }
    return false;
  });
}

// The side is built before the lock is taken, so the lock is held only to install it and reset the
// discovery schedule.
uint64_t Router::add_side(std::string_view name, SideTx tx, bool reliable_enabled, const AddSideOptions& options) {
  Side side = make_side(name, std::move(tx), reliable_enabled, options);
  auto state = state_.lock();
  const uint64_t id = install_side(*state, std::move(side));
  reset_discovery_schedule(*state);
  return id;
}

// Every per-side table is cleared under a single hold of the state lock, and the lock is released
// before the ISR receive queue is touched. If that queue is busy, the error is returned, but the
// changes to the state made above still stand.
Result<void> Router::remove_side(uint64_t id) {
  {
    auto state = state_.lock();
    // An unknown or already removed id changes nothing.
    if (state->side(id) == nullptr) return TelemetryError::bad_arg();
    free_slot(state->sides, id);
    state->routes.remove_side(id);
    state->erase_link_estimate(id);
    state->discovery.schedules.erase(id);
    state->timesync_slow_sides.erase(id);
    state->stats.remove_side(id);
    state->framing.erase(id);
    state->reliable.return_routes.remove_side(id);
    drop_queued_sends_to(*state, id);
    const ItemSource source = ItemSource::from_side(id);
    state->rx_queue.remove_if([&](const BoundedDeque<RxItem>::Entry& entry) { return entry.item.source == source; });
    state->reliable.remove_side(id);
    state->discovery.routes.erase(id);
    reset_discovery_schedule(*state);
  }
  // `try_take` doesn't wait; it fails at once when the ISR queue is held elsewhere.
  const auto isr = isr_rx_queue_.try_take();
  if (!isr) return TelemetryError::io("rx queue busy");
  (*isr)->remove_if(
      [&](const BoundedDeque<RxItem>::Entry& entry) { return entry.item.source == ItemSource::from_side(id); });
  return {};
}

Result<void> Router::check_ingress(uint64_t id) { return state_.lock()->check_ingress(id); }

Result<void> Router::set_side_ingress_enabled(uint64_t id, bool enabled) {
  auto state = state_.lock();
  Side* side = state->side(id);
  if (side == nullptr) return TelemetryError::bad_arg();
  // Unlike disabling egress, disabling ingress leaves already queued items in place.
  side->ingress_enabled = enabled;
  reset_discovery_schedule(*state);
  return {};
}

Result<void> Router::set_side_egress_enabled(uint64_t id, bool enabled) {
  auto state = state_.lock();
  Side* side = state->side(id);
  if (side == nullptr) return TelemetryError::bad_arg();
  side->egress_enabled = enabled;
  // Only disabling drops queued sends; re-enabling queues nothing again.
  if (!enabled) drop_queued_sends_to(*state, id);
  reset_discovery_schedule(*state);
  return {};
}

Result<void> Router::change_routes(ItemSource source, std::optional<uint64_t> destination,
                                   FunctionRef<void(RouteTables&)> change) {
  auto state = state_.lock();
  // Both ids are checked before `change` runs, so a bad id leaves the tables untouched. A source
  // that isn't a side needs no check.
  if (destination && state->side(*destination) == nullptr) return TelemetryError::bad_arg();
  if (source.is_side() && state->side(source.side) == nullptr) return TelemetryError::bad_arg();
  change(state->routes);
  reset_discovery_schedule(*state);
  return {};
}

Result<void> Router::note_side_link_probe_sample(uint64_t side, uint64_t bytes, uint64_t start_ms, uint64_t end_ms) {
  auto state = state_.lock();
  if (state->side(side) == nullptr) return TelemetryError::bad_arg();
  // The side's first sample creates its estimate.
  state->link_estimate(side).note_sample(bytes, start_ms, end_ms);
  return {};
}

}  // namespace vorl
