#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "config/result.h"
#include "packet/packet.h"

namespace vorl {

// Who may read and write a network variable here. A type without flags of
// its own is readable and writable.
struct NetworkVariableAccess {
  bool can_read = true;
  bool can_write = true;
};

// The last value kept for a type: the packet (sharing its parts with the one
// it came from), when it was stored by the router's clock, and the address
// of the node it came from.
struct NetworkVariableValue {
  Packet packet;
  uint64_t stored_ms = 0;
  uint32_t source = 0;
};

// Called with each new value of a type; an error ends that update's calls.
using NetworkVariableCallback = std::function<Result<void>(const Packet&)>;
using NetworkVariableCallbacks = std::vector<std::shared_ptr<const NetworkVariableCallback>>;

// What became of a value offered to the tables.
enum class NetworkVariableUpdate : uint8_t {
  NotEnabled,  // the type is not a network variable here: nothing kept
  Older,       // same source, earlier than the value held: ignored
  Unchanged,   // equal to the value held: kept again, stored_ms renewed
  Changed,     // new or different: kept; its callbacks are due
};

// The library's own control types (1 to 18) can never be network variables.
bool is_reserved_network_variable_type(uint32_t ty);

// The address of the node a value came from: the number an "@addr:N" sender
// names, else the sender's 32-bit wire address, as the envelope carries it.
uint32_t network_variable_source(std::string_view sender);

// Whether two packets hold the same value: timestamp, nonce, type, payload,
// sender, endpoints, shape override and destinations all equal.
bool same_network_variable_value(const Packet& a, const Packet& b);

// A router's network-variable tables, kept under its state lock and ordered
// by data type id. Pure bookkeeping: the router checks types, reads the clock
// and runs the callbacks outside its lock.
class NetworkVariableState {
 public:
  bool is_network_variable_type(uint32_t ty) const { return types_.contains(ty); }
  bool empty() const { return types_.empty(); }
  // The enabled types, ascending.
  std::vector<uint32_t> enabled_type_ids() const;

  // Adds the type to the enabled set; whether it was not there before.
  bool enable(uint32_t ty);
  // The same, replacing the type's access flags.
  bool enable(uint32_t ty, NetworkVariableAccess access);
  // Forgets the type: its flags, value and callbacks.
  void disable(uint32_t ty);

  bool readable(uint32_t ty) const;
  bool writable(uint32_t ty) const;

  const NetworkVariableValue* cached(uint32_t ty) const;
  // The cached packet and its age at `now_ms` (0 when stored later than now).
  std::optional<std::pair<Packet, uint64_t>> cached_with_age(uint32_t ty, uint64_t now_ms) const;

  // Enables the type and appends the callback after those already there;
  // whether the type was new.
  bool add_callback(uint32_t ty, NetworkVariableCallback callback);
  // The callbacks of a type, in registration order (a copy of shared handles).
  NetworkVariableCallbacks callbacks(uint32_t ty) const;

  // The update rule: a value of an enabled type is kept unless it is older
  // than the held value of the same source; values of another source
  // replace the held one whatever their timestamp.
  NetworkVariableUpdate apply(const Packet& packet, uint32_t source, uint64_t now_ms);

  // The cached values and the bytes they count (each packet's queue cost).
  uint64_t cache_len() const { return cache_.size(); }
  uint64_t cache_bytes() const { return cache_bytes_; }

 private:
  void store(uint32_t ty, NetworkVariableValue value);
  void drop_cached(uint32_t ty);

  std::set<uint32_t> types_;
  std::map<uint32_t, NetworkVariableAccess> access_;
  std::map<uint32_t, NetworkVariableValue> cache_;
  std::map<uint32_t, NetworkVariableCallbacks> callbacks_;
  uint64_t cache_bytes_ = 0;
};

}  // namespace vorl
