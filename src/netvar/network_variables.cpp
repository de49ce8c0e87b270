/*
 * Keeps a router's network-variable tables: the enabled types, optional access flags, the last
 * value per type, and the callbacks per type. Incoming values go through `apply`, which reaches
 * the cache only through `store`. `store` and `drop_cached` are the only places that change
 * `cache_`, and they keep `cache_bytes_` equal to the total queue cost of the cached packets.
 * `disable` clears the type from all four maps.
 */
#include "netvar/network_variables.h"

#include <algorithm>

#include "base/checked_math.h"
#include "config/builtin_schema.h"
#include "packet/node_key.h"
#include "queue/queue_priority.h"

namespace vorl {

bool is_reserved_network_variable_type(uint32_t ty) { return !is_application_type(ty); }

// An "@addr:N" name gives its number directly; any other sender falls back to its address hash.
uint32_t network_variable_source(std::string_view sender) {
  if (const std::optional<uint32_t> address = named_address(sender)) return *address;
  return sender_address_hash(sender);
}

bool same_network_variable_value(const Packet& a, const Packet& b) {
  // Cheap fields first: most changed values differ in their timestamp.
  return a.timestamp_ms() == b.timestamp_ms() && a.nonce() == b.nonce() && a.ty() == b.ty() &&
         a.data_size() == b.data_size() && a.sender() == b.sender() && a.endpoints() == b.endpoints() &&
         std::ranges::equal(a.payload(), b.payload()) && a.shape_override() == b.shape_override() &&
         a.destinations() == b.destinations();
}

// The result is ascending because std::set iterates in order.
std::vector<uint32_t> NetworkVariableState::enabled_type_ids() const { return {types_.begin(), types_.end()}; }

bool NetworkVariableState::enable(uint32_t ty) { return types_.insert(ty).second; }

// The flags are replaced even when the type was already enabled; the result only says whether the
// type is new.
bool NetworkVariableState::enable(uint32_t ty, NetworkVariableAccess access) {
  access_[ty] = access;
  return enable(ty);
}

void NetworkVariableState::disable(uint32_t ty) {
  types_.erase(ty);
  access_.erase(ty);
  drop_cached(ty);
  callbacks_.erase(ty);
}

// A type with no flags entry, including one that is not enabled, counts as readable. `writable`
// follows the same rule.
bool NetworkVariableState::readable(uint32_t ty) const {
  const auto entry = access_.find(ty);
  return entry == access_.end() || entry->second.can_read;
}

bool NetworkVariableState::writable(uint32_t ty) const {
  const auto entry = access_.find(ty);
  return entry == access_.end() || entry->second.can_write;
}

const NetworkVariableValue* NetworkVariableState::cached(uint32_t ty) const {
  const auto entry = cache_.find(ty);
  return entry == cache_.end() ? nullptr : &entry->second;
}

// The subtraction saturates, so a value stamped after `now_ms` reports age 0 instead of wrapping.
std::optional<std::pair<Packet, uint64_t>> NetworkVariableState::cached_with_age(uint32_t ty, uint64_t now_ms) const {
  const NetworkVariableValue* value = cached(ty);
  if (value == nullptr) return std::nullopt;
  return std::pair<Packet, uint64_t>(value->packet, saturating_sub(now_ms, value->stored_ms));
}

// Each callback sits behind a shared_ptr, so the handles returned by `callbacks` stay valid even
// if the type is disabled while they run.
bool NetworkVariableState::add_callback(uint32_t ty, NetworkVariableCallback callback) {
  callbacks_[ty].push_back(std::make_shared<const NetworkVariableCallback>(std::move(callback)));
  return enable(ty);
}

NetworkVariableCallbacks NetworkVariableState::callbacks(uint32_t ty) const {
  const auto entry = callbacks_.find(ty);
  return entry == callbacks_.end() ? NetworkVariableCallbacks() : entry->second;
}

// Example: the held value came from source 7 at timestamp 100. A packet from source 7 at 90
// returns Older and is not kept. A packet from source 9 at 90 replaces it. A packet with an equal
// timestamp from source 7 falls through to the equality check.
NetworkVariableUpdate NetworkVariableState::apply(const Packet& packet, uint32_t source, uint64_t now_ms) {
  const uint32_t ty = packet.ty();
  if (!types_.contains(ty)) return NetworkVariableUpdate::NotEnabled;
  NetworkVariableUpdate update = NetworkVariableUpdate::Changed;
  if (const NetworkVariableValue* held = cached(ty)) {
    // One source's value never moves back in time; another source's wins.
    if (held->source == source && held->packet.timestamp_ms() > packet.timestamp_ms()) {
      return NetworkVariableUpdate::Older;
    }
    if (same_network_variable_value(held->packet, packet)) update = NetworkVariableUpdate::Unchanged;
  }
  // An unchanged value is stored again too: its arrival renews stored_ms.
  store(ty, {.packet = packet, .stored_ms = now_ms, .source = source});
  return update;
}

// Dropping the old entry first subtracts its cost before the new cost is added, so replacing a
// value does not inflate the byte count.
void NetworkVariableState::store(uint32_t ty, NetworkVariableValue value) {
  drop_cached(ty);
  cache_bytes_ = saturating_add(cache_bytes_, packet_queue_cost(value.packet));
  cache_.insert_or_assign(ty, std::move(value));
}

void NetworkVariableState::drop_cached(uint32_t ty) {
  const auto entry = cache_.find(ty);
  if (entry == cache_.end()) return;
  cache_bytes_ = saturating_sub(cache_bytes_, packet_queue_cost(entry->second.packet));
  cache_.erase(entry);
}

}  // namespace vorl
