/*
 * Builds a router and keeps its identity consistent: the sender name, its node key and the own
 * address record change together, with the name's generation counter letting readers skip the
 * sender lock. A rename goes through apply_address_config, which installs the record under the
 * caller's state lock, then updates name, generation and key under the sender lock, then restarts
 * discovery. Listeners hear of it only after the state lock is released. The rest clears queues,
 * consults the duplicate ring and picks queue priorities.
 */
#include "router/router.h"

#include <algorithm>

#include "address/address_rules.h"
#include "base/sorted_unique.h"
#include "config/device_identifier.h"
#include "node/side_setup.h"
#include "packet/node_key.h"
#include "queue/queue_priority.h"

namespace vorl {
namespace {

// Counting from 1 keeps a zero-initialised thread-local copy in sender_id from ever matching a
// live router, so a thread's first call always takes the lock.
std::atomic<uint32_t> router_instances{1};

SharedText router_name(const RouterConfig& config) {
  if (config.hostname) return *config.hostname;
  // With no configured hostname, the device identifier is the name.
  return SharedText(device_identifier().get());
}

}  // namespace

Router::Router(RouterConfig config, std::unique_ptr<Clock> clock)
    : timesync_(config.timesync, config.timesync ? device_identifier().get() : std::string()),
      clock_(std::move(clock)),
      sender_id_(router_name(config)),
      state_(config.memory),
      isr_rx_queue_(kRouterRxSlot, config.memory.max_queue_budget, config.memory.starting_queue_size,
                    config.memory.queue_grow_step),
      config_(std::move(config)),
      instance_(router_instances.fetch_add(1, std::memory_order_relaxed)) {
  const SharedText name = *sender_id_.lock();
  own_key_.store(node_key(name), std::memory_order_release);
  const uint64_t born_ms = clock_->now_ms();
  AddressRecord record = initial_address_record(name, config_.address_mode, config_.requested_address, instance_,
                                                born_ms, clock_->now_ms());
  // Sorted and deduplicated because has_local_handler binary-searches this list; two handlers on
  // one endpoint leave one entry.
  for (const EndpointHandler& handler : *config_.handlers) handled_endpoints_.push_back(handler.endpoint);
  sort_unique(handled_endpoints_);
  (void)state_.lock()->address.replace_own(std::move(record), 0);
}

SharedText Router::sender_id() const {
  // Every logged packet carries the sender id, and renames are rare: a thread
  // keeps the last router's text with the generation it was read at, and
  // takes the lock only when either has changed. Routers are told apart by
  // their instance number, which no later router reuses.
  struct Copy {
    uint32_t instance = 0;
    uint64_t generation = 0;
    SharedText text;
  };
  thread_local Copy copy;
  if (copy.instance == instance_ && copy.generation == sender_generation_.load(std::memory_order_acquire)) {
    return copy.text;
  }
  auto sender = sender_id_.lock();
  // The generation is read while holding the sender lock, and apply_address_config bumps it under
  // that same lock, so it always matches the text copied.
  copy = {.instance = instance_, .generation = sender_generation_.load(std::memory_order_relaxed), .text = *sender};
  return copy.text;
}

void Router::set_sender_id(std::string_view new_name) {
  AddressChange change;
  {
    auto state = state_.lock();
    // Reading the current record and installing the renamed one in one hold keeps a concurrent
    // address change from slipping between them.
    change = apply_address_config(*state, renamed_address_record(state->address.own(), SharedText(new_name)), 0);
  }
  (void)notify_address_listeners(config_.address_listeners, change);
}

AddressRecord Router::address_record() { return state_.lock()->address.own(); }

AddressChange Router::apply_address_config(RouterState& state, AddressRecord record, uint8_t reason) {
  record.updated_ms = clock_->now_ms();
  const SharedText name = record.hostname;
  AddressChange change = state.address.replace_own(std::move(record), reason);
  {
    // Taken while the caller holds the state lock, matching the class's order: state lock first,
    // then sender lock.
    auto sender = sender_id_.lock();
    *sender = name;
    sender_generation_.fetch_add(1, std::memory_order_release);
    own_key_.store(node_key(name), std::memory_order_release);
  }
  // Clearing the quiet time sends the next poll under the lock, so the new name is announced
  // without waiting.
  reset_discovery_schedule(state);
  return change;
}

void Router::reset_discovery_schedule(RouterState& state) {
  restart_announcements(state, clock_->now_ms());
  end_discovery_quiet();
}

Result<bool> Router::check_duplicate(const RouterItem& item) {
  const uint64_t key = item.duplicate_key();  // before the lock: it may read the registry
  return state_.lock()->check_recent_id(key);
}

void Router::forget_recent_id(const RouterItem& item) {
  const uint64_t key = item.duplicate_key();
  state_.lock()->recent_ids.remove_first(key);
}

void Router::clear_tx_queue() {
  auto state = state_.lock();
  state->tx_queue.clear();
  state->tx_starvation = 0;
}

void Router::clear_rx_queue() {
  state_.lock()->rx_queue.clear();
  clear_isr_rx_queue();
}

void Router::clear_queues() {
  {
    auto state = state_.lock();
    state->tx_queue.clear();  // the anti-starvation count is kept
    state->rx_queue.clear();
  }
  // Outside the state lock: the second receive queue has its own busy flag.
  clear_isr_rx_queue();
}

void Router::clear_isr_rx_queue() {
  // Never waits; if someone holds the queue it is left uncleared.
  if (const auto isr = isr_rx_queue_.try_take()) (*isr)->clear();
}

bool Router::registered_network_variable_type(uint32_t ty) {
  return state_.lock()->netvars.is_network_variable_type(ty);
}

bool Router::is_network_variable_type(const RouterState& state, uint32_t ty) const {
  // The same flag-then-table test as the inline overload, for callers already holding the state
  // lock.
  return network_variables_enabled_.load(std::memory_order_acquire) && state.netvars.is_network_variable_type(ty);
}

uint8_t Router::type_priority(uint32_t ty) {
  return is_network_variable_type(ty) ? kNetworkVariablePriority : type_queue_priority(ty);
}

}  // namespace vorl
