// The router's addressing, its topology view and the walk over it: thin
// glue between the router's state and the discovery and address services.
#include "address/address_rules.h"
#include "config/builtin_schema.h"
#include "discovery/topology_walk.h"
#include "router/router.h"

namespace vorl {

Result<AddressChange> Router::configure_address(uint8_t mode, uint32_t requested) {
  AddressChange change;
  {
    auto state = state_.lock();
    // The address record is built and applied while the state is locked. Listeners are called only
    // after the lock is released, and a listener error is returned although the change already
    // stands.
    change = apply_address_config(*state, configured_address_record(state->address.own(), mode, requested),
                                  static_cast<uint8_t>(AddressChangeReason::Configured));
  }
  VORL_TRY(notify_address_listeners(config_.address_listeners, change));
  return change;
}

uint32_t Router::current_address() { return state_.lock()->address.own().address; }

std::optional<PeerAddress> Router::resolve_hostname(std::string_view hostname) {
  return state_.lock()->address.resolve_hostname(hostname);
}

std::optional<PeerAddress> Router::resolve_address(uint32_t address) {
  return state_.lock()->address.resolve_address(address);
}

std::optional<AddressChange> Router::record_peer_address(RouterState& state, const AddressPayload& peer,
                                                         uint64_t now_ms) {
  // The caller already holds the state lock. settle_peer_address weighs the peer's address against
  // this router's own, and applies any new record through the same path a configured address
  // takes.
  return settle_peer_address(state.address, peer, now_ms, [&](AddressRecord record, uint8_t reason) {
    return apply_address_config(state, std::move(record), reason);
  });
}

Result<std::optional<AddressChange>> Router::receive_peer_address(const AddressPayload& peer) {
  const uint64_t now = clock_->now_ms();
  std::optional<AddressChange> change;
  {
    auto state = state_.lock();
    change = record_peer_address(*state, peer, now);
  }
  // Listeners run outside the lock, and only when the peer's address produced a change.
  if (change) VORL_TRY(notify_address_listeners(config_.address_listeners, *change));
  return change;
}

std::vector<TopologyBoard> Router::topology_snapshot(RouterState& state, uint64_t now_ms, bool link_local, bool exclude,
                                                     uint64_t side) {
  // This router's own board lists every handled endpoint except the discovery endpoint.
  TopologyBoard own{.sender_id = sender_id().str()};
  for (uint32_t endpoint : handled_endpoints_) {
    if (endpoint != kDiscoveryEndpoint) own.endpoints.push_back(endpoint);
  }
  {
    // A time source names itself (the lock order is state, time sync, sender id).
    auto timesync = timesync_.lock();
    const TimeSyncTracker* tracker = timesync->tracker();
    // This router names itself as a time source only when a tracker exists and its announce
    // priority, given whether the current time is valid, says so.
    if (tracker && tracker->announce_priority(now_ms, timesync->has_valid_time(clock_->now_ns()))) {
      own.timesync_sources.push_back(sender_id().str());
    }
  }
  // With exclude false, no side is left out and the side argument is ignored.
  return vorl::topology_snapshot(state.discovery.routes, std::move(own), now_ms, link_local,
                                 exclude ? std::optional<uint64_t>(side) : std::nullopt);
}

std::vector<uint32_t> Router::advertised_summary(RouterState& state, uint64_t now_ms, bool link_local, bool exclude,
                                                 uint64_t side) {
  return vorl::advertised_summary(topology_snapshot(state, now_ms, link_local, exclude, side), link_local);
}

std::vector<std::string> Router::advertised_timesync_sources(RouterState& state, uint64_t now_ms, bool exclude,
                                                             uint64_t side) {
  // Time sources are always read from the link-local view.
  return vorl::advertised_timesync_sources(topology_snapshot(state, now_ms, true, exclude, side));
}

std::string Router::topology_walk(RouterState& state, uint64_t now_ms) {
  // The walk runs over the full link-local view, with no side excluded, and is given this router's
  // sender id.
  return vorl::topology_walk(topology_snapshot(state, now_ms, true, false, 0), sender_id().view());
}

bool Router::should_answer_discovery_request(RouterState& state, std::string_view requester, uint64_t now_ms) {
  const SharedText self = sender_id();
  // A router never answers its own request; otherwise it answers only when the topology walk
  // yields its own sender id.
  if (requester == self.view()) return false;
  return topology_walk(state, now_ms) == self.view();
}

TopologySnapshot Router::export_topology() {
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  // Stale routes are expired first, as in announce_discovery, and any expiry resets the discovery
  // schedule.
  if (state->discovery.expire_topology(now)) reset_discovery_schedule(*state);
  std::map<uint64_t, std::string> live_sides;
  // Each side in use is mapped from its id to its name for the snapshot.
  for (uint64_t id : state->sides_in_use()) live_sides.emplace(id, state->side(id)->name.str());
  return make_topology_snapshot(state->discovery, live_sides, topology_snapshot(*state, now, true, false, 0), now);
}

}  // namespace vorl
