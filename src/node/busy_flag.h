#pragma once

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace vorl {

// A node's side-tx-busy flag, held while one of its side callbacks runs: one
// for the whole node, so a nested send finds it held instead of re-entering.
// Each thread also remembers the flags it holds, so that a callback calling
// back into its own node can be recognised.
class SideTxBusyFlag {
 public:
  static std::optional<SideTxBusyFlag> take(std::atomic<bool>& flag) {
    bool expected = false;
    if (!flag.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
    held_here().push_back(&flag);
    return SideTxBusyFlag(flag);
  }
  static bool held_by_this_thread(const std::atomic<bool>& flag) {
    return std::ranges::find(held_here(), &flag) != held_here().end();
  }
  SideTxBusyFlag(SideTxBusyFlag&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  SideTxBusyFlag(const SideTxBusyFlag&) = delete;
  SideTxBusyFlag& operator=(const SideTxBusyFlag&) = delete;
  SideTxBusyFlag& operator=(SideTxBusyFlag&&) = delete;
  ~SideTxBusyFlag() {
    if (!flag_) return;
    std::erase(held_here(), flag_);
    flag_->store(false, std::memory_order_release);
  }

 private:
  explicit SideTxBusyFlag(std::atomic<bool>& flag) : flag_(&flag) {}
  static std::vector<const std::atomic<bool>*>& held_here() {
    thread_local std::vector<const std::atomic<bool>*> held;
    return held;
  }
  std::atomic<bool>* flag_;
};

}  // namespace vorl
