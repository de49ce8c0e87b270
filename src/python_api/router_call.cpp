#include "python_api/router_object.h"

namespace vorl::python {

std::optional<CoreCall> CoreCall::enter(GuardedRouter& core) {
  const std::thread::id self = std::this_thread::get_id();
  if (core.holder.load(std::memory_order_relaxed) == self) {
    PyErr_SetString(PyExc_RuntimeError, "router called from its own callback");
    return std::nullopt;
  }
  if (!core.lock.try_lock()) {
    // Another thread is inside a call, maybe waiting for the interpreter to
    // run one of its callbacks: wait without holding the interpreter.
    PyThreadState* saved = PyEval_SaveThread();
    core.lock.lock();
    PyEval_RestoreThread(saved);
  }
  if (core.poisoned.load(std::memory_order_relaxed)) {
    core.lock.unlock();
    PyErr_SetString(PyExc_RuntimeError, "router poisoned");
    return std::nullopt;
  }
  core.holder.store(self, std::memory_order_relaxed);
  return CoreCall(&core);
}

CoreCall::~CoreCall() {
  if (core_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_) core_->poisoned.store(true, std::memory_order_relaxed);
  core_->holder.store(std::thread::id(), std::memory_order_relaxed);
  core_->lock.unlock();
}

}  // namespace vorl::python
