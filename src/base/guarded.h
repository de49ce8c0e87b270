#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "base/exception_in_flight.h"

namespace vorl {

// A value behind a lock that is poisoned when a holder leaves by an exception:
// the value may then be half-changed, so every later holder is told. Each user
// decides what a poisoned lock means for it (most treat it as an internal fault).
template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  template <typename Lock, typename Ref>
  class [[nodiscard]] Guard {
   public:
    Guard(const Guarded& owner, Ref& value) : owner_(owner), lock_(owner.mutex_), value_(value) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_), lock_(std::move(other.lock_)), value_(other.value_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // A reader cannot leave the value half-changed, so only writers poison.
      // The exception count is asked once, on release: these locks are never
      // taken by a destructor that runs during unwinding, so an exception in
      // flight at release is one the holder is leaving by. (An exception
      // caught in a handler is no longer in flight.)
      if constexpr (!std::is_const_v<Ref>) {
        if (lock_.owns_lock() && exception_in_flight()) {
          owner_.poisoned_.store(true, std::memory_order_relaxed);
        }
      }
    }
    bool poisoned() const { return owner_.poisoned_.load(std::memory_order_relaxed); }
    Ref& operator*() const { return value_; }
    Ref* operator->() const { return &value_; }

   private:
    const Guarded& owner_;
    Lock lock_;
    Ref& value_;
  };
  using WriteGuard = Guard<std::unique_lock<Mutex>, T>;
  using ReadGuard = Guard<std::shared_lock<Mutex>, const T>;

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  WriteGuard lock() { return WriteGuard(*this, value_); }
  ReadGuard lock_shared() const { return ReadGuard(*this, value_); }
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  mutable Mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace vorl
