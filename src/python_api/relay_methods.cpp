// The Relay's methods beyond its sides and routes: receiving from a side,
// processing its queues, and its sender id. A relay only queues what it
// receives; its processing calls forward it.
#include "python_api/callbacks.h"
#include "python_api/identity_members.h"
#include "python_api/node_calls.h"
#include "python_api/relay_object.h"

namespace vorl::python {

// The adaptors hold the relay's wrapper lock by address: the relay owns the
// sides, so the lock outlives every call of theirs.
SideTx RelayFace::packed_tx(PyObject* self, PyObject* callable) {
  // Side transmit through packed_tx hands the callable packed bytes; packet_tx below hands it a
  // Packet object instead.
  return std::make_shared<const PackedSideTx>(relay_side_tx(callable, PyRelay::of(self).core.get()));
}

SideTx RelayFace::packet_tx(PyObject* self, PyObject* callable) {
  return std::make_shared<const PacketSideTx>(relay_packet_side_tx(callable, PyRelay::of(self).core.get()));
}

namespace {

using Calls = NodeCalls<RelayFace>;
using Identity = IdentityMembers<RelayFace>;

// --- receiving

PyObject* rx_packed_from_side(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Calls::side_bytes does the argument handling for `rx_packed_from_side` and runs this lambda on
  // the core relay.
  return Calls::side_bytes(self, args, kwargs, "rx_packed_from_side", [](Relay& relay, uint32_t side, ByteView bytes) {
    return relay.rx_packed_from_side(side, bytes);
  });
}

// The core queues its own copy of the packet.
PyObject* rx_packet_from_side(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::side_packet(
      self, args, kwargs, "rx_packet_from_side",
      [](Relay& relay, uint32_t side, const Packet& packet) { return relay.rx_packet_from_side(side, packet); });
}

// --- processing; a call made while one of the relay's side callables runs
// serves no TX work (the core returns at once).

PyObject* periodic(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "periodic",
                        [](Relay& relay, uint32_t timeout_ms) { return relay.periodic(timeout_ms); });
}

// These are named functions rather than lambdas so that each one serves both the timeout method
// and the no-argument method.
Result<void> all_queues(Relay& relay, uint32_t timeout_ms) { return relay.process_all_queues(timeout_ms); }
Result<void> rx_queue(Relay& relay, uint32_t timeout_ms) { return relay.process_rx_queue(timeout_ms); }
Result<void> tx_queue(Relay& relay, uint32_t timeout_ms) { return relay.process_tx_queue(timeout_ms); }

PyObject* process_all_queues_with_timeout(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "process_all_queues_with_timeout", all_queues);
}

PyObject* process_all_queues(PyObject* self, PyObject*) {
  // The plain form is the timeout form called with 0 as timeout_ms.
  return Calls::plain(self, [](Relay& relay) { return none_or_raise(all_queues(relay, 0)); });
}

PyObject* process_rx_queue_with_timeout(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "process_rx_queue_with_timeout", rx_queue);
}

PyObject* process_rx_queue(PyObject* self, PyObject*) {
  return Calls::plain(self, [](Relay& relay) { return none_or_raise(rx_queue(relay, 0)); });
}

PyObject* process_tx_queue_with_timeout(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::timeout(self, args, kwargs, "process_tx_queue_with_timeout", tx_queue);
}

PyObject* process_tx_queue(PyObject* self, PyObject*) {
  return Calls::plain(self, [](Relay& relay) { return none_or_raise(tx_queue(relay, 0)); });
}

// The clear members return nothing, so each is wrapped in a call that returns None. The member
// pointer is a template argument so the result fits METH_NOARGS.
template <void (Relay::*Clear)()>
PyObject* clear_call(PyObject* self, PyObject*) {
  return Calls::plain(self, [](Relay& relay) {
    (relay.*Clear)();
    Py_RETURN_NONE;
  });
}

// Each macro makes one method entry whose docstring is only the text signature line.
#define VORL_PLAIN(name) \
  { #name, name, METH_NOARGS, #name "($self)\n--\n\n" }
#define VORL_CLEAR(name) \
  { #name, clear_call<&Relay::name>, METH_NOARGS, #name "($self)\n--\n\n" }
// METH_VARARGS | METH_KEYWORDS functions take kwargs as a third argument, so they go through
// with_keywords to fit the entry's function field.
#define VORL_KEYWORDS(name, parameters) \
  { #name, with_keywords(name), METH_VARARGS | METH_KEYWORDS, #name "($self, " parameters ")\n--\n\n" }

// These tables have no empty end entry, because they go as spans to join_method_tables, which adds
// the single ending entry.
PyMethodDef kTrafficMethods[] = {
    VORL_KEYWORDS(rx_packed_from_side, "side_id, data"),
    VORL_KEYWORDS(rx_packet_from_side, "side_id, packet"),
};

PyMethodDef kProcessingMethods[] = {
    VORL_PLAIN(process_rx_queue),
    VORL_PLAIN(process_tx_queue),
    VORL_PLAIN(process_all_queues),
    VORL_CLEAR(clear_rx_queue),
    VORL_CLEAR(clear_tx_queue),
    VORL_CLEAR(clear_queues),
    VORL_KEYWORDS(process_rx_queue_with_timeout, "timeout_ms"),
    VORL_KEYWORDS(process_tx_queue_with_timeout, "timeout_ms"),
    VORL_KEYWORDS(process_all_queues_with_timeout, "timeout_ms"),
    VORL_KEYWORDS(periodic, "timeout_ms"),
};

#undef VORL_PLAIN
#undef VORL_CLEAR
#undef VORL_KEYWORDS

PyMethodDef kIdentityMethods[] = {
    {"set_sender_id", with_keywords(Identity::set_sender_id), METH_VARARGS | METH_KEYWORDS, Identity::kSetSenderIdDoc},
};

// The property table ends with its own empty entry because it is handed to the class as it is.
// sender_id has no setter here; it is changed through set_sender_id.
PyGetSetDef kProperties[] = {
    {"sender_id", Identity::sender_id, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Spans let the tables stay in this file's unnamed namespace while relay.cpp joins them.
std::span<const PyMethodDef> relay_traffic_methods() { return kTrafficMethods; }
std::span<const PyMethodDef> relay_processing_methods() { return kProcessingMethods; }
std::span<const PyMethodDef> relay_identity_methods() { return kIdentityMethods; }
PyGetSetDef* relay_properties() { return kProperties; }

}  // namespace vorl::python
