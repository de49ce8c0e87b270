#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "python_api/node_object.h"
#include "python_api/py_ref.h"
#include "python_api/wrapper_lock.h"
#include "router/router.h"

namespace vorl::python {

// The core router and the wrapper lock that lets one Python call at a time
// use it, shared by every Python object that stands for it (the singleton's
// objects share one).
struct GuardedRouter : WrapperLock {
  GuardedRouter(RouterConfig config, std::unique_ptr<Clock> clock)
      : WrapperLock("router called from its own callback", /*poisons=*/true),
        router(std::move(config), std::move(clock)) {}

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

// How a Router method reaches its core: a shared borrow of the object, then
// the wrapper lock around the core call (see face_call.h).
struct RouterFace {
  static std::optional<Borrow> borrow(PyObject* self) { return Borrow::shared(PyRouter::of(self).borrow); }
  static RouterObject& object(PyObject* self) { return PyRouter::of(self); }
  static SideTx packed_tx(PyObject* self, PyObject* callable);
  static SideTx packet_tx(PyObject* self, PyObject* callable);
  template <typename Work>
  static PyObject* run(PyObject* self, Work&& work) {
    GuardedRouter& core = *PyRouter::of(self).core;
    return call_locked(core, core.router, std::forward<Work>(work));
  }
  template <typename Work>
  static PyObject* run_sender_id(PyObject* self, Work&& work) {
    return run(self, std::forward<Work>(work));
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
