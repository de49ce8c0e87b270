#pragma once

#include <atomic>
#include <cstdint>

namespace vorl {

// The mutex behind a node's locks. Every packet takes and releases a node's
// locks several times, nearly always uncontended: here that is one atomic
// step each way and no library call. A holder that finds the lock taken
// marks it contended and sleeps on it; only a release of a contended lock
// wakes a sleeper. Not recursive; a holder must not lock it again.
class NodeMutex {
 public:
  NodeMutex() = default;
  NodeMutex(const NodeMutex&) = delete;
  NodeMutex& operator=(const NodeMutex&) = delete;

  void lock() noexcept {
    uint32_t seen = kFree;
    if (state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) return;
    lock_contended(seen);
  }
  bool try_lock() noexcept {
    uint32_t seen = kFree;
    return state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;       // held, nobody sleeping on it
  static constexpr uint32_t kContended = 2;  // held, and someone may be sleeping on it

  // Marks the lock contended whenever taking it, so that the release that
  // follows wakes the next sleeper (a spare wake-up costs only a call).
  void lock_contended(uint32_t seen) noexcept {
    if (seen != kContended) seen = state_.exchange(kContended, std::memory_order_acquire);
    while (seen != kFree) {
      state_.wait(kContended, std::memory_order_relaxed);
      seen = state_.exchange(kContended, std::memory_order_acquire);
    }
  }

  std::atomic<uint32_t> state_{kFree};
};

}  // namespace vorl
