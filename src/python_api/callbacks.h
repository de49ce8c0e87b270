#pragma once

#include <memory>

#include "config/result.h"
#include "netvar/network_variables.h"
#include "packet/packet.h"
#include "python_api/py_ref.h"
#include "python_api/wrapper_lock.h"
#include "router/router_config.h"
#include "node/side.h"

namespace vorl::python {

// Holds the interpreter lock for the calling thread while it lives: nothing
// to do when the thread holds it already (every core operation of a Python
// object runs inside a Python call), else the thread's state is ensured.
class InterpreterLock {
 public:
  InterpreterLock() : ensured_(!PyGILState_Check()) {
    if (ensured_) state_ = PyGILState_Ensure();
  }
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;
  ~InterpreterLock() {
    if (ensured_) PyGILState_Release(state_);
  }

 private:
  bool ensured_;
  PyGILState_STATE state_{};
};

// A reference to a Python callable that the core keeps inside a callback.
// Copies share it (the core copies its callbacks without the interpreter
// lock); the last copy releases it under the lock.
using HeldCallable = std::shared_ptr<PyObject>;
HeldCallable hold_callable(PyObject* callable);

// A callback's bytes argument; failing to make it is an internal fault.
PyRef new_bytes(ByteView bytes);

// What a callback answers for `result`, the result of calling `callable`:
// success, or (the call raised) the exception reported as unraisable and
// cleared and Io with `failure`. The interpreter lock is held by the caller.
Result<void> call_result(PyObject* callable, PyRef result, FixedText failure);

// The adaptors the core calls. Each calls its callable with one new argument
// and answers success, or Io with the fixed text of its kind: the wrapper
// text when the argument could not be made, the call text when the call
// raised. The callable's exception is reported as unraisable and cleared, so
// the core may call Python again at once.
EndpointHandler::PacketFn packet_handler(PyObject* callable);
EndpointHandler::PackedFn packed_handler(PyObject* callable);
NetworkVariableCallback network_variable_update_handler(PyObject* callable);
PackedSideTx router_side_tx(PyObject* callable);
PacketSideTx router_packet_side_tx(PyObject* callable);
// A relay calls its side TX holding none of its own locks: its adaptors let
// the relay's wrapper `lock` (if given) go while the callable runs, so that
// the callable may call the relay, or a node that calls the relay.
PackedSideTx relay_side_tx(PyObject* callable, WrapperLock* lock = nullptr);
PacketSideTx relay_packet_side_tx(PyObject* callable, WrapperLock* lock = nullptr);

}  // namespace vorl::python
