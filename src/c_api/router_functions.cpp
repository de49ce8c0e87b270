// Routers: construction, release and sides.
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_functions.h"
#include "c_api/node_handles.h"
#include "c_api/router_callbacks.h"
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "router/router.h"

namespace vorl::capi {
namespace {

// The handler records the descriptors ask for; nothing when one names an
// endpoint the library keeps for itself, or an unknown endpoint cannot be
// registered (its generated name is taken). Endpoints registered for earlier
// descriptors stay.
std::optional<std::vector<EndpointHandler>> handlers_from(const HandlerDescriptor* descriptors, size_t count) {
  // Routers are created from host handler descriptors, released, and given sides. handlers_from
  // turns each descriptor into zero to two EndpointHandler records and registers the endpoints it
  // needs with the schema registry. The constructor checks the E2E mode and the memory
  // configuration first, then the handlers, and only then builds the RouterConfig and the Router.
  // The side functions choose a tx adaptor and options and pass them to the shared add_side. A
  // null descriptor array is treated as an empty list, whatever count says.
  if (descriptors == nullptr) count = 0;
  std::vector<EndpointHandler> handlers;
  // A count no list can hold is memory that cannot be had.
  if (count > handlers.max_size() / 2) throw std::bad_alloc();
  // One descriptor can yield both a packet and a packed handler, so 3 descriptors reserve 6 slots.
  // The check above keeps 2 * count from overflowing.
  handlers.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    const HandlerDescriptor& d = descriptors[i];
    // A reserved endpoint fails the whole list, even if its descriptor carries no callbacks.
    if (d.endpoint == kTimeSyncEndpoint || d.endpoint == kDiscoveryEndpoint) return std::nullopt;
    // A descriptor with neither callback is skipped before the registry is touched, so it
    // registers no endpoint.
    if (d.packet_handler == nullptr && d.packed_handler == nullptr) continue;
    if (!schema_registry().ensure_handler_endpoint(d.endpoint)) return std::nullopt;
    // When both callbacks are set, the packet handler is pushed before the packed one for the same
    // endpoint.
    if (d.packet_handler != nullptr) {
      handlers.push_back(EndpointHandler::for_packets(d.endpoint, packet_handler(d.packet_handler, d.user)));
    }
    if (d.packed_handler != nullptr) {
      handlers.push_back(EndpointHandler::for_packed(d.endpoint, packed_handler(d.packed_handler, d.user)));
    }
  }
  return handlers;
}

}  // namespace

}  // namespace vorl::capi

using vorl::capi::add_side;
using vorl::capi::guarded;
using vorl::capi::kBadArg;
using vorl::capi::kOk;
using vorl::capi::packed_side_tx;
using vorl::capi::packet_side_tx;
using vorl::capi::prioritized_side_tx;
using vorl::capi::profile_options;
using vorl::capi::release_handle;

extern "C" {

// The E2E mode 2 and key 0 are the defaults of the shorter forms.
RouterHandle* vorl_router_new(uint8_t, NowMsFn now_ms, void* clock_user, const HandlerDescriptor* handlers,
                              size_t handler_count) {
  // The leading uint8_t has no name, so it is not used. Each shorter form passes 0 for it.
  return vorl_router_new_ex(0, now_ms, clock_user, handlers, handler_count, 2, 0);
}

RouterHandle* vorl_router_new_ex(uint8_t, NowMsFn now_ms, void* clock_user, const HandlerDescriptor* handlers,
                                 size_t handler_count, uint8_t e2e_mode, uint32_t e2e_key_id) {
  // A null MemoryConfig leaves the choice to memory_from.
  return vorl_router_new_with_memory(0, now_ms, clock_user, handlers, handler_count, e2e_mode, e2e_key_id, nullptr);
}

RouterHandle* vorl_router_new_with_memory(uint8_t, NowMsFn now_ms, void* clock_user, const HandlerDescriptor* handlers,
                                          size_t handler_count, uint8_t e2e_mode, uint32_t e2e_key_id,
                                          const MemoryConfig* memory) {
  return vorl::capi::guarded_new([&]() -> RouterHandle* {
    // An E2E number that e2e_mode_from_number does not know gives nullptr.
    const std::optional<vorl::E2eMode> mode = vorl::e2e_mode_from_number(e2e_mode);
    if (!mode) return nullptr;
    const vorl::MemoryConfig memory_config = vorl::capi::memory_from(memory);
    if (!memory_config.is_valid()) return nullptr;
    // The handlers are built after both checks, so a bad mode or bad memory configuration returns
    // before any endpoint is registered.
    std::optional<std::vector<vorl::EndpointHandler>> endpoint_handlers =
        vorl::capi::handlers_from(handlers, handler_count);
    if (!endpoint_handlers) return nullptr;
    // from_handlers takes the handler list, and then the mode, key id and memory are set on top of
    // it.
    vorl::RouterConfig config = vorl::RouterConfig::from_handlers(std::move(*endpoint_handlers));
    config.e2e_mode = *mode;
    config.e2e_key_id = e2e_key_id;
    config.memory = memory_config;
    // Time synchronisation on, as a consumer that may take over as source.
    config.timesync = vorl::TimeSyncConfig{};
    // With a null now_ms, router_clock gives a SystemClock, unlike a relay, which keeps the null
    // callback.
    auto router = std::make_shared<vorl::Router>(std::move(config), vorl::capi::router_clock(now_ms, clock_user));
    return vorl::capi::make_handle<RouterHandle>(std::move(router));
  });
}

// A null handle is a no-op. A farewell and one tx pass run only when a node exists, and the
// release comes last because they use router->node.
void vorl_router_free(RouterHandle* router) {
  guarded([&] {
    if (router == nullptr) return;
    if (router->node) {
      // A farewell and the last queued sends; their failures have no one to go to.
      (void)router->node->announce_leave();
      (void)router->node->process_tx_queue(0);
    }
    release_handle(router);
  });
}

int32_t vorl_router_add_side_packed(RouterHandle* router, const char* name, size_t name_len, PackedTxFn tx, void* user,
                                    uint8_t reliable_enabled) {
  return add_side(router, name, name_len, tx, user, reliable_enabled, packed_side_tx);
}

int32_t vorl_router_add_side_packed_small_packets(RouterHandle* router, const char* name, size_t name_len,
                                                  PackedTxFn tx, void* user, uint8_t reliable_enabled,
                                                  uint64_t max_frame_bytes) {
  // Unlike the relay version, max_frame_bytes of 0 still yields SmallPackets here, and the 0 goes
  // to add_side unchanged.
  const vorl::AddSideOptions options{.kind = vorl::AddSideOptions::Kind::SmallPackets,
                                     .max_frame_bytes = max_frame_bytes};
  return add_side(router, name, name_len, tx, user, reliable_enabled, packed_side_tx, options);
}

int32_t vorl_router_add_side_packed_profile(RouterHandle* router, const char* name, size_t name_len, PackedTxFn tx,
                                            void* user, uint8_t reliable_enabled, uint32_t profile,
                                            uint64_t max_frame_bytes, uint64_t compact_header_target_bytes,
                                            uint64_t max_side_transport_templates) {
  // An unknown profile is refused before anything else, whatever the handle.
  const auto options =
      profile_options(profile, max_frame_bytes, compact_header_target_bytes, max_side_transport_templates);
  if (!options) return kBadArg;
  return add_side(router, name, name_len, tx, user, reliable_enabled, packed_side_tx, *options);
}

int32_t vorl_router_add_side_packed_profile_with_priority(RouterHandle* router, const char* name, size_t name_len,
                                                          PrioritizedPackedTxFn tx, void* user,
                                                          uint8_t reliable_enabled, uint32_t profile,
                                                          uint64_t max_frame_bytes,
                                                          uint64_t compact_header_target_bytes,
                                                          uint64_t max_side_transport_templates) {
  // An unknown profile is refused before anything else, whatever the handle.
  const auto options =
      profile_options(profile, max_frame_bytes, compact_header_target_bytes, max_side_transport_templates);
  if (!options) return kBadArg;
  // The side gets the prioritized adaptor, so the host receives each frame's priority byte along
  // with the frame.
  return add_side(router, name, name_len, tx, user, reliable_enabled, prioritized_side_tx, *options);
}

int32_t vorl_router_add_side_packet(RouterHandle* router, const char* name, size_t name_len, PacketTxFn tx, void* user,
                                    uint8_t reliable_enabled) {
  // The host receives PacketViews that borrow each packet's storage for the length of the call.
  return add_side(router, name, name_len, tx, user, reliable_enabled, packet_side_tx);
}

// Removal, ingress and egress switches and link-probe samples go unchanged to the vorl::capi
// helpers shared with relays.
int32_t vorl_router_remove_side(RouterHandle* router, int32_t side_id) {
  return vorl::capi::remove_side(router, side_id);
}

int32_t vorl_router_set_side_ingress_enabled(RouterHandle* router, int32_t side_id, uint8_t enabled) {
  return vorl::capi::set_side_ingress_enabled(router, side_id, enabled);
}

int32_t vorl_router_set_side_egress_enabled(RouterHandle* router, int32_t side_id, uint8_t enabled) {
  return vorl::capi::set_side_egress_enabled(router, side_id, enabled);
}

int32_t vorl_router_note_side_link_probe_sample(RouterHandle* router, int32_t side_id, uint64_t bytes,
                                                uint64_t duration_ms) {
  return vorl::capi::note_side_link_probe_sample(router, side_id, bytes, duration_ms);
}

}  // extern "C"
