// Routers: network variables, their values going in and out as packed
// envelopes, and the host's update callbacks.
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_handles.h"
#include "c_api/router_callbacks.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl::capi {
namespace {

// The SizeMismatch status is the code for a destination too short for the whole envelope.
constexpr int32_t kDestinationTooSmall = status_of(ErrorKind::SizeMismatch);

// The caller's envelope as a valid packet, then `body(router, packet)`. Null
// bytes are refused whatever the length: an empty envelope is no value.
template <typename Body>
int32_t with_value(RouterHandle* handle, const uint8_t* bytes, size_t len, Body&& body) {
  // The order is handle, then the byte pair, then decoding, then validation; the first failure is
  // returned as its status and body runs only on a valid packet.
  return with_node(handle, [&](Router& router) -> int32_t {
    const std::optional<ByteView> envelope = input_bytes(bytes, len);
    // The explicit null test refuses null even when len is 0, a pair input_bytes alone might
    // accept.
    if (bytes == nullptr || !envelope) return kBadArg;
    Result<Packet> packet = unpack_packet(*envelope);
    if (!packet) return status_of(packet);
    if (Result<void> valid = packet->validate(); !valid) return status_of(valid);
    // The body's Result becomes the call's status, so set and seed failures reach the caller
    // unchanged.
    return status_of(body(router, *packet));
  });
}

// The value's envelope, byte-out: its length, 0 for no value, -4 when `dst`
// cannot hold all of it (nothing written); without `copy`, the length alone.
int32_t value_out(const Result<std::optional<Packet>>& value, uint8_t* dst, size_t dst_len, bool copy) {
  // An error is reported first; absence then gives 0, before anything is packed.
  if (!value) return status_of(value);
  if (!value->has_value()) return 0;
  if (!copy) {
    // The length-only path asks for the packed size without building the envelope.
    const Result<uint64_t> length = checked_packed_len(**value);
    if (!length) return status_of(length);
    return count_result(*length);
  }
  const Result<SharedBytes> packed = pack_packet(**value);
  if (!packed) return status_of(packed);
  // A negative result from count_result is returned before any copy, even when dst is large
  // enough.
  const int32_t length = count_result(packed->size());
  if (length < 0) return length;
  // The size check comes before bytes_out, so a short destination is left untouched.
  if (dst_len < packed->size()) return kDestinationTooSmall;
  return bytes_out(ByteView(packed->data(), packed->size()), dst, dst_len);
}

// 0 passes no bound; any other value, such as 500, is passed on as the bound in milliseconds.
std::optional<uint64_t> age_bound(uint32_t stale_after_ms) {
  return stale_after_ms == 0 ? std::nullopt : std::optional<uint64_t>(stale_after_ms);
}

}  // namespace
}  // namespace vorl::capi

using vorl::Packet;
using vorl::Router;
using vorl::capi::age_bound;
using vorl::capi::kBadArg;
using vorl::capi::status_of;
using vorl::capi::value_out;
using vorl::capi::with_node;
using vorl::capi::with_value;

extern "C" {

// Any nonzero flag byte counts as true.
int32_t vorl_router_enable_network_variable(RouterHandle* router, uint32_t ty, uint8_t can_read, uint8_t can_write) {
  return with_node(router, [&](Router& node) {
    return status_of(node.enable_network_variable(ty, can_read != 0, can_write != 0));
  });
}

// A managed variable is a network variable that is both readable and writable.
int32_t vorl_router_enable_managed_variable(RouterHandle* router, uint32_t ty) {
  return vorl_router_enable_network_variable(router, ty, 1, 1);
}

// The function returns nothing, so a bad handle's status is dropped.
void vorl_router_disable_managed_variable(RouterHandle* router, uint32_t ty) {
  (void)with_node(router, [&](Router& node) {
    node.disable_network_variable(ty);
    return vorl::capi::kOk;
  });
}

// A null function is refused; update_callback pairs fn with the caller's user pointer.
int32_t vorl_router_on_network_variable_update(RouterHandle* router, uint32_t ty, NetworkVariableUpdateFn fn,
                                               void* user) {
  return with_node(router, [&](Router& node) -> int32_t {
    if (fn == nullptr) return kBadArg;
    return status_of(node.on_network_variable_update(ty, vorl::capi::update_callback(fn, user)));
  });
}

// Set and seed differ only in which Router member receives the validated packet.
int32_t vorl_router_set_network_variable_packed(RouterHandle* router, const uint8_t* bytes, size_t len) {
  return with_value(router, bytes, len,
                    [](Router& node, const Packet& value) { return node.set_network_variable(value); });
}

int32_t vorl_router_seed_managed_variable_packed(RouterHandle* router, const uint8_t* bytes, size_t len) {
  return with_value(router, bytes, len,
                    [](Router& node, const Packet& value) { return node.seed_network_variable(value); });
}

// dst must be non-null even when dst_len is 0; use the _len form to ask only for the size.
int32_t vorl_router_get_network_variable_packed(RouterHandle* router, uint32_t ty, uint32_t stale_after_ms,
                                                uint8_t* dst, size_t dst_len) {
  return with_node(router, [&](Router& node) -> int32_t {
    if (dst == nullptr) return kBadArg;
    return value_out(node.get_network_variable(ty, age_bound(stale_after_ms)), dst, dst_len, true);
  });
}

// Uses the same bound as the copying form; if the value changes between the two calls, the copy
// can still return the too-small status.
int32_t vorl_router_get_network_variable_packed_len(RouterHandle* router, uint32_t ty, uint32_t stale_after_ms) {
  return with_node(router, [&](Router& node) {
    return value_out(node.get_network_variable(ty, age_bound(stale_after_ms)), nullptr, 0, false);
  });
}

// The cached form passes no age bound.
int32_t vorl_router_cached_managed_variable_packed(RouterHandle* router, uint32_t ty, uint8_t* dst, size_t dst_len) {
  return with_node(router, [&](Router& node) -> int32_t {
    if (dst == nullptr) return kBadArg;
    return value_out(node.cached_network_variable(ty), dst, dst_len, true);
  });
}

int32_t vorl_router_cached_managed_variable_packed_len(RouterHandle* router, uint32_t ty) {
  return with_node(router,
                   [&](Router& node) { return value_out(node.cached_network_variable(ty), nullptr, 0, false); });
}

int32_t vorl_router_request_managed_variable(RouterHandle* router, uint32_t ty) {
  return with_node(router, [&](Router& node) { return status_of(node.request_network_variable(ty)); });
}

}  // extern "C"
