#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "python_api/py_ref.h"

namespace vorl::python {

// The lock that lets one Python call at a time into a core node, shared by
// every Python object that stands for that node. A thread waiting for it
// lets the interpreter go, so that the thread inside a call can run the
// Python callbacks it makes: waiting for the lock with the interpreter held
// is how two threads driving two nodes would deadlock.
struct WrapperLock {
  // `reentry_text` is the RuntimeError of a call made from inside a call of
  // the same node on the same thread; `poisons` says whether a call left by
  // an internal fault poisons the lock for good ("router poisoned").
  WrapperLock(const char* reentry_text, bool poisons) : reentry_text(reentry_text), poisons(poisons) {}

  std::mutex mutex;
  std::atomic<std::thread::id> holder{};  // the thread inside a call, if any
  std::atomic<bool> poisoned{false};      // an internal fault ended a call holding the lock
  const char* const reentry_text;
  const bool poisons;
};

// Holds a node's wrapper lock for one method call. Fails with a RuntimeError,
// taking nothing, when the lock is poisoned ("router poisoned") or when this
// thread already holds it: a callback calling back into its own node would
// otherwise wait for itself for ever.
class CoreCall {
 public:
  static std::optional<CoreCall> enter(WrapperLock& lock);
  CoreCall(CoreCall&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
  CoreCall(const CoreCall&) = delete;
  CoreCall& operator=(const CoreCall&) = delete;
  CoreCall& operator=(CoreCall&&) = delete;
  // Leaving by an exception (an internal fault) poisons a lock that poisons.
  ~CoreCall();

 private:
  explicit CoreCall(WrapperLock* lock) : lock_(lock), exceptions_at_entry_(std::uncaught_exceptions()) {}
  WrapperLock* lock_;
  int exceptions_at_entry_ = 0;
};

// `work(node)` under `lock`, or null with the lock's RuntimeError set.
template <typename Node, typename Work>
PyObject* call_locked(WrapperLock& lock, Node& node, Work&& work) {
  auto call = CoreCall::enter(lock);
  if (!call) return nullptr;
  return std::forward<Work>(work)(node);
}

// Lets a node's wrapper lock go for a callback that the core makes while it
// holds none of its own locks (a relay's side TX), so that the callback may
// call its node and other threads may enter it; takes the lock back, waiting
// without the interpreter, before the core goes on. Does nothing on a thread
// that does not hold the lock. The interpreter lock is held by the caller.
class CallbackWindow {
 public:
  explicit CallbackWindow(WrapperLock* lock);
  CallbackWindow(const CallbackWindow&) = delete;
  CallbackWindow& operator=(const CallbackWindow&) = delete;
  ~CallbackWindow();

 private:
  WrapperLock* lock_;  // null when there was nothing to let go
};

}  // namespace vorl::python
