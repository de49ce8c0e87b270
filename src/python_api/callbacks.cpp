/*
 * Turns Python callables into the callbacks the core calls, each taking a packet or raw bytes.
 * Every factory takes its own reference with `hold_callable` and captures it in a lambda, so all
 * copies of the callback share it. When the core calls the lambda, it takes the interpreter lock
 * and builds the argument, either a bytes copy or a packet wrapper. It then opens the optional
 * wrapper-lock window, calls the callable, and maps any exception to an Io error. The shared
 * reference is finally dropped under the interpreter lock by `ReleaseUnderLock`.
 */
#include "python_api/callbacks.h"

#include "python_api/packet.h"

namespace vorl::python {
namespace {

// The deleter of `HeldCallable`: the last copy may die on a thread without the interpreter lock,
// so the decrement takes it first; a null callable is tolerated by `Py_XDECREF`.
struct ReleaseUnderLock {
  void operator()(PyObject* callable) const {
    InterpreterLock lock;
    Py_XDECREF(callable);
  }
};

// Calls `callable(argument)`; the interpreter lock is held by the caller.
Result<void> call_with(PyObject* callable, PyRef argument, FixedText call_failure) {
  // `PyObject_CallOneArg` gives a new reference or null with the exception set, and `call_result`
  // turns that into the answer; `argument` keeps the object alive until the call returns.
  return call_result(callable, PyRef(PyObject_CallOneArg(callable, argument.get())), call_failure);
}

// `window`: the wrapper lock to let go while the callable runs, or null.
Result<void> call_with_bytes(PyObject* callable, ByteView bytes, FixedText call_failure,
                             WrapperLock* window = nullptr) {
  InterpreterLock lock;
  PyRef argument = new_bytes(bytes);
  // The window opens only after the argument exists. Locals die in reverse order, so the wrapper
  // lock is retaken before the interpreter lock is released.
  CallbackWindow open(window);
  return call_with(callable, std::move(argument), call_failure);
}

Result<void> call_with_packet(PyObject* callable, const Packet& packet, FixedText wrapper_failure,
                              FixedText call_failure, WrapperLock* window = nullptr) {
  InterpreterLock lock;
  PyRef wrapped = wrap_packet(packet);
  // When the wrapper cannot be made, its exception is cleared and the callable is never called;
  // the answer is Io with the wrapper text.
  if (!wrapped) {
    PyErr_Clear();
    return TelemetryError::io(wrapper_failure);
  }
  CallbackWindow open(window);
  return call_with(callable, std::move(wrapped), call_failure);
}

// A side's TX adaptors; the texts name the node kind.
PackedSideTx packed_side_tx(PyObject* callable, FixedText call_failure, WrapperLock* window) {
  // `window` is captured as a raw pointer, so the wrapper lock it names must outlive every copy of
  // this callback.
  return [held = hold_callable(callable), call_failure, window](const SharedBytes& frame) {
    return call_with_bytes(held.get(), frame.span(), call_failure, window);
  };
}

PacketSideTx packet_side_tx(PyObject* callable, FixedText wrapper_failure, FixedText call_failure,
                            WrapperLock* window) {
  return [held = hold_callable(callable), wrapper_failure, call_failure, window](const Packet& packet) {
    return call_with_packet(held.get(), packet, wrapper_failure, call_failure, window);
  };
}

}  // namespace

// Copies the viewed bytes into a new `bytes` object. An empty view gives an empty object.
PyRef new_bytes(ByteView bytes) {
  PyRef object(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
  if (!object) raise_internal_fault("python bytes for a callback could not be made");
  return object;
}

// A null result means the call raised. `PyErr_WriteUnraisable` reports that exception with
// `callable` as context and clears it. The result's reference, when there is one, is dropped on
// return.
Result<void> call_result(PyObject* callable, PyRef result, FixedText failure) {
  if (result) return {};
  PyErr_WriteUnraisable(callable);
  return TelemetryError::io(failure);
}

// The increment is done without taking the interpreter lock here, so the caller must hold it; the
// shared pointer then owns that one new reference.
HeldCallable hold_callable(PyObject* callable) {
  Py_XINCREF(callable);
  return HeldCallable(callable, ReleaseUnderLock{});
}

EndpointHandler::PacketFn packet_handler(PyObject* callable) {
  return [held = hold_callable(callable)](const Packet& packet) {
    return call_with_packet(held.get(), packet, "packet wrapper", "packet handler error");
  };
}

EndpointHandler::PackedFn packed_handler(PyObject* callable) {
  return [held = hold_callable(callable)](const SharedBytes& bytes) {
    return call_with_bytes(held.get(), bytes.span(), "packed handler error");
  };
}

NetworkVariableCallback network_variable_update_handler(PyObject* callable) {
  return [held = hold_callable(callable)](const Packet& packet) {
    // Both texts are the same, so the Io error does not tell a failed wrapper from a raised
    // callback.
    return call_with_packet(held.get(), packet, "network variable update callback",
                            "network variable update callback");
  };
}

PackedSideTx router_side_tx(PyObject* callable) {
  // Router adaptors pass no window: no wrapper lock is let go while the callable runs.
  return packed_side_tx(callable, "router side tx error", nullptr);
}

PacketSideTx router_packet_side_tx(PyObject* callable) {
  return packet_side_tx(callable, "router packet wrapper", "router packet tx error", nullptr);
}

PackedSideTx relay_side_tx(PyObject* callable, WrapperLock* lock) {
  return packed_side_tx(callable, "relay tx error", lock);
}

PacketSideTx relay_packet_side_tx(PyObject* callable, WrapperLock* lock) {
  return packet_side_tx(callable, "relay packet wrapper", "relay packet tx error", lock);
}

}  // namespace vorl::python
