// The router's network variables: locking, the clock and the sends around
// the tables of src/netvar.
#include "config/builtin_schema.h"
#include "discovery/discovery_payloads.h"
#include "netvar/network_variables.h"
#include "queue/queue_priority.h"
#include "router/router.h"

namespace vorl {

void Router::note_network_variables(const RouterState& state) {
  // The flag is true whenever the table holds any entry. It is stored with release order, so a
  // thread that loads it with acquire order also sees the table writes made before it.
  network_variables_enabled_.store(!state.netvars.empty(), std::memory_order_release);
}

Result<void> Router::apply_enabled_network_variable(const Packet& packet, bool notify) {
  NetworkVariableCallbacks callbacks;
  {
    auto state = state_.lock();
    // Packets of types that are not network variables are ignored without error.
    if (!state->netvars.is_network_variable_type(packet.ty())) return {};
    const uint32_t source = network_variable_source(packet.sender().view());
    const NetworkVariableUpdate update = state->netvars.apply(packet, source, clock_->now_ms());
    // The cache is updated in every case. Callbacks are copied out only when notify is set and the
    // update reports Changed, so a quiet apply or any other outcome calls nothing.
    if (!notify || update != NetworkVariableUpdate::Changed) return {};
    callbacks = state->netvars.callbacks(packet.ty());
  }
  // Outside the lock: a callback may call this router again, and what it
  // registers counts from the next update.
  for (const auto& callback : callbacks) VORL_TRY((*callback)(packet));
  return {};
}

Result<void> Router::enable_network_variable(uint32_t ty, bool can_read, bool can_write) {
  if (is_reserved_network_variable_type(ty)) return TelemetryError::invalid_type();
  auto state = state_.lock();
  // Only a true result from enable resets the discovery schedule; the enabled flag is refreshed
  // either way.
  if (state->netvars.enable(ty, {.can_read = can_read, .can_write = can_write})) reset_discovery_schedule(*state);
  note_network_variables(*state);
  return {};
}

void Router::disable_network_variable(uint32_t ty) {
  auto state = state_.lock();
  state->netvars.disable(ty);
  note_network_variables(*state);
  // The schedule is reset on every disable, whether or not the type was enabled.
  reset_discovery_schedule(*state);
}

Result<void> Router::on_network_variable_update(uint32_t ty, NetworkVariableCallback callback) {
  if (is_reserved_network_variable_type(ty)) return TelemetryError::invalid_type();
  auto state = state_.lock();
  if (state->netvars.add_callback(ty, std::move(callback))) reset_discovery_schedule(*state);
  note_network_variables(*state);
  return {};
}

Result<std::optional<Packet>> Router::get_network_variable(uint32_t ty, std::optional<uint64_t> stale_after_ms) {
  if (is_reserved_network_variable_type(ty)) return TelemetryError::invalid_type();
  const uint64_t now = clock_->now_ms();
  std::optional<std::pair<Packet, uint64_t>> held;
  {
    // Reading a type enables it, but quietly: no announcement is due for it.
    auto state = state_.lock();
    // The readability check comes after the enable, so a denied read still leaves the type enabled
    // and the flag set.
    state->netvars.enable(ty);
    note_network_variables(*state);
    if (!state->netvars.readable(ty)) return TelemetryError::permission_denied();
    held = state->netvars.cached_with_age(ty, now);
  }
  // An age equal to the bound is still fresh.
  if (!held || (stale_after_ms && *stale_after_ms < held->second)) VORL_TRY(request_network_variable(ty));
  if (!held) return std::optional<Packet>();
  return std::optional<Packet>(std::move(held->first));
}

Result<void> Router::set_network_variable(const Packet& packet) {
  if (is_reserved_network_variable_type(packet.ty())) return TelemetryError::invalid_type();
  VORL_TRY(packet.validate());
  {
    auto state = state_.lock();
    state->netvars.enable(packet.ty());
    note_network_variables(*state);
    // As in get_network_variable, a refused write still leaves the type enabled.
    if (!state->netvars.writable(packet.ty())) return TelemetryError::permission_denied();
  }
  // Kept first without callbacks; the send applies it again, unchanged.
  VORL_TRY(apply_network_variable(packet, false));
  // Discovery is polled before the send. The send then goes to the transmit queue at the
  // network-variable priority while a side is busy sending, and straight out otherwise.
  VORL_TRY(poll_discovery());
  RouteRequest request{RouterItem(packet)};
  if (side_tx_busy()) return push_tx_queue(std::move(request), false, kNetworkVariablePriority);
  return transmit(std::move(request), false, false);
}

std::optional<Packet> Router::cached_network_variable(uint32_t ty) {
  auto state = state_.lock();
  const NetworkVariableValue* value = state->netvars.cached(ty);
  if (value == nullptr) return std::nullopt;
  return value->packet;
}

bool Router::network_variable_readable(uint32_t ty) { return state_.lock()->netvars.readable(ty); }

// Discovery uses the same readability rule as any other reader.
bool Router::network_variable_readable_for_discovery(uint32_t ty) { return network_variable_readable(ty); }

Result<void> Router::request_network_variable(uint32_t ty) {
  if (is_reserved_network_variable_type(ty)) return TelemetryError::invalid_type();
  // An unreadable type is refused before any packet is built.
  if (!network_variable_readable(ty)) return TelemetryError::permission_denied();
  VORL_TRY_ASSIGN(Packet request, build_managed_variable_request_packet(sender_id().view(), clock_->now_ms(), ty));
  // While a side callback runs, the transmit path queues what it cannot send.
  return transmit(RouteRequest{RouterItem(std::move(request))}, false, false);
}

Result<void> Router::seed_network_variable(const Packet& packet) {
  if (is_reserved_network_variable_type(packet.ty())) return TelemetryError::invalid_type();
  VORL_TRY(packet.validate());
  {
    auto state = state_.lock();
    if (state->netvars.enable(packet.ty())) reset_discovery_schedule(*state);
    note_network_variables(*state);
  }
  // Seeding applies the value with notification off. Unlike set_network_variable, it neither polls
  // discovery nor transmits.
  return apply_network_variable(packet, false);
}

}  // namespace vorl
