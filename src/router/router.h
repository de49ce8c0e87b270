#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "clock/clock.h"
#include "lock/router_mutex.h"
#include "queue/node_item.h"
#include "router/router_config.h"
#include "router/router_state.h"
#include "timesync/timesync_state.h"

namespace vorl {

// A node that originates telemetry, delivers what it receives to its local
// handlers and forwards the rest. Every operation runs on its caller's
// thread; the router starts no thread and no timer.
//
// Locks: the state lock guards `RouterState`; the sender id and the
// time-synchronisation state have locks of their own. When two are held the
// state lock is taken first. No lock is held while a host callback runs.
class Router {
 public:
  // A valid `MemoryConfig` is the caller's to check (an invalid one is an
  // internal fault here).
  Router(RouterConfig config, std::unique_ptr<Clock> clock);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  const RouterConfig& config() const { return config_; }
  const Clock& clock() const { return *clock_; }
  // This router's number among the routers of the process, from 1.
  uint32_t instance() const { return instance_; }

  SharedText sender_id() const;
  // Renames the node: its address record follows the new name, the address
  // too when the address mode is 0; listeners hear of it (their errors are dropped).
  void set_sender_id(std::string_view name);
  AddressRecord address_record();

  // Whether the item was seen recently; an unseen item is recorded.
  Result<bool> check_duplicate(const RouterItem& item);
  // Forgets an item, so that its next copy is accepted again.
  void forget_recent_id(const RouterItem& item);

  void clear_queues();
  void clear_rx_queue();
  void clear_tx_queue();

  bool is_network_variable_type(uint32_t ty);
  // 254 for network variables, else the type's queue priority.
  uint8_t type_priority(uint32_t ty);
  // The network time in Unix milliseconds, when time synchronisation has one.
  std::optional<uint64_t> network_time();

  // One time-synchronisation tick; whether it sent anything.
  Result<bool> poll_timesync();
  // One discovery tick: forgets announcers gone quiet, keeps the topology
  // within the shared budget; whether it announced.
  Result<bool> poll_discovery();

  // Runs `work` on the state under the state lock.
  template <typename Work>
  decltype(auto) with_state(Work&& work) {
    auto state = state_.lock();
    return std::forward<Work>(work)(*state);
  }

 private:
  // Installs a new own address record (with the state lock held), renames
  // the sender under its lock and restarts the announce schedule.
  AddressChange apply_address_config(RouterState& state, AddressRecord record, uint8_t reason);
  void reset_discovery_schedule(RouterState& state);
  // Empties the second receive queue if no one else holds it.
  void clear_isr_rx_queue();

  RouterMutex<TimeSyncState> timesync_;
  std::unique_ptr<Clock> clock_;
  mutable RouterMutex<SharedText> sender_id_;
  RouterMutex<RouterState> state_;
  // A second receive queue outside the state lock, guarded by its busy flag
  // (taken by compare-and-swap, never waited for).
  BoundedDeque<RxItem> isr_rx_queue_;
  std::atomic<bool> isr_busy_{false};
  const RouterConfig config_;
  // Set while a side's transmit callback runs: the node's dispatch flag.
  std::atomic<bool> side_tx_busy_{false};
  uint32_t instance_;
};

}  // namespace vorl
