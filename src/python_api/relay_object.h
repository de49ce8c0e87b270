#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "node/side.h"
#include "python_api/node_object.h"
#include "python_api/py_ref.h"
#include "python_api/wrapper_lock.h"
#include "relay/relay.h"

namespace vorl::python {

// The core relay and its wrapper lock, taken around every core call so that
// a thread never waits for the relay's own locks while it holds the
// interpreter. Unlike a router's, the lock is let go while a side TX callable
// runs (the relay holds none of its own locks then, so the callable may call
// its relay), and an internal fault does not poison it: the relay's own lock
// stays poisoned instead.
struct GuardedRelay : WrapperLock {
  GuardedRelay(std::unique_ptr<Clock> clock, std::string_view sender_id, const MemoryConfig& memory)
      : WrapperLock("relay called from its own callback", /*poisons=*/false),
        relay(std::move(clock), sender_id, memory) {}

  Relay relay;
};

// What one Python `Relay` object holds besides its header.
struct RelayObject {
  std::vector<PyRef> tx;  // by side id; empty where no side of ours has the id
  std::shared_ptr<GuardedRelay> core;
  PyRef now_ms;         // the clock's callable, or empty
  intptr_t borrow = 0;  // 0 free, > 0 shared borrows, -1 borrowed exclusively
};

using PyRelay = PyNode<RelayObject>;

// How a Relay method reaches its core: a shared borrow of the object, then
// the wrapper lock around the core call (see face_call.h). The sender id
// has a lock of its own, never held while the relay reads its clock, so it
// is read and set without the wrapper lock: the clock may read it.
struct RelayFace {
  static std::optional<Borrow> borrow(PyObject* self) { return Borrow::shared(PyRelay::of(self).borrow); }
  static RelayObject& object(PyObject* self) { return PyRelay::of(self); }
  template <typename Work>
  static PyObject* run(PyObject* self, Work&& work) {
    GuardedRelay& core = *PyRelay::of(self).core;
    return call_locked(core, core.relay, std::forward<Work>(work));
  }
  template <typename Work>
  static PyObject* run_sender_id(PyObject* self, Work&& work) {
    return std::forward<Work>(work)(PyRelay::of(self).core->relay);
  }
  static SideTx packed_tx(PyObject* self, PyObject* callable);
  static SideTx packet_tx(PyObject* self, PyObject* callable);
};

// The methods of each family, for the class's method table.
std::span<const PyMethodDef> relay_traffic_methods();
std::span<const PyMethodDef> relay_processing_methods();
std::span<const PyMethodDef> relay_identity_methods();
// The class's properties, ending with an empty entry.
PyGetSetDef* relay_properties();

}  // namespace vorl::python
