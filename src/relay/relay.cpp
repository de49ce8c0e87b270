// A relay's object, sides and route settings.
#include "relay/relay.h"

#include "base/utf8.h"
#include "config/schema_registry.h"

namespace vorl {

Relay::Relay(std::unique_ptr<Clock> clock, std::string_view sender_id, const MemoryConfig& memory)
    : clock_(std::move(clock)), sender_id_(SharedText(sender_id)), state_(memory) {}

SharedText Relay::sender_id() const { return *sender_id_.lock(); }

void Relay::set_sender_id(std::string_view name) { *sender_id_.lock() = SharedText(name); }

void Relay::schedule_discovery_burst() {
  auto state = state_.lock();
  schedule_discovery_burst(*state, clock_->now_ms());
}

void Relay::schedule_discovery_burst(RelayState& state, uint64_t now_ms) {
  state.discovery.reset_schedule(now_ms, live_side_ids(state.sides));
  // Peers learn the new state afresh, so every side's templates start over.
  for (auto& [side, cache] : state.framing) cache.clear_templates();
}

uint64_t Relay::add_side(std::string_view name, SideTx tx, bool reliable_enabled, const AddSideOptions& options) {
  const bool packet_side = side_tx_kind(tx) == SideTxKind::Packet;
  Side side{.tx = std::move(tx),
            .framing = packet_side ? SideTransportSettings{} : options.settings(),
            .reliable_enabled = reliable_enabled,
            .name = SharedText(is_valid_utf8(name) ? name : std::string_view())};
  auto state = state_.lock();
  const uint64_t id = occupy_free_slot(state->sides, std::move(side));
  state->stats.sides[id] = SideCounters{};
  state->framing[id] = SideTemplateCache{};
  schedule_discovery_burst(*state, clock_->now_ms());
  return id;
}

Result<void> Relay::remove_side(uint64_t id) {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  if (state->side(id) == nullptr) return TelemetryError::bad_arg();
  free_slot(state->sides, id);
  state->routes.remove_side(id);
  state->link_estimates.erase(id);
  state->discovery.schedules.erase(id);
  state->slow_sides.erase(id);
  state->stats.sides.erase(id);
  state->reliable.return_routes.remove_side(id);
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
  if (!enabled) {
    // Items that came from the side stay: they may still leave elsewhere.
    state->tx_queue.remove_if([&](const BoundedDeque<RelayTxEntry>::Entry& entry) { return entry.item.side == id; });
    state->replay_queue.remove_if(
        [&](const BoundedDeque<ReplayEntry>::Entry& entry) { return entry.item.side == id; });
  }
  schedule_discovery_burst(*state, now);
  return {};
}

template <typename Change>
Result<void> Relay::change_routes(ItemSource source, std::optional<uint64_t> destination, Change&& change) {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  if (destination && state->side(*destination) == nullptr) return TelemetryError::bad_arg();
  if (source.is_side() && state->side(source.side) == nullptr) return TelemetryError::bad_arg();
  change(state->routes);
  schedule_discovery_burst(*state, now);
  return {};
}

Result<void> Relay::set_route(ItemSource source, uint64_t destination, bool enabled) {
  return change_routes(source, destination, [&](RouteTables& r) { r.overrides[{source, destination}] = enabled; });
}

Result<void> Relay::clear_route(ItemSource source, uint64_t destination) {
  return change_routes(source, destination, [&](RouteTables& r) { r.overrides.erase({source, destination}); });
}

Result<void> Relay::set_typed_route(ItemSource source, uint32_t ty, uint64_t destination, bool enabled) {
  if (!schema_registry().data_type_exists(ty)) return TelemetryError::invalid_type();
  return change_routes(source, destination, [&](RouteTables& r) {
    r.typed_overrides[{source, ty, destination}] = enabled;
  });
}

Result<void> Relay::clear_typed_route(ItemSource source, uint32_t ty, uint64_t destination) {
  if (!schema_registry().data_type_exists(ty)) return TelemetryError::invalid_type();
  return change_routes(source, destination, [&](RouteTables& r) {
    r.typed_overrides.erase({source, ty, destination});
  });
}

Result<void> Relay::set_route_weight(ItemSource source, uint64_t destination, uint32_t weight) {
  return change_routes(source, destination, [&](RouteTables& r) {
    r.weights[{source, destination}] = weight;
    r.cursors.erase(source);  // the rotation starts again
  });
}

Result<void> Relay::clear_route_weight(ItemSource source, uint64_t destination) {
  return change_routes(source, destination, [&](RouteTables& r) {
    r.weights.erase({source, destination});
    r.cursors.erase(source);
  });
}

Result<void> Relay::set_route_priority(ItemSource source, uint64_t destination, uint32_t priority) {
  return change_routes(source, destination, [&](RouteTables& r) { r.priorities[{source, destination}] = priority; });
}

Result<void> Relay::clear_route_priority(ItemSource source, uint64_t destination) {
  return change_routes(source, destination, [&](RouteTables& r) { r.priorities.erase({source, destination}); });
}

Result<void> Relay::set_source_route_mode(ItemSource source, RouteSelectionMode mode) {
  return change_routes(source, std::nullopt, [&](RouteTables& r) {
    r.modes[source] = mode;
    r.cursors.erase(source);
  });
}

Result<void> Relay::clear_source_route_mode(ItemSource source) {
  return change_routes(source, std::nullopt, [&](RouteTables& r) {
    r.modes.erase(source);
    r.cursors.erase(source);
  });
}

void Relay::note_side_link_probe_sample(uint64_t side, uint64_t bytes, uint64_t start_ms, uint64_t end_ms) {
  state_.lock()->link_estimates[side].note_sample(bytes, start_ms, end_ms);
}

void Relay::clear_queues() {
  auto state = state_.lock();
  state->rx_queue.clear();
  state->tx_queue.clear();
  state->tx_starvation = 0;
}

void Relay::clear_rx_queue() { state_.lock()->rx_queue.clear(); }

void Relay::clear_tx_queue() {
  auto state = state_.lock();
  state->tx_queue.clear();
  state->replay_queue.clear();
  state->tx_starvation = 0;
}

}  // namespace vorl
