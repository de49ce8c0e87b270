// A relay's object, sides and route settings.
#include "relay/relay.h"

#include "config/schema_registry.h"
#include "node/side_setup.h"
#include "packet/node_key.h"

namespace vorl {

// The node key is computed once from the starting name, so `own_node_key` can be read later
// without taking the name's lock.
Relay::Relay(std::unique_ptr<Clock> clock, std::string_view sender_id, const MemoryConfig& memory)
    : clock_(std::move(clock)), sender_id_(SharedText(sender_id)), state_(memory), own_key_(node_key(sender_id)) {}

SharedText Relay::sender_id() const { return *sender_id_.lock(); }

// The key is stored while the name's lock is still held, so two renames running at once cannot
// leave the name from one and the key from the other.
void Relay::set_sender_id(std::string_view name) {
  auto sender = sender_id_.lock();
  *sender = SharedText(name);
  own_key_.store(node_key(name), std::memory_order_release);
}

void Relay::schedule_discovery_burst() {
  auto state = state_.lock();
  schedule_discovery_burst(*state, clock_->now_ms());
}

void Relay::schedule_discovery_burst(RelayState& state, uint64_t now_ms) { restart_announcements(state, now_ms); }

// The side is built before the state lock is taken, so its setup runs unlocked; only installing it
// and restarting the announce schedule happen under the lock.
uint64_t Relay::add_side(std::string_view name, SideTx tx, bool reliable_enabled, const AddSideOptions& options) {
  Side side = make_side(name, std::move(tx), reliable_enabled, options);
  auto state = state_.lock();
  const uint64_t id = install_side(*state, std::move(side));
  schedule_discovery_burst(*state, clock_->now_ms());
  return id;
}

// The clock is read before the lock, and the whole removal runs under one hold of it, so no other
// call sees the side half forgotten.
Result<void> Relay::remove_side(uint64_t id) {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  if (state->side(id) == nullptr) return TelemetryError::bad_arg();
  free_slot(state->sides, id);
  state->routes.remove_side(id);
  state->link_estimates.erase(id);
  state->discovery.schedules.erase(id);
  state->slow_sides.erase(id);
  state->stats.remove_side(id);
  state->reliable.return_routes.remove_side(id);
  // Queued items are matched two ways: RX items by the side they came from, TX items by either
  // destination or origin, and resends by destination only.
  const ItemSource source = ItemSource::from_side(id);
  state->rx_queue.remove_if([&](const BoundedDeque<RelayRxEntry>::Entry& entry) { return entry.item.source == source; });
  state->tx_queue.remove_if([&](const BoundedDeque<RelayTxEntry>::Entry& entry) {
    return entry.item.side == id || entry.item.source == source;
  });
  state->replay_queue.remove_if([&](const BoundedDeque<ReplayEntry>::Entry& entry) { return entry.item.side == id; });
  state->reliable.remove_side(id);
  state->discovery.routes.erase(id);
  // The side's framing state stays until its id is handed out again.
  schedule_discovery_burst(*state, now);
  return {};
}

Result<void> Relay::set_side_ingress_enabled(uint64_t id, bool enabled) {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  Side* side = state->side(id);
  if (side == nullptr) return TelemetryError::bad_arg();
  side->ingress_enabled = enabled;
  schedule_discovery_burst(*state, now);
  return {};
}

Result<void> Relay::set_side_egress_enabled(uint64_t id, bool enabled) {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  Side* side = state->side(id);
  if (side == nullptr) return TelemetryError::bad_arg();
  side->egress_enabled = enabled;
  // Unlike `remove_side`, items that came in on this side stay queued, and its routes and
  // estimates are kept.
  if (!enabled) {
    // Items that came from the side stay: they may still leave elsewhere.
    state->tx_queue.remove_if([&](const BoundedDeque<RelayTxEntry>::Entry& entry) { return entry.item.side == id; });
    state->replay_queue.remove_if(
        [&](const BoundedDeque<ReplayEntry>::Entry& entry) { return entry.item.side == id; });
  }
  schedule_discovery_burst(*state, now);
  return {};
}

Result<void> Relay::check_route_type(uint32_t ty) {
  if (!schema_registry().data_type_exists(ty)) return TelemetryError::invalid_type();
  return {};
}

// Both ids are checked before `change` runs, so a BadArg leaves the route tables untouched; the
// destination is checked first.
Result<void> Relay::change_routes(ItemSource source, std::optional<uint64_t> destination,
                                  FunctionRef<void(RouteTables&)> change) {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  if (destination && state->side(*destination) == nullptr) return TelemetryError::bad_arg();
  if (source.is_side() && state->side(source.side) == nullptr) return TelemetryError::bad_arg();
  change(state->routes);
  schedule_discovery_burst(*state, now);
  return {};
}

Result<void> Relay::note_side_link_probe_sample(uint64_t side, uint64_t bytes, uint64_t start_ms, uint64_t end_ms) {
  auto state = state_.lock();
  if (state->side(side) == nullptr) return TelemetryError::bad_arg();
  // `operator[]` creates the side's estimate on its first sample, so a side needs no setup before
  // probing.
  state->link_estimates[side].note_sample(bytes, start_ms, end_ms);
  return {};
}

// The replay queue is kept here, yet the starvation count is still reset.
void Relay::clear_queues() {
  auto state = state_.lock();
  state->rx_queue.clear();
  state->tx_queue.clear();
  state->tx_starvation = 0;
}

// Only the RX queue is emptied; the starvation count is left as it is.
void Relay::clear_rx_queue() { state_.lock()->rx_queue.clear(); }

void Relay::clear_tx_queue() {
  auto state = state_.lock();
  state->tx_queue.clear();
  state->replay_queue.clear();
  state->tx_starvation = 0;
}

}  // namespace vorl
