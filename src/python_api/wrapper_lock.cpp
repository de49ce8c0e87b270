/*
 * Runs a node's wrapper lock around Python calls and lets it go around core callbacks.
 * `CoreCall::enter` refuses a thread that already holds the lock, waits for the mutex, refuses a
 * poisoned lock, then records the holder; its destructor clears the holder and unlocks.
 * `CallbackWindow` unlocks only on the holder thread and takes the lock back when it ends.
 */
#include "python_api/wrapper_lock.h"

namespace vorl::python {
namespace {

// Another thread is inside a call, maybe waiting for the interpreter to run
// one of its callbacks: wait without holding the interpreter.
void lock_letting_the_interpreter_go(WrapperLock& lock) {
  // An uncontended lock keeps the interpreter. Only a contended wait lets it go, and it is retaken
  // after the mutex, never while waiting for it.
  if (lock.mutex.try_lock()) return;
  PyThreadState* saved = PyEval_SaveThread();
  lock.mutex.lock();
  PyEval_RestoreThread(saved);
}

}  // namespace

std::optional<CoreCall> CoreCall::enter(WrapperLock& lock) {
  const std::thread::id self = std::this_thread::get_id();
  // Checked before waiting: a thread holding the lock would otherwise wait on its own mutex.
  if (lock.holder.load(std::memory_order_relaxed) == self) {
    PyErr_SetString(PyExc_RuntimeError, lock.reentry_text);
    return std::nullopt;
  }
  lock_letting_the_interpreter_go(lock);
  // Read with the mutex held; on failure the mutex is unlocked again, so the refused call holds
  // nothing.
  if (lock.poisoned.load(std::memory_order_relaxed)) {
    lock.mutex.unlock();
    PyErr_SetString(PyExc_RuntimeError, "router poisoned");
    return std::nullopt;
  }
  lock.holder.store(self, std::memory_order_relaxed);
  return CoreCall(&lock);
}

CoreCall::~CoreCall() {
  if (lock_ == nullptr) return;
  // Compared with the count at entry, so an exception already in flight when the call began does
  // not poison.
  if (lock_->poisons && std::uncaught_exceptions() > exceptions_at_entry_) {
    lock_->poisoned.store(true, std::memory_order_relaxed);
  }
  lock_->holder.store(std::thread::id(), std::memory_order_relaxed);
  lock_->mutex.unlock();
}

CallbackWindow::CallbackWindow(WrapperLock* lock) : lock_(lock) {
  if (lock_ == nullptr || lock_->holder.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    lock_ = nullptr;
    return;
  }
  lock_->holder.store(std::thread::id(), std::memory_order_relaxed);
  lock_->mutex.unlock();
}

CallbackWindow::~CallbackWindow() {
  if (lock_ == nullptr) return;
  lock_letting_the_interpreter_go(*lock_);
  lock_->holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

}  // namespace vorl::python
