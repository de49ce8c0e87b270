// Routers: peer-to-peer messages and streams, and the host's port callbacks.
#include <optional>
#include <string_view>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_handles.h"
#include "p2p/p2p_frames.h"
#include "p2p/p2p_handlers.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

Result<void> port_outcome(int status, FixedText failure) {
  if (status == 0) return {};
  return TelemetryError::io(failure);
}

P2pHandler p2p_handler(P2pHandlerFn fn, void* user) {
  return [fn, user](const P2pMessageInfo& info, ByteView payload) {
    const std::string_view hostname = info.source_hostname.view();
    const P2pMessageView view{.source_hostname = hostname.data(),
                              .source_hostname_len = hostname.size(),
                              .source_address = info.source_address,
                              .source_port = info.source_port,
                              .destination_port = info.destination_port,
                              .payload = payload.data(),
                              .payload_len = payload.size()};
    return port_outcome(fn(&view, user), "p2p handler error");
  };
}

P2pStreamHandler p2p_stream_handler(P2pStreamHandlerFn fn, void* user) {
  return [fn, user](const P2pStreamInfo& info, ByteView payload) {
    const std::string_view hostname = info.peer_hostname.view();
    // The host numbers the kinds from 1.
    const P2pStreamEventView view{.kind = static_cast<uint8_t>(static_cast<uint8_t>(info.kind) + 1),
                                  .stream_id = info.stream_id,
                                  .peer_stream_id = info.peer_stream_id,
                                  .sequence = info.sequence,
                                  .peer_hostname = hostname.data(),
                                  .peer_hostname_len = hostname.size(),
                                  .peer_address = info.peer_address,
                                  .local_port = info.local_port,
                                  .peer_port = info.peer_port,
                                  .payload = payload.data(),
                                  .payload_len = payload.size()};
    return port_outcome(fn(&view, user), "p2p stream handler error");
  };
}

// The host's payload, then `body(router, payload)`: -10 for null with a length.
template <typename Body>
int32_t with_payload(RouterHandle handle, const uint8_t* payload, size_t len, Body&& body) {
  return with_node(handle, [&](Router& router) -> int32_t {
    const std::optional<ByteView> bytes = input_bytes(payload, len);
    if (!bytes) return kBadArg;
    return status_of(body(router, *bytes));
  });
}

// A stream opened by `open(router)`; its id is stored only on success.
template <typename Open>
int32_t open_stream(RouterHandle handle, uint32_t* stream_id, Open&& open) {
  return with_node(handle, [&](Router& router) -> int32_t {
    if (stream_id == nullptr) return kBadArg;
    Result<uint32_t> opened = open(router);
    if (!opened) return status_of(opened);
    *stream_id = *opened;
    return kOk;
  });
}

int32_t stream_command(RouterHandle handle, uint32_t stream_id, uint8_t kind, const uint8_t* payload, size_t len) {
  return with_payload(handle, payload, len,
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
using vorl::capi::with_node;
using vorl::capi::with_payload;

extern "C" {

int32_t vorl_router_bind_p2p_port(RouterHandle router, uint16_t port, P2pHandlerFn handler, void* user) {
  return with_node(router, [&](Router& r) -> int32_t {
    if (port == 0 || handler == nullptr) return kBadArg;
    r.bind_p2p_port(port, vorl::capi::p2p_handler(handler, user));
    return kOk;
  });
}

int32_t vorl_router_bind_p2p_stream_port(RouterHandle router, uint16_t port, P2pStreamHandlerFn handler, void* user) {
  return with_node(router, [&](Router& r) -> int32_t {
    if (port == 0 || handler == nullptr) return kBadArg;
    r.bind_p2p_stream_port(port, vorl::capi::p2p_stream_handler(handler, user));
    return kOk;
  });
}

int32_t vorl_router_clear_p2p_port(RouterHandle router, uint16_t port) {
  return with_node(router, [&](Router& r) -> int32_t {
    r.clear_p2p_port(port);
    return kOk;
  });
}

int32_t vorl_router_clear_p2p_stream_port(RouterHandle router, uint16_t port) {
  return with_node(router, [&](Router& r) -> int32_t {
    r.clear_p2p_stream_port(port);
    return kOk;
  });
}

int32_t vorl_router_send_p2p_to_address(RouterHandle router, uint32_t address, uint16_t dst_port, uint16_t src_port,
                                        const uint8_t* payload, size_t len) {
  return with_payload(router, payload, len, [&](Router& r, ByteView bytes) {
    return r.send_p2p_to_address(address, dst_port, src_port, bytes);
  });
}

int32_t vorl_router_send_p2p_to_hostname(RouterHandle router, const char* hostname, size_t hostname_len,
                                         uint16_t dst_port, uint16_t src_port, const uint8_t* payload, size_t len) {
  return with_node(router, [&](Router& r) -> int32_t {
    const vorl::capi::TextInput name = input_text(hostname, hostname_len, kBadArg);
    if (name.status != kOk) return name.status;
    const std::optional<ByteView> bytes = input_bytes(payload, len);
    if (!bytes) return kBadArg;
    return status_of(r.send_p2p_to_hostname(name.text, dst_port, src_port, *bytes));
  });
}

int32_t vorl_router_open_p2p_stream_to_address(RouterHandle router, uint32_t address, uint16_t dst_port,
                                               uint16_t src_port, uint32_t* stream_id) {
  return open_stream(router, stream_id,
                     [&](Router& r) { return r.open_p2p_stream_to_address(address, dst_port, src_port); });
}

int32_t vorl_router_open_p2p_stream_to_hostname(RouterHandle router, const char* hostname, size_t hostname_len,
                                                uint16_t dst_port, uint16_t src_port, uint32_t* stream_id) {
  const vorl::capi::TextInput name = input_text(hostname, hostname_len, kBadArg);
  return open_stream(router, stream_id, [&](Router& r) -> vorl::Result<uint32_t> {
    if (name.status != kOk) return vorl::TelemetryError::bad_arg();
    return r.open_p2p_stream_to_hostname(name.text, dst_port, src_port);
  });
}

int32_t vorl_router_send_p2p_stream(RouterHandle router, uint32_t stream_id, const uint8_t* payload, size_t len) {
  return stream_command(router, stream_id, P2pStreamFrameKind::kData, payload, len);
}

int32_t vorl_router_close_p2p_stream(RouterHandle router, uint32_t stream_id) {
  return stream_command(router, stream_id, P2pStreamFrameKind::kClose, nullptr, 0);
}

int32_t vorl_router_reset_p2p_stream(RouterHandle router, uint32_t stream_id) {
  return stream_command(router, stream_id, P2pStreamFrameKind::kReset, nullptr, 0);
}

}  // extern "C"
