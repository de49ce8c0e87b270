#pragma once

// Pieces of the send paths shared by the files that implement them.
#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "router/router.h"

namespace vorl {

// The flag is one for the whole router: while any side's callback runs, a
// nested send finds it held and is queued instead of re-entering. Each thread
// also remembers the flags it holds, so that a callback calling back into its
// own router can be recognised.
class Router::BusyFlag {
 public:
  static std::optional<BusyFlag> take(std::atomic<bool>& flag) {
    bool expected = false;
    if (!flag.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
    held_here().push_back(&flag);
    return BusyFlag(flag);
  }
  static bool held_by_this_thread(const std::atomic<bool>& flag) {
    return std::ranges::find(held_here(), &flag) != held_here().end();
  }
  BusyFlag(BusyFlag&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
  BusyFlag& operator=(BusyFlag&&) = delete;
  ~BusyFlag() {
    if (!flag_) return;
    std::erase(held_here(), flag_);
    flag_->store(false, std::memory_order_release);
  }

 private:
  explicit BusyFlag(std::atomic<bool>& flag) : flag_(&flag) {}
  static std::vector<const std::atomic<bool>*>& held_here() {
    thread_local std::vector<const std::atomic<bool>*> held;
    return held;
  }
  std::atomic<bool>* flag_;
};

// What a send needs of a side, copied so that the callback runs unlocked.
struct Router::SideCopy {
  SideTx tx;
  SideTransportSettings framing;
  bool reliable = false;
};

}  // namespace vorl
