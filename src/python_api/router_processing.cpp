// The Router's processing methods: the ticks and queue loops a host drives
// the router with, forced announcements, and clearing the queues.
#include <span>

#include "python_api/conversions.h"
#include "python_api/face_call.h"
#include "python_api/node_calls.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

using Calls = NodeCalls<RouterFace>;

// The clearing methods do nothing on a poisoned router, without an error.
template <typename Clear>
PyObject* clear_call(PyObject* self, Clear clear) {
  // The no-argument form of face_call: there are no arguments to match or convert.
  return face_call<RouterFace>(self, [&]() -> PyObject* {
    GuardedRouter& core = *PyRouter::of(self).core;
    // A null result means an error is pending, either from the lock or from the clear.
    PyObject* done = RouterFace::run(self, [&](Router& router) {
      clear(router);
      Py_RETURN_NONE;
    });
    // Only a failure while the core is poisoned is turned into None; any other failure still
    // propagates. Clearing the pending error first is required before returning a value.
    if (done == nullptr && core.poisoned.load(std::memory_order_relaxed)) {
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    return done;
  });
}

// Each tick's result is dropped: only its failure counts.
Result<void> ticks_then_queues(Router& router, uint32_t timeout_ms) { return router.periodic(timeout_ms); }

PyObject* periodic(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "periodic", ticks_then_queues);
}

PyObject* process_all_queues_with_timeout(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "process_all_queues_with_timeout", ticks_then_queues);
}

// The unused second parameter is the null argument that METH_NOARGS passes.
PyObject* process_all_queues(PyObject* self, PyObject*) {
  return Calls::plain(self, [](Router& router) { return none_or_raise(router.process_all_queues()); });
}

PyObject* periodic_no_timesync(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "periodic_no_timesync",
                        [](Router& router, uint32_t timeout_ms) { return router.periodic_no_timesync(timeout_ms); });
}

PyObject* process_send_queue(PyObject* self, PyObject*) {
  // A timeout of 0 makes this the untimed form of process_tx_queue_with_timeout.
  return Calls::plain(self, [](Router& router) { return none_or_raise(router.process_tx_queue(0)); });
}

PyObject* process_tx_queue_with_timeout(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "process_tx_queue_with_timeout",
                        [](Router& router, uint32_t timeout_ms) { return router.process_tx_queue(timeout_ms); });
}

PyObject* process_received_queue(PyObject* self, PyObject*) {
  // A timeout of 0, as in process_send_queue, here for the receive queue.
  return Calls::plain(self, [](Router& router) { return none_or_raise(router.process_rx_queue(0)); });
}

PyObject* process_rx_queue_with_timeout(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "process_rx_queue_with_timeout",
                        [](Router& router, uint32_t timeout_ms) { return router.process_rx_queue(timeout_ms); });
}

PyObject* poll_timesync(PyObject* self, PyObject*) {
  // A successful poll returns its result to Python as a bool.
  return Calls::plain(self, [](Router& router) { return result_to_py(router.poll_timesync(), PyBool_FromLong); });
}

PyObject* clear_queues(PyObject* self, PyObject*) {
  return clear_call(self, [](Router& router) { router.clear_queues(); });
}

PyObject* clear_rx_queue(PyObject* self, PyObject*) {
  return clear_call(self, [](Router& router) { router.clear_rx_queue(); });
}

PyObject* clear_tx_queue(PyObject* self, PyObject*) {
  return clear_call(self, [](Router& router) { router.clear_tx_queue(); });
}

// The plain methods are registered directly with METH_NOARGS. The timed ones go through
// with_keywords so that timeout_ms can be passed by position or by keyword.
#define VORL_PLAIN(name) \
  { #name, name, METH_NOARGS, #name "($self)\n--\n\n" }
#define VORL_TIMED(name) \
  { #name, with_keywords(name), METH_VARARGS | METH_KEYWORDS, #name "($self, timeout_ms)\n--\n\n" }

// Like the other families' tables, this one has no closing empty entry; the span carries its
// length.
PyMethodDef kMethods[] = {
    VORL_PLAIN(poll_timesync),
    VORL_PLAIN(process_send_queue),
    VORL_PLAIN(process_received_queue),
    VORL_PLAIN(process_all_queues),
    VORL_PLAIN(clear_rx_queue),
    VORL_PLAIN(clear_tx_queue),
    VORL_PLAIN(clear_queues),
    VORL_TIMED(process_tx_queue_with_timeout),
    VORL_TIMED(process_rx_queue_with_timeout),
    VORL_TIMED(process_all_queues_with_timeout),
    VORL_TIMED(periodic),
    VORL_TIMED(periodic_no_timesync),
};

#undef VORL_PLAIN
#undef VORL_TIMED

}  // namespace

std::span<const PyMethodDef> router_processing_methods() { return kMethods; }

}  // namespace vorl::python
