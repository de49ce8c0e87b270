// The Router's receive and transmit methods: what arrives on a link, or
// from the host itself, and what the host wants sent.
#include <span>

#include "python_api/conversions.h"
#include "python_api/face_call.h"
#include "python_api/node_calls.h"
#include "python_api/packet.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

// `data` must be a `bytes` object; converted in the method's body, so its
// TypeError names no argument.

// (data): `work(router, bytes)` under the wrapper lock.
template <typename Work>
PyObject* bytes_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Work work) {
  // The single name is the keyword a caller may use instead of passing the bytes by position.
  static constexpr const char* kNames[] = {"data"};
  return face_call<RouterFace>(self, args, kwargs, function, kNames, 1, [&](PyObject** argv) -> PyObject* {
    ByteView bytes;
    // A failed conversion returns null with the error already set, so bad input never reaches the
    // router and its lock is never taken.
    if (!to_bytes_view(argv[0], bytes)) return nullptr;
    // none_or_raise turns the core's result into None, or into a raised Python exception when the
    // core reports an error.
    return RouterFace::run(self, [&](Router& router) { return none_or_raise(work(router, bytes)); });
  });
}

// (packet): the `Packet` object's packet, lent for the call.
template <typename Work>
PyObject* packet_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Work work) {
  static constexpr const char* kNames[] = {"packet"};
  return face_call<RouterFace>(self, args, kwargs, function, kNames, 1, [&](PyObject** argv) -> PyObject* {
    const Packet* packet = nullptr;
    // Unlike bytes_call, this conversion names the `packet` parameter in its error. On success
    // `packet` points at the packet held by the caller's Packet object.
    if (!convert_argument(argv[0], kNames[0], to_packet, packet)) return nullptr;
    return RouterFace::run(self, [&](Router& router) { return none_or_raise(work(router, *packet)); });
  });
}

using Calls = NodeCalls<RouterFace>;

// --- receiving

PyObject* receive_packed(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The raw bytes go to the core unparsed, and its receive_packed does the decoding.
  return bytes_call(self, args, kwargs, "receive_packed",
                    [](Router& router, ByteView bytes) { return router.receive_packed(bytes); });
}

// The Packet form of receive_packed: the core gets the already decoded packet, lent for the call.
PyObject* receive_packet(PyObject* self, PyObject* args, PyObject* kwargs) {
  return packet_call(self, args, kwargs, "receive_packet",
                     [](Router& router, const Packet& packet) { return router.receive(packet); });
}

// Python passes `side_id` first, but the core's receive_packed_from_side takes the bytes first and
// the side second, so the lambda swaps them.
PyObject* receive_packed_from_side(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::side_bytes(
      self, args, kwargs, "receive_packed_from_side",
      [](Router& router, uint32_t side, ByteView bytes) { return router.receive_packed_from_side(bytes, side); });
}

// Same argument swap as for bytes: the packet first, then the side the packet arrived on.
PyObject* receive_packet_from_side(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::side_packet(
      self, args, kwargs, "receive_packet_from_side",
      [](Router& router, uint32_t side, const Packet& packet) { return router.receive_from_side(packet, side); });
}

// The queue forms call the core's `_queue` entry points with the same arguments as their immediate
// twins.
PyObject* receive_packed_queue(PyObject* self, PyObject* args, PyObject* kwargs) {
  return bytes_call(self, args, kwargs, "receive_packed_queue",
                    [](Router& router, ByteView bytes) { return router.receive_packed_queue(bytes); });
}

PyObject* receive_packet_queue(PyObject* self, PyObject* args, PyObject* kwargs) {
  return packet_call(self, args, kwargs, "receive_packet_queue",
                     [](Router& router, const Packet& packet) { return router.receive_queue(packet); });
}

PyObject* receive_packed_queue_from_side(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::side_bytes(
      self, args, kwargs, "receive_packed_queue_from_side",
      [](Router& router, uint32_t side, ByteView bytes) { return router.receive_packed_queue_from_side(bytes, side); });
}

// Side and queue combined: the side id comes first from Python and goes last to the core.
PyObject* receive_packet_queue_from_side(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Calls::side_packet(
      self, args, kwargs, "receive_packet_queue_from_side",
      [](Router& router, uint32_t side, const Packet& packet) { return router.receive_queue_from_side(packet, side); });
}

// --- transmitting: the core's transmit_message polls discovery first and
// queues while a side callback of this router runs

PyObject* transmit_message(PyObject* self, PyObject* args, PyObject* kwargs) {
  // `Packet(packet)` copy-constructs a new packet for the RouterItem, so the caller's Packet
  // object is left untouched. `false` is the only difference from transmit_message_queue, which
  // passes `true`.
  return packet_call(self, args, kwargs, "transmit_message", [](Router& router, const Packet& packet) {
    return router.transmit_message(RouterItem(Packet(packet)), false);
  });
}

PyObject* transmit_message_queue(PyObject* self, PyObject* args, PyObject* kwargs) {
  return packet_call(self, args, kwargs, "transmit_message_queue", [](Router& router, const Packet& packet) {
    return router.transmit_message(RouterItem(Packet(packet)), true);
  });
}

// The packed immediate send has its own core entry point. The queued packed send below instead
// goes through transmit_message with a byte item.
PyObject* transmit_packed_message(PyObject* self, PyObject* args, PyObject* kwargs) {
  return bytes_call(self, args, kwargs, "transmit_packed_message",
                    [](Router& router, ByteView bytes) { return router.transmit_packed_message(SharedBytes(bytes)); });
}

PyObject* transmit_packed_message_queue(PyObject* self, PyObject* args, PyObject* kwargs) {
  return bytes_call(self, args, kwargs, "transmit_packed_message_queue", [](Router& router, ByteView bytes) {
    // The bytes are wrapped in SharedBytes inside a RouterItem and handed to the same
    // transmit_message as Packet items, with the queue flag set.
    return router.transmit_message(RouterItem(SharedBytes(bytes)), true);
  });
}

// The docstring follows CPython's `name($self, params)\n--\n\n` form, which Python reads as the
// method's text signature for introspection.
#define VORL_METHOD(name, parameters) \
  { #name, with_keywords(name), METH_VARARGS | METH_KEYWORDS, #name "($self, " parameters ")\n--\n\n" }

// No null sentinel ends this table; its length travels in the span returned by
// router_traffic_methods.
PyMethodDef kMethods[] = {
    VORL_METHOD(transmit_message, "packet"),
    VORL_METHOD(transmit_message_queue, "packet"),
    VORL_METHOD(transmit_packed_message, "data"),
    VORL_METHOD(transmit_packed_message_queue, "data"),
    VORL_METHOD(receive_packed, "data"),
    VORL_METHOD(receive_packet, "packet"),
    VORL_METHOD(receive_packed_from_side, "side_id, data"),
    VORL_METHOD(receive_packed_queue, "data"),
    VORL_METHOD(receive_packet_queue, "packet"),
    VORL_METHOD(receive_packed_queue_from_side, "side_id, data"),
    VORL_METHOD(receive_packet_from_side, "side_id, packet"),
    VORL_METHOD(receive_packet_queue_from_side, "side_id, packet"),
};

#undef VORL_METHOD

}  // namespace

// The span views a static array, so it stays valid for the whole life of the program.
std::span<const PyMethodDef> router_traffic_methods() { return kMethods; }

}  // namespace vorl::python
