#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "python_api/node_object.h"
#include "python_api/py_ref.h"
#include "router/router.h"

namespace vorl::python {

// The core router and the lock that lets one Python call at a time use it,
// shared by every Python object that stands for it (the singleton's objects
// share one).
struct GuardedRouter {
  GuardedRouter(RouterConfig config, std::unique_ptr<Clock> clock) : router(std::move(config), std::move(clock)) {}

  std::mutex lock;
  std::atomic<std::thread::id> holder{};  // the thread inside a call, if any
  std::atomic<bool> poisoned{false};      // an internal fault ended a call holding the lock
  Router router;
};

// What one Python `Router` object holds besides its header: second
// references to the callables the core's adaptors call, and the core.
struct RouterObject {
  std::vector<PyRef> packet_handlers;
  std::vector<PyRef> packed_handlers;
  std::vector<PyRef> tx;  // by side id; empty where no side of ours has the id
  std::vector<PyRef> network_variable_callables;  // never shortened
  std::vector<PyRef> p2p_callables;  // every port and stream callable bound through this object
  std::shared_ptr<GuardedRouter> core;
  intptr_t borrow = 0;  // 0 free, > 0 shared borrows, -1 borrowed exclusively
};

using PyRouter = PyNode<RouterObject>;

// Holds the core's wrapper lock for one method call. Waiting for it lets
// other Python threads run. Fails with a RuntimeError, taking nothing, when
// the lock is poisoned ("router poisoned") or when this thread already holds
// it: a callback calling back into its own router would otherwise wait for
// itself for ever.
class CoreCall {
 public:
  static std::optional<CoreCall> enter(GuardedRouter& core);
  CoreCall(CoreCall&& other) noexcept
      : core_(std::exchange(other.core_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
  CoreCall(const CoreCall&) = delete;
  CoreCall& operator=(const CoreCall&) = delete;
  CoreCall& operator=(CoreCall&&) = delete;
  // Leaving by an exception (an internal fault) poisons the lock for good.
  ~CoreCall();

  Router& router() const { return core_->router; }

 private:
  explicit CoreCall(GuardedRouter* core) : core_(core), exceptions_at_entry_(std::uncaught_exceptions()) {}
  GuardedRouter* core_;
  int exceptions_at_entry_ = 0;
};

// How a Router method reaches its core: a shared borrow of the object, then
// the wrapper lock around the core call (see face_call.h).
struct RouterFace {
  static std::optional<Borrow> borrow(PyObject* self) { return Borrow::shared(PyRouter::of(self).borrow); }
  static RouterObject& object(PyObject* self) { return PyRouter::of(self); }
  static SideTx packed_tx(PyObject* callable);
  static SideTx packet_tx(PyObject* callable);
  template <typename Work>
  static PyObject* run(PyObject* self, Work&& work) {
    auto call = CoreCall::enter(*PyRouter::of(self).core);
    if (!call) return nullptr;
    return std::forward<Work>(work)(call->router());
  }
};

// The methods of each family, for the class's method table.
std::span<const PyMethodDef> router_traffic_methods();
std::span<const PyMethodDef> router_logging_methods();
std::span<const PyMethodDef> router_processing_methods();
std::span<const PyMethodDef> router_time_methods();
std::span<const PyMethodDef> router_variable_methods();
std::span<const PyMethodDef> router_identity_methods();
// The class's properties, ending with an empty entry.
PyGetSetDef* router_properties();
std::span<const PyMethodDef> router_p2p_methods();

}  // namespace vorl::python
