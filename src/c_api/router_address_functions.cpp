// Routers: the own address, hostname resolution and the sender id.
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_functions.h"
#include "c_api/node_handles.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"

using vorl::Router;
using vorl::capi::input_text;
using vorl::capi::kBadArg;
using vorl::capi::kOk;
using vorl::capi::status_of;
using vorl::capi::TextInput;
using vorl::capi::with_node;

extern "C" {

// Router address calls each run inside with_node on the handle. configure_address rejects any
// address_mode above 2, so 0, 1 and 2 get through, and it turns the router's result into a status.
// current_address needs a non-null out. Hostname resolution first checks the input text and then
// out. A hostname the router cannot resolve gives kBadArg, and out is then left alone. On success
// only the address field of the resolved peer is written.
int32_t vorl_router_configure_address(RouterHandle* router, uint8_t address_mode, uint32_t requested_address) {
  return with_node(router, [&](Router& node) -> int32_t {
    if (address_mode > 2) return kBadArg;
    return status_of(node.configure_address(address_mode, requested_address));
  });
}

int32_t vorl_router_current_address(RouterHandle* router, uint32_t* out) {
  return with_node(router, [&](Router& node) -> int32_t {
    if (out == nullptr) return kBadArg;
    *out = node.current_address();
    return kOk;
  });
}

int32_t vorl_router_resolve_hostname_address(RouterHandle* router, const char* hostname, size_t hostname_len,
                                             uint32_t* out) {
  return with_node(router, [&](Router& node) -> int32_t {
    const TextInput name = input_text(hostname, hostname_len, kBadArg);
    if (name.status != kOk) return name.status;
    if (out == nullptr) return kBadArg;
    const std::optional<vorl::PeerAddress> peer = node.resolve_hostname(name.text);
    if (!peer) return kBadArg;
    *out = peer->address;
    return kOk;
  });
}

int32_t vorl_router_set_sender_id(RouterHandle* router, const char* sender_id, size_t sender_id_len) {
  return vorl::capi::set_sender_id(router, sender_id, sender_id_len);
}

}  // extern "C"
