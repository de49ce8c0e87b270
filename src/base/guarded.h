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
    // `Lock` names the kind of hold (`std::unique_lock` or
    // `std::shared_lock`); the guard keeps only its owner, null once moved
    // from, so a release is one test and the mutex's own unlock.
    static constexpr bool kShared = std::is_same_v<Lock, std::shared_lock<Mutex>>;
    static_assert(kShared || std::is_same_v<Lock, std::unique_lock<Mutex>>);

   public:
    Guard(const Guarded& owner, Ref& value) : owner_(&owner), value_(value) {
      if constexpr (kShared) {
        owner.mutex_.lock_shared();
      } else {
        owner.mutex_.lock();
      }
    }
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), value_(other.value_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if constexpr (kShared) {
        owner_->mutex_.unlock_shared();
      } else {
        // A reader cannot leave the value half-changed, so only writers poison.
        // The exception count is asked once, on release: these locks are never
        // taken by a destructor that runs during unwinding, so an exception in
        // flight at release is one the holder is leaving by. (An exception
        // caught in a handler is no longer in flight.)
        if (exception_in_flight()) owner_->poisoned_.store(true, std::memory_order_relaxed);
        owner_->mutex_.unlock();
      }
    }
    bool poisoned() const { return owner_->poisoned_.load(std::memory_order_relaxed); }
    Ref& operator*() const { return value_; }
    Ref* operator->() const { return &value_; }

   private:
    const Guarded* owner_;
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
