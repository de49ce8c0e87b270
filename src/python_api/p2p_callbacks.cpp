/*
 * Turns Python callables into the core's P2P handlers. Each returned closure takes the interpreter
 * lock, builds a metadata dict with DictFill, and passes the dict and the payload as bytes to
 * call_with_dict. That function maps a dict that could not be built, or a call that fails, to an
 * Io error carrying the given text.
 */
#include "python_api/p2p_callbacks.h"

#include <string_view>

#include "python_api/callbacks.h"
#include "python_api/dict_fill.h"
#include "python_api/errors.h"

namespace vorl::python {
namespace {

// Calls `callable(dict, payload)`; the interpreter lock is held by the caller.
Result<void> call_with_dict(PyObject* callable, PyRef dict, ByteView payload, FixedText dict_failure,
                            FixedText call_failure) {
  // A null dict means DictFill could not build it. The pending Python exception is cleared so it
  // does not spill into the next interpreter call, and the failure becomes the core's Io error
  // instead.
  if (!dict) {
    PyErr_Clear();
    return TelemetryError::io(dict_failure);
  }
  PyRef bytes = new_bytes(payload);
  // call_result maps the call's returned reference to the handler's result, using call_failure as
  // the error text when the call gave nothing back.
  return call_result(callable, PyRef(PyObject_CallFunctionObjArgs(callable, dict.get(), bytes.get(), nullptr)),
                     call_failure);
}

}  // namespace

P2pHandler py_p2p_handler(PyObject* callable) {
  // The closure holds its own reference to the callable through hold_callable, so the callable
  // lives as long as the handler does.
  return [held = hold_callable(callable)](const P2pMessageInfo& info, ByteView payload) {
    // Taken before any Python object is made or called, and held until the closure returns, as
    // call_with_dict requires.
    InterpreterLock lock;
    DictFill meta;
    meta.text("source_hostname", info.source_hostname.view())
        .number("source_address", info.source_address)
        .number("source_port", info.source_port)
        .number("destination_port", info.destination_port);
    return call_with_dict(held.get(), meta.finish(), payload, "p2p metadata", "p2p handler error");
  };
}

P2pStreamHandler py_p2p_stream_handler(PyObject* callable) {
  return [held = hold_callable(callable)](const P2pStreamInfo& info, ByteView payload) {
    InterpreterLock lock;
    DictFill event;
    // The event kind goes into the dict as its name text, not as its number.
    event.text("kind", p2p_stream_event_name(info.kind))
        .number("stream_id", info.stream_id)
        .number("peer_stream_id", info.peer_stream_id)
        .number("sequence", info.sequence)
        .text("peer_hostname", info.peer_hostname.view())
        .number("peer_address", info.peer_address)
        .number("local_port", info.local_port)
        .number("peer_port", info.peer_port);
    return call_with_dict(held.get(), event.finish(), payload, "p2p stream metadata", "p2p stream handler error");
  };
}

}  // namespace vorl::python
