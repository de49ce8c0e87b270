// The Router's peer-to-peer methods: callables bound to ports, messages and
// streams to peers named by address or hostname, and the address-book lookup.
#include <optional>
#include <span>

#include "p2p/p2p_frames.h"
#include "python_api/conversions.h"
#include "python_api/dict_fill.h"
#include "python_api/face_call.h"
#include "python_api/p2p_callbacks.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

using Kind = P2pStreamFrameKind;

// (port, callback): appends an adaptor of the callable to the port's list
// under the object's exclusive borrow, and keeps a second reference to the
// callable in the object for as long as the object lives.
template <typename Bind>
PyObject* bind_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Bind bind) {
  // The argument order here fixes the argv indices below, and the count 2 makes both arguments
  // required.
  static constexpr const char* kNames[] = {"port", "callback"};
  // The exclusive borrow (not the shared one RouterFace::borrow takes) is used because the call
  // grows p2p_callables on this object as well as changing the core.
  return face_call_exclusive<RouterFace>(self, args, kwargs, function, kNames, 2, [&](PyObject** argv) -> PyObject* {
    uint16_t port = 0;
    // The port is converted before the wrapper lock is taken, so a conversion error is raised
    // without the core being touched.
    if (!convert_argument(argv[0], kNames[0], to_u16, port)) return nullptr;
    return RouterFace::run(self, [&](Router& router) -> PyObject* {
      // Port 0 is refused here, so neither the core nor p2p_callables changes; the clearing
      // methods in port_call accept 0 instead.
      if (port == 0) return raise_telemetry_error(TelemetryError::bad_arg());
      // The bind has no result to check, so the callable's reference is kept right after it.
      bind(router, port, argv[1]);
      // Each bind pushes one more reference, even for a callable already bound. Nothing in this
      // file ever removes one, not even clear_p2p_port or clear_p2p_stream_port.
      PyRouter::of(self).p2p_callables.push_back(PyRef::borrow(argv[1]));
      Py_RETURN_NONE;
    });
  });
}

// The plain-port binding: the callable is wrapped by py_p2p_handler and given to the core's
// bind_p2p_port.
PyObject* bind_p2p_port(PyObject* self, PyObject* args, PyObject* kwargs) {
  return bind_call(self, args, kwargs, "bind_p2p_port", [](Router& router, uint16_t port, PyObject* callback) {
    router.bind_p2p_port(port, py_p2p_handler(callback));
  });
}

// The same as bind_p2p_port except that py_p2p_stream_handler wraps the callable and the core's
// stream-port list receives it.
PyObject* bind_p2p_stream_port(PyObject* self, PyObject* args, PyObject* kwargs) {
  return bind_call(self, args, kwargs, "bind_p2p_stream_port", [](Router& router, uint16_t port, PyObject* callback) {
    router.bind_p2p_stream_port(port, py_p2p_stream_handler(callback));
  });
}

// (port): `work(router, port)` under the wrapper lock; 0 is accepted.
template <typename Work>
PyObject* port_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Work work) {
  // One required argument, the port.
  static constexpr const char* kNames[] = {"port"};
  return face_call<RouterFace>(self, args, kwargs, function, kNames, 1, [&](PyObject** argv) -> PyObject* {
    uint16_t port = 0;
    if (!convert_argument(argv[0], kNames[0], to_u16, port)) return nullptr;
    return RouterFace::run(self, [&](Router& router) -> PyObject* {
      // The work returns nothing, so once the lock is held the result is always None.
      work(router, port);
      Py_RETURN_NONE;
    });
  });
}

// Only the core's binding is cleared; the references kept in p2p_callables by bind_call stay.
PyObject* clear_p2p_port(PyObject* self, PyObject* args, PyObject* kwargs) {
  return port_call(self, args, kwargs, "clear_p2p_port",
                   [](Router& router, uint16_t port) { router.clear_p2p_port(port); });
}

PyObject* clear_p2p_stream_port(PyObject* self, PyObject* args, PyObject* kwargs) {
  return port_call(self, args, kwargs, "clear_p2p_stream_port",
                   [](Router& router, uint16_t port) { router.clear_p2p_stream_port(port); });
}

// The address-book entry as a dict, keys in their fixed order.
PyObject* peer_dict(const PeerAddress& peer) {
  // The keys follow the order of the chained calls. release hands the finished dict's reference to
  // the caller.
  return DictFill()
      .text("hostname", peer.hostname.view())
      .number("address", peer.address)
      .number("requested_address", peer.requested_address)
      .number("birth_ms", peer.birth_ms)
      .number("owner_hash", peer.owner_hash)
      .finish()
      .release();
}

PyObject* resolve_hostname(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"hostname"};
  // Only a hostname missing from the address book gives None; an argument that is not text fails
  // in conversion with an error.
  return face_call<RouterFace>(self, args, kwargs, "resolve_hostname", kNames, 1, [&](PyObject** argv) -> PyObject* {
    std::string_view hostname;
    if (!convert_argument(argv[0], kNames[0], to_text, hostname)) return nullptr;
    return RouterFace::run(self, [&](Router& router) -> PyObject* {
      const std::optional<PeerAddress> peer = router.resolve_hostname(hostname);
      // A missing entry is not an error: the method returns None.
      if (!peer) Py_RETURN_NONE;
      return peer_dict(*peer);
    });
  });
}

// A peer named by address (u32) or hostname (str), as the first argument.
struct ByAddress {
  using Name = uint32_t;
  // The error name "address" is fixed here, so names[0] of the tables below is never read by
  // peer_ports.
  static bool convert(PyObject* object, Name& out) { return convert_argument(object, "address", to_u32, out); }
};
struct ByHostname {
  using Name = std::string_view;
  // As with ByAddress, the error name "hostname" is fixed here rather than taken from the table.
  static bool convert(PyObject* object, Name& out) { return convert_argument(object, "hostname", to_text, out); }
};

// These overloads are picked by the type of Peer::Name. For example, send_p2p<ByHostname> holds a
// std::string_view, so send_to resolves to the hostname overload.
Result<void> send_to(Router& router, uint32_t address, uint16_t dst, uint16_t src, ByteView payload) {
  return router.send_p2p_to_address(address, dst, src, payload);
}
Result<void> send_to(Router& router, std::string_view hostname, uint16_t dst, uint16_t src, ByteView payload) {
  return router.send_p2p_to_hostname(hostname, dst, src, payload);
}
// The open_to pair is chosen the same way and returns the core's new stream id.
Result<uint32_t> open_to(Router& router, uint32_t address, uint16_t dst, uint16_t src) {
  return router.open_p2p_stream_to_address(address, dst, src);
}
Result<uint32_t> open_to(Router& router, std::string_view hostname, uint16_t dst, uint16_t src) {
  return router.open_p2p_stream_to_hostname(hostname, dst, src);
}

// (peer, dst_port, src_port[, payload]) converted in signature order.
template <typename Peer>
bool peer_ports(PyObject** argv, const char* const* names, typename Peer::Name& peer, uint16_t& dst, uint16_t& src) {
  // The && chain stops at the first failed conversion and leaves its error pending. The order is
  // peer, dst, src, so a bad peer is reported before a bad port.
  return Peer::convert(argv[0], peer) && convert_argument(argv[1], names[1], to_u16, dst) &&
         convert_argument(argv[2], names[2], to_u16, src);
}

// The names array is taken by reference to exactly 4 entries, so the compiler rejects a table of
// the wrong length. All four arguments are required.
template <typename Peer>
PyObject* send_p2p(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                   const char* const (&names)[4]) {
  return face_call<RouterFace>(self, args, kwargs, function, names, 4, [&](PyObject** argv) -> PyObject* {
    typename Peer::Name peer{};
    uint16_t dst = 0;
    uint16_t src = 0;
    ByteView payload;
    // The payload is converted last, so with a bad port and a bad payload only the port error is
    // raised.
    if (!peer_ports<Peer>(argv, names, peer, dst, src) || !to_bytes_view(argv[3], payload)) return nullptr;
    // none_or_raise turns the core's Result<void> into None or a raised error.
    return RouterFace::run(self, [&](Router& router) { return none_or_raise(send_to(router, peer, dst, src, payload)); });
  });
}

// The same shape as send_p2p without the payload: three required arguments, checked at 3 entries
// by the array reference.
template <typename Peer>
PyObject* open_p2p_stream(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                          const char* const (&names)[3]) {
  return face_call<RouterFace>(self, args, kwargs, function, names, 3, [&](PyObject** argv) -> PyObject* {
    typename Peer::Name peer{};
    uint16_t dst = 0;
    uint16_t src = 0;
    if (!peer_ports<Peer>(argv, names, peer, dst, src)) return nullptr;
    return RouterFace::run(self, [&](Router& router) -> PyObject* {
      // A successful open returns the core's stream id as a Python int.
      return result_to_py(open_to(router, peer, dst, src), PyLong_FromUnsignedLong);
    });
  });
}

// These tables serve as both the keyword names and the port error names (indices 1 and 2). Their
// lengths must stay 4 and 3 to match the templates.
constexpr const char* kSendToAddress[] = {"address", "dst_port", "src_port", "payload"};
constexpr const char* kSendToHostname[] = {"hostname", "dst_port", "src_port", "payload"};
constexpr const char* kOpenToAddress[] = {"address", "dst_port", "src_port"};
constexpr const char* kOpenToHostname[] = {"hostname", "dst_port", "src_port"};

PyObject* send_p2p_to_address(PyObject* self, PyObject* args, PyObject* kwargs) {
  return send_p2p<ByAddress>(self, args, kwargs, "send_p2p_to_address", kSendToAddress);
}

PyObject* send_p2p_to_hostname(PyObject* self, PyObject* args, PyObject* kwargs) {
  return send_p2p<ByHostname>(self, args, kwargs, "send_p2p_to_hostname", kSendToHostname);
}

PyObject* open_p2p_stream_to_address(PyObject* self, PyObject* args, PyObject* kwargs) {
  return open_p2p_stream<ByAddress>(self, args, kwargs, "open_p2p_stream_to_address", kOpenToAddress);
}

PyObject* open_p2p_stream_to_hostname(PyObject* self, PyObject* args, PyObject* kwargs) {
  return open_p2p_stream<ByHostname>(self, args, kwargs, "open_p2p_stream_to_hostname", kOpenToHostname);
}

// Data is sent as a Kind::kData command on an already open stream, named by its id alone.
PyObject* send_p2p_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"stream_id", "payload"};
  return face_call<RouterFace>(self, args, kwargs, "send_p2p_stream", kNames, 2, [&](PyObject** argv) -> PyObject* {
    uint32_t stream_id = 0;
    ByteView payload;
    // The stream id is converted first, so a bad id is reported before a bad payload.
    if (!convert_argument(argv[0], kNames[0], to_u32, stream_id) || !to_bytes_view(argv[1], payload)) return nullptr;
    return RouterFace::run(
        self, [&](Router& router) { return none_or_raise(router.p2p_stream_command(stream_id, Kind::kData, payload)); });
  });
}

// (stream_id): a command without payload.
PyObject* stream_command(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, uint8_t kind) {
  // Shared by close and reset, which differ only in the kind passed to the core. Both send an
  // empty payload.
  static constexpr const char* kNames[] = {"stream_id"};
  return face_call<RouterFace>(self, args, kwargs, function, kNames, 1, [&](PyObject** argv) -> PyObject* {
    uint32_t stream_id = 0;
    if (!convert_argument(argv[0], kNames[0], to_u32, stream_id)) return nullptr;
    return RouterFace::run(self,
                           [&](Router& router) { return none_or_raise(router.p2p_stream_command(stream_id, kind, {})); });
  });
}

// Uses Kind::kClose.
PyObject* close_p2p_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  return stream_command(self, args, kwargs, "close_p2p_stream", Kind::kClose);
}

// Uses Kind::kReset; otherwise the same call as close_p2p_stream.
PyObject* reset_p2p_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  return stream_command(self, args, kwargs, "reset_p2p_stream", Kind::kReset);
}

// The docstring takes the "name($self, ...)\n--\n\n" form, which CPython reads as the method's
// text signature, so the parameters string must list the real keyword names.
#define VORL_METHOD(name, parameters) \
  { #name, with_keywords(name), METH_VARARGS | METH_KEYWORDS, #name "($self, " parameters ")\n--\n\n" }

// This table has no closing empty entry: the span returned below carries its length.
PyMethodDef kMethods[] = {
    VORL_METHOD(bind_p2p_port, "port, callback"),
    VORL_METHOD(clear_p2p_port, "port"),
    VORL_METHOD(bind_p2p_stream_port, "port, callback"),
    VORL_METHOD(clear_p2p_stream_port, "port"),
    VORL_METHOD(resolve_hostname, "hostname"),
    VORL_METHOD(send_p2p_to_address, "address, dst_port, src_port, payload"),
    VORL_METHOD(send_p2p_to_hostname, "hostname, dst_port, src_port, payload"),
    VORL_METHOD(open_p2p_stream_to_address, "address, dst_port, src_port"),
    VORL_METHOD(open_p2p_stream_to_hostname, "hostname, dst_port, src_port"),
    VORL_METHOD(send_p2p_stream, "stream_id, payload"),
    VORL_METHOD(close_p2p_stream, "stream_id"),
    VORL_METHOD(reset_p2p_stream, "stream_id"),
};

#undef VORL_METHOD

}  // namespace

std::span<const PyMethodDef> router_p2p_methods() { return kMethods; }

}  // namespace vorl::python
