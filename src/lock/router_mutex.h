#pragma once

#include <utility>

#include "base/guarded.h"
#include "base/internal_fault.h"
#include "lock/node_mutex.h"

namespace vorl {

// A node's lock: owns the value it guards. A holder that leaves by an exception
// may have left the value half-changed, so the lock then stays poisoned and every
// later lock() is an internal fault.
template <typename T>
class RouterMutex {
 public:
  using Guard = typename Guarded<T, NodeMutex>::WriteGuard;

  template <typename... A>
  explicit RouterMutex(A&&... args) : guarded_(std::forward<A>(args)...) {}

  // Blocks until the lock is free.
  Guard lock() {
    Guard guard = guarded_.lock();
    if (guard.poisoned()) raise_internal_fault("RouterMutex poisoned");
    return guard;
  }
  bool poisoned() const { return guarded_.poisoned(); }

 private:
  Guarded<T, NodeMutex> guarded_;
};

}  // namespace vorl
