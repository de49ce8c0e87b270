#pragma once

// The router's time-synchronisation service behind its lock, with whether it
// is idle readable without the lock.
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/exception_in_flight.h"
#include "lock/router_mutex.h"
#include "timesync/timesync_state.h"

namespace vorl {

// Every logged packet asks for the network time, and most routers have no
// synchronisation and no local time: the ask then finds the service idle.
// Whether it is idle is written at the end of every hold, while the lock is
// still held, so it is never behind a change a hold has finished; reading it
// costs no lock.
class TimeSyncLock {
 public:
  // A hold of the lock: the service as `RouterMutex` gives it, and the idle
  // summary written on release.
  class Guard {
   public:
    explicit Guard(TimeSyncLock& owner) : owner_(owner), hold_(owner.mutex_.lock()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // A holder leaving by an exception poisons the lock: the summary then
      // sends every reader to the lock, which reports the fault.
      owner_.idle_.store(!exception_in_flight() && hold_->idle(), std::memory_order_release);
    }
    TimeSyncState& operator*() const { return *hold_; }
    TimeSyncState* operator->() const { return &*hold_; }

   private:
    TimeSyncLock& owner_;
    RouterMutex<TimeSyncState>::Guard hold_;
  };

  TimeSyncLock(std::optional<TimeSyncConfig> settings, std::string own_source_name)
      : mutex_(std::move(settings), std::move(own_source_name)) {
    const Guard first(*this);  // writes the first summary
  }

  Guard lock() { return Guard(*this); }
  // Whether the service held nothing at the end of the last hold (see
  // `TimeSyncState::idle`); a reader that finds it busy takes the lock.
  bool idle() const { return idle_.load(std::memory_order_acquire); }

 private:
  RouterMutex<TimeSyncState> mutex_;
  std::atomic<bool> idle_{false};
};

}  // namespace vorl
