// The host-driven loops that drain the transmit and receive queues under a
// time budget, with queued discovery and control receptions served first.
#include "config/builtin_schema.h"
#include "router/router.h"
#include "router/send_internals.h"

namespace vorl {
namespace {

// Discovery and control receptions all sit at priority 254 or above, so the
// search can stop at the first lower priority of the sorted queue.
constexpr uint8_t kLowestControlPriority = 254;

bool is_control_reception(const RxItem& rx) {
  const Result<uint32_t> ty = rx.item.data_type();
  return ty && is_discovery_type(*ty);
}

// A timeout of 0 means no budget: until there is nothing left.
std::optional<uint64_t> budget_of(uint32_t timeout_ms) {
  if (timeout_ms == 0) return std::nullopt;
  return timeout_ms;
}

// find_control_rx_item's walk, out of line: its callers keep the quick answer.
[[gnu::noinline]] std::optional<size_t> walk_for_control_rx_item(const BoundedDeque<RxItem>& queue) {
  size_t index = 0;
  for (const auto& entry : queue) {
    if (entry.priority < kLowestControlPriority) break;
    if (is_control_reception(entry.item)) return index;
    ++index;
  }
  return std::nullopt;
}

// The index of the first queued discovery or control reception. Asked before
// every queued send, it is most often settled by the front's priority.
std::optional<size_t> find_control_rx_item(const BoundedDeque<RxItem>& queue) {
  if (!queue.holds_at_or_above(kLowestControlPriority)) return std::nullopt;
  return walk_for_control_rx_item(queue);
}

}  // namespace

bool Router::inside_own_side_tx() const { return BusyFlag::held_by_this_thread(side_tx_busy_); }

Result<bool> Router::receive_queued_control() {
  bool processed = false;
  for (;;) {
    std::optional<RxItem> found;
    {
      const auto isr = isr_rx_queue_.try_take();
      if (!isr) return TelemetryError::io("rx queue busy");
      if (const std::optional<size_t> at = find_control_rx_item(**isr)) found = std::move((*isr)->remove(*at)->item);
    }
    if (!found) {
      auto state = state_.lock();
      if (const std::optional<size_t> at = find_control_rx_item(state->rx_queue)) {
        found = std::move(state->rx_queue.remove(*at)->item);
      }
    }
    if (!found) return processed;
    VORL_TRY(receive_item(*found, true));
    processed = true;
  }
}

Result<bool> Router::transmit_next() {
  std::optional<TxQueueEntry> entry = state_.lock()->pop_tx();  // the lock goes before the send
  return transmit_entry(entry);
}

Result<bool> Router::transmit_entry(std::optional<TxQueueEntry>& entry) {
  if (!entry) return false;
  VORL_TRY(transmit(std::move(entry->request), entry->skip_local, true));
  return true;
}

void Router::pop_tx_unless_due(bool& due, PoppedSend& popped) {
  due = true;
  if (!isr_rx_queue_.seen_empty()) {
    const auto isr = isr_rx_queue_.try_take();
    // A busy flag is an error that the full step reports.
    if (!isr || find_control_rx_item(**isr)) return;
  }
  auto state = state_.lock();
  if (!state->reliable.end_to_end.empty() || find_control_rx_item(state->rx_queue)) return;
  for (const auto& [key, channel] : state->reliable.tx_channels) {
    if (!channel.pending.empty()) return;
  }
  // What the maintenance step does when no end-to-end record waits.
  if (!state->discovery.routes.empty() && state->discovery.expire_topology(clock_->now_ms())) {
    reset_discovery_schedule(*state);
  }
  due = false;
  // The entry is looked at in its slot: a begun send moves out its item
  // alone, any other entry is moved out whole.
  state->take_tx([&](TxQueueEntry& entry) {
    if (!start_popped_send(*state, entry, popped)) popped.entry.emplace(std::move(entry));
  });
}

std::optional<RxItem> Router::pop_rx(std::optional<StateGuard>& hold) {
  // Each return builds the item in the caller's variable: it is moved once,
  // out of its queue slot. Nothing in this library fills the deferred queue,
  // so a look without its flag nearly always passes it by.
  if (!isr_rx_queue_.seen_empty()) {
    if (const auto isr = isr_rx_queue_.try_take(); isr && !(*isr)->empty()) return (*isr)->pop_front_item();
  }
  hold.emplace(state_.lock());
  return (*hold)->rx_queue.pop_front_item();
}

Result<bool> Router::receive_next() {
  // An item from the receive queue keeps the hold that popped it for its
  // arrival: a queued frame was read when it was queued, so what that hold
  // needs of it costs next to nothing to read under it.
  std::optional<StateGuard> hold;
  std::optional<RxItem> item = pop_rx(hold);
  if (!item) return false;
  VORL_TRY(receive_item(*item, true, hold ? &*hold : nullptr));
  return true;
}

Result<bool> Router::tx_step() {
  // Most steps find no resend, maintenance or control reception due: then
  // one lock hold makes sure of it and takes the entry.
  bool due = false;
  PoppedSend popped;
  pop_tx_unless_due(due, popped);
  if (!due) return transmit_popped(popped);
  VORL_TRY(retransmit_scan());
  VORL_TRY(schedule_retransmits());
  VORL_TRY(receive_queued_control());
  return transmit_next();
}

Result<void> Router::process_all_queues_with_timeout(uint32_t timeout_ms) {
  // A callback of this router asking for its own queues to be processed would
  // only see its sends put back on the queue, for ever.
  if (inside_own_side_tx()) return {};
  VORL_TRY(release_overdue_gaps());
  if (timeout_ms == 0) {
    for (;;) {
      bool controlled = false;
      bool sent = false;
      bool due = false;
      PoppedSend popped;
      pop_tx_unless_due(due, popped);
      if (!due) {
        VORL_TRY_ASSIGN(sent, transmit_popped(popped));
      } else {
        VORL_TRY(retransmit_scan());
        VORL_TRY(schedule_retransmits());
        VORL_TRY_ASSIGN(controlled, receive_queued_control());
        VORL_TRY_ASSIGN(sent, transmit_next());
      }
      VORL_TRY_ASSIGN(const bool received, receive_next());
      if (!controlled && !sent && !received) return {};
    }
  }
  const uint64_t tx_budget = timeout_ms / 2;
  VORL_TRY(run_phase([this] { return tx_step(); }, tx_budget));
  return run_phase([this] { return receive_next(); }, timeout_ms - tx_budget);
}

Result<void> Router::run_phase(FunctionRef<Result<bool>()> step, std::optional<uint64_t> budget_ms) {
  const uint64_t start = clock_->now_ms();
  for (;;) {
    VORL_TRY_ASSIGN(const bool worked, step());
    // Checked after the item, so that one always goes through.
    if (!worked || (budget_ms && clock_->now_ms() - start >= *budget_ms)) return {};
  }
}

Result<void> Router::process_tx_queue(uint32_t timeout_ms) {
  if (inside_own_side_tx()) return {};
  VORL_TRY(poll_timesync());
  VORL_TRY(poll_discovery());
  return run_phase([this] { return tx_step(); }, budget_of(timeout_ms));
}

Result<void> Router::process_rx_queue(uint32_t timeout_ms) {
  if (inside_own_side_tx()) return {};
  VORL_TRY(poll_timesync());
  VORL_TRY(poll_discovery());
  VORL_TRY(release_overdue_gaps());
  return run_phase([this] { return receive_next(); }, budget_of(timeout_ms));
}

Result<void> Router::periodic(uint32_t timeout_ms) {
  if (inside_own_side_tx()) return {};
  VORL_TRY(poll_timesync());
  VORL_TRY(poll_discovery());
  return process_all_queues_with_timeout(timeout_ms);
}

Result<void> Router::periodic_no_timesync(uint32_t timeout_ms) {
  if (inside_own_side_tx()) return {};
  VORL_TRY(poll_discovery());
  return process_all_queues_with_timeout(timeout_ms);
}

Result<void> Router::process_all_queues() { return periodic(0); }

}  // namespace vorl
