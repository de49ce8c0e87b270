#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "node/side.h"
#include "python_api/node_object.h"
#include "python_api/py_ref.h"
#include "relay/relay.h"

namespace vorl::python {

// What one Python `Relay` object holds besides its header. The core relay
// locks its own state, so unlike a router there is no wrapper lock: a side
// TX callable may call its own relay back.
struct RelayObject {
  std::vector<PyRef> tx;  // by side id; empty where no side of ours has the id
  std::shared_ptr<Relay> core;
  PyRef now_ms;         // the clock's callable, or empty
  intptr_t borrow = 0;  // 0 free, > 0 shared borrows, -1 borrowed exclusively
};

using PyRelay = PyNode<RelayObject>;

// How a Relay method reaches its core: a shared borrow of the object, then
// the core call itself (see face_call.h).
struct RelayFace {
  static std::optional<Borrow> borrow(PyObject* self) { return Borrow::shared(PyRelay::of(self).borrow); }
  static RelayObject& object(PyObject* self) { return PyRelay::of(self); }
  template <typename Work>
  static PyObject* run(PyObject* self, Work&& work) {
    return std::forward<Work>(work)(*PyRelay::of(self).core);
  }
  static SideTx packed_tx(PyObject* callable);
  static SideTx packet_tx(PyObject* callable);
};

// The methods of each family, for the class's method table.
std::span<const PyMethodDef> relay_traffic_methods();
std::span<const PyMethodDef> relay_processing_methods();
std::span<const PyMethodDef> relay_identity_methods();
// The class's properties, ending with an empty entry.
PyGetSetDef* relay_properties();

}  // namespace vorl::python
