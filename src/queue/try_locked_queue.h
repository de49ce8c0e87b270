#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "queue/bounded_deque.h"

namespace vorl {

// A queue outside a node's locks, behind its own try-lock byte: taken by an
// atomic change from 0 to 1, released by storing 0, never waited for.
// Its length is published whenever the byte is released, so that a consumer
// can pass an empty queue by without taking the byte (every pop asks, and
// nothing may have been put in since the last release).
template <typename T>
class TryLockedQueue {
 public:
  // The queue while the byte is held.
  class [[nodiscard]] Hold {
   public:
    Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (owner_ == nullptr) return;
      owner_->published_len_.store(owner_->queue_.len(), std::memory_order_release);
      owner_->busy_.store(false, std::memory_order_release);
    }
    BoundedDeque<T>& operator*() const { return owner_->queue_; }
    BoundedDeque<T>* operator->() const { return &owner_->queue_; }

   private:
    friend class TryLockedQueue;
    explicit Hold(TryLockedQueue& owner) : owner_(&owner) {}
    TryLockedQueue* owner_;
  };

  template <typename... A>
  explicit TryLockedQueue(A&&... args) : queue_(std::forward<A>(args)...) {}

  // Nothing when someone else holds the byte.
  std::optional<Hold> try_take() {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
    return Hold(*this);
  }
  // Whether the queue held nothing when the byte was last released.
  bool seen_empty() const { return published_len_.load(std::memory_order_acquire) == 0; }

 private:
  BoundedDeque<T> queue_;
  std::atomic<bool> busy_{false};
  std::atomic<size_t> published_len_{0};
};

}  // namespace vorl
