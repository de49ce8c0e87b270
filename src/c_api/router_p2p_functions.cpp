// Routers: peer-to-peer messages and streams, and the host's port callbacks.
#include <optional>
#include <string_view>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_functions.h"
#include "c_api/node_handles.h"
#include "c_api/router_callbacks.h"
#include "p2p/p2p_frames.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

// A stream opened by `open(router)`; its id is stored only on success.
template <typename Open>
int32_t open_stream(RouterHandle* handle, uint32_t* stream_id, Open&& open) {
  // stream_id is checked inside with_node, so a bad handle is reported ahead of a null stream_id.
  return with_node(handle, [&](Router& router) -> int32_t {
    if (stream_id == nullptr) return kBadArg;
    // On failure stream_id is left unchanged.
    Result<uint32_t> opened = open(router);
    if (!opened) return status_of(opened);
    *stream_id = *opened;
    return kOk;
  });
}

// with_bytes vets the handle and the payload pair; kind picks the frame type that the Router sends
// on the stream.
int32_t stream_command(RouterHandle* handle, uint32_t stream_id, uint8_t kind, const uint8_t* payload, size_t len) {
  return with_bytes(handle, payload, len,
                    [&](Router& router, ByteView bytes) { return router.p2p_stream_command(stream_id, kind, bytes); });
}

}  // namespace
}  // namespace vorl::capi

using vorl::ByteView;
using vorl::P2pStreamFrameKind;
using vorl::Router;
using vorl::capi::input_bytes;
using vorl::capi::input_text;
using vorl::capi::kBadArg;
using vorl::capi::kOk;
using vorl::capi::open_stream;
using vorl::capi::status_of;
using vorl::capi::stream_command;
using vorl::capi::with_bytes;
using vorl::capi::with_node;

extern "C" {

// Port 0 and a null handler are refused; binding reports nothing, so success is kOk.
int32_t vorl_router_bind_p2p_port(RouterHandle* router, uint16_t port, P2pHandlerFn handler, void* user) {
  return with_node(router, [&](Router& r) -> int32_t {
    if (port == 0 || handler == nullptr) return kBadArg;
    r.bind_p2p_port(port, vorl::capi::p2p_handler(handler, user));
    return kOk;
  });
}

int32_t vorl_router_bind_p2p_stream_port(RouterHandle* router, uint16_t port, P2pStreamHandlerFn handler, void* user) {
  return with_node(router, [&](Router& r) -> int32_t {
    if (port == 0 || handler == nullptr) return kBadArg;
    r.bind_p2p_stream_port(port, vorl::capi::p2p_stream_handler(handler, user));
    return kOk;
  });
}

// The port is passed on without checks, and any valid handle gives kOk.
int32_t vorl_router_clear_p2p_port(RouterHandle* router, uint16_t port) {
  return with_node(router, [&](Router& r) -> int32_t {
    r.clear_p2p_port(port);
    return kOk;
  });
}

int32_t vorl_router_clear_p2p_stream_port(RouterHandle* router, uint16_t port) {
  return with_node(router, [&](Router& r) -> int32_t {
    r.clear_p2p_stream_port(port);
    return kOk;
  });
}

int32_t vorl_router_send_p2p_to_address(RouterHandle* router, uint32_t address, uint16_t dst_port, uint16_t src_port,
                                        const uint8_t* payload, size_t len) {
  return with_bytes(router, payload, len, [&](Router& r, ByteView bytes) {
    return r.send_p2p_to_address(address, dst_port, src_port, bytes);
  });
}

int32_t vorl_router_send_p2p_to_hostname(RouterHandle* router, const char* hostname, size_t hostname_len,
                                         uint16_t dst_port, uint16_t src_port, const uint8_t* payload, size_t len) {
  return with_node(router, [&](Router& r) -> int32_t {
    // The hostname is vetted first and its own status returned, then the payload pair.
    const vorl::capi::TextInput name = input_text(hostname, hostname_len, kBadArg);
    if (name.status != kOk) return name.status;
    const std::optional<ByteView> bytes = input_bytes(payload, len);
    if (!bytes) return kBadArg;
    return status_of(r.send_p2p_to_hostname(name.text, dst_port, src_port, *bytes));
  });
}

int32_t vorl_router_open_p2p_stream_to_address(RouterHandle* router, uint32_t address, uint16_t dst_port,
                                               uint16_t src_port, uint32_t* stream_id) {
  return open_stream(router, stream_id,
                     [&](Router& r) { return r.open_p2p_stream_to_address(address, dst_port, src_port); });
}

int32_t vorl_router_open_p2p_stream_to_hostname(RouterHandle* router, const char* hostname, size_t hostname_len,
                                                uint16_t dst_port, uint16_t src_port, uint32_t* stream_id) {
  // The hostname is vetted before the handle, but its failure is reported only inside open, so a
  // bad handle and then a null stream_id are reported ahead of a bad hostname.
  const vorl::capi::TextInput name = input_text(hostname, hostname_len, kBadArg);
  return open_stream(router, stream_id, [&](Router& r) -> vorl::Result<uint32_t> {
    if (name.status != kOk) return vorl::TelemetryError::bad_arg();
    return r.open_p2p_stream_to_hostname(name.text, dst_port, src_port);
  });
}

int32_t vorl_router_send_p2p_stream(RouterHandle* router, uint32_t stream_id, const uint8_t* payload, size_t len) {
  // Only data frames carry a payload.
  return stream_command(router, stream_id, P2pStreamFrameKind::kData, payload, len);
}

int32_t vorl_router_close_p2p_stream(RouterHandle* router, uint32_t stream_id) {
  // Close and reset pass an empty payload.
  return stream_command(router, stream_id, P2pStreamFrameKind::kClose, nullptr, 0);
}

int32_t vorl_router_reset_p2p_stream(RouterHandle* router, uint32_t stream_id) {
  return stream_command(router, stream_id, P2pStreamFrameKind::kReset, nullptr, 0);
}

}  // extern "C"
