// Routers: route tables and the processing of queues and polls.
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/node_handles.h"
#include "config/schema_registry.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

// -1 names the router itself; sides are 0 and up.
std::optional<ItemSource> route_source(int32_t src_side_id) {
  if (src_side_id < -1) return std::nullopt;
  if (src_side_id == -1) return ItemSource::local();
  return ItemSource::from_side(static_cast<uint64_t>(src_side_id));
}

// A route function: -10 for a source below -1, a null handle or a negative
// destination, else `body(router, source, destination)`'s status.
template <typename Body>
int32_t with_route(RouterHandle handle, int32_t src_side_id, int32_t dst_side_id, Body&& body) {
  const std::optional<ItemSource> source = route_source(src_side_id);
  if (!source || dst_side_id < 0) return kBadArg;
  return with_node(
      handle, [&](Router& router) { return status_of(body(router, *source, static_cast<uint64_t>(dst_side_id))); });
}

// The same for a typed route: -3 for an unregistered type, after the checks of `with_route`.
template <typename Body>
int32_t with_typed_route(RouterHandle handle, int32_t src_side_id, uint32_t ty, int32_t dst_side_id, Body&& body) {
  const std::optional<ItemSource> source = route_source(src_side_id);
  if (!source || dst_side_id < 0) return kBadArg;
  return with_node(handle, [&](Router& router) -> int32_t {
    if (!schema_registry().data_type_exists(ty)) return kInvalidType;
    return status_of(body(router, *source, static_cast<uint64_t>(dst_side_id)));
  });
}

template <typename Body>
int32_t with_source(RouterHandle handle, int32_t src_side_id, Body&& body) {
  const std::optional<ItemSource> source = route_source(src_side_id);
  if (!source) return kBadArg;
  return with_node(handle, [&](Router& router) { return status_of(body(router, *source)); });
}

// A processing call: its status.
template <typename Body>
int32_t run(RouterHandle handle, Body&& body) {
  return with_node(handle, [&](Router& router) { return status_of(body(router)); });
}

// A poll: its status, and what it did in `did_work` when given.
int32_t poll(RouterHandle handle, uint8_t* did_work, Result<bool> (Router::*step)()) {
  return with_node(handle, [&](Router& router) -> int32_t {
    const Result<bool> worked = (router.*step)();
    if (!worked) return status_of(worked);
    if (did_work != nullptr) *did_work = *worked ? 1 : 0;
    return kOk;
  });
}

}  // namespace
}  // namespace vorl::capi

using vorl::ItemSource;
using vorl::Router;
using vorl::RouteSelectionMode;
using vorl::capi::kBadArg;
using vorl::capi::kOk;
using vorl::capi::poll;
using vorl::capi::run;
using vorl::capi::with_node;
using vorl::capi::with_route;
using vorl::capi::with_source;
using vorl::capi::with_typed_route;

extern "C" {

int32_t vorl_router_set_route(RouterHandle router, int32_t src_side_id, int32_t dst_side_id, uint8_t enabled) {
  return with_route(router, src_side_id, dst_side_id,
                    [&](Router& r, ItemSource s, uint64_t d) { return r.set_route(s, d, enabled != 0); });
}

int32_t vorl_router_clear_route(RouterHandle router, int32_t src_side_id, int32_t dst_side_id) {
  return with_route(router, src_side_id, dst_side_id,
                    [](Router& r, ItemSource s, uint64_t d) { return r.clear_route(s, d); });
}

int32_t vorl_router_set_typed_route(RouterHandle router, int32_t src_side_id, uint32_t ty, int32_t dst_side_id,
                                    uint8_t enabled) {
  return with_typed_route(router, src_side_id, ty, dst_side_id, [&](Router& r, ItemSource s, uint64_t d) {
    return r.set_typed_route(s, ty, d, enabled != 0);
  });
}

int32_t vorl_router_clear_typed_route(RouterHandle router, int32_t src_side_id, uint32_t ty, int32_t dst_side_id) {
  return with_typed_route(router, src_side_id, ty, dst_side_id,
                          [&](Router& r, ItemSource s, uint64_t d) { return r.clear_typed_route(s, ty, d); });
}

int32_t vorl_router_set_route_weight(RouterHandle router, int32_t src_side_id, int32_t dst_side_id, uint32_t weight) {
  return with_route(router, src_side_id, dst_side_id,
                    [&](Router& r, ItemSource s, uint64_t d) { return r.set_route_weight(s, d, weight); });
}

int32_t vorl_router_clear_route_weight(RouterHandle router, int32_t src_side_id, int32_t dst_side_id) {
  return with_route(router, src_side_id, dst_side_id,
                    [](Router& r, ItemSource s, uint64_t d) { return r.clear_route_weight(s, d); });
}

int32_t vorl_router_set_route_priority(RouterHandle router, int32_t src_side_id, int32_t dst_side_id,
                                       uint32_t priority) {
  return with_route(router, src_side_id, dst_side_id,
                    [&](Router& r, ItemSource s, uint64_t d) { return r.set_route_priority(s, d, priority); });
}

int32_t vorl_router_clear_route_priority(RouterHandle router, int32_t src_side_id, int32_t dst_side_id) {
  return with_route(router, src_side_id, dst_side_id,
                    [](Router& r, ItemSource s, uint64_t d) { return r.clear_route_priority(s, d); });
}

int32_t vorl_router_set_source_route_mode(RouterHandle router, int32_t src_side_id, uint32_t mode) {
  if (mode > static_cast<uint32_t>(RouteSelectionMode::Failover)) return kBadArg;
  return with_source(router, src_side_id, [&](Router& r, ItemSource s) {
    return r.set_source_route_mode(s, static_cast<RouteSelectionMode>(mode));
  });
}

int32_t vorl_router_clear_source_route_mode(RouterHandle router, int32_t src_side_id) {
  return with_source(router, src_side_id, [](Router& r, ItemSource s) { return r.clear_source_route_mode(s); });
}

int32_t vorl_router_periodic(RouterHandle router, uint32_t timeout_ms) {
  return run(router, [&](Router& r) { return r.periodic(timeout_ms); });
}

int32_t vorl_router_process_all_queues_with_timeout(RouterHandle router, uint32_t timeout_ms) {
  return vorl_router_periodic(router, timeout_ms);
}

int32_t vorl_router_process_all_queues(RouterHandle router) { return vorl_router_periodic(router, 0); }

int32_t vorl_router_periodic_no_timesync(RouterHandle router, uint32_t timeout_ms) {
  return run(router, [&](Router& r) { return r.periodic_no_timesync(timeout_ms); });
}

int32_t vorl_router_process_rx_queue(RouterHandle router) {
  return vorl_router_process_rx_queue_with_timeout(router, 0);
}

int32_t vorl_router_process_rx_queue_with_timeout(RouterHandle router, uint32_t timeout_ms) {
  return run(router, [&](Router& r) { return r.process_rx_queue(timeout_ms); });
}

int32_t vorl_router_process_tx_queue(RouterHandle router) {
  return vorl_router_process_tx_queue_with_timeout(router, 0);
}

int32_t vorl_router_process_tx_queue_with_timeout(RouterHandle router, uint32_t timeout_ms) {
  return run(router, [&](Router& r) { return r.process_tx_queue(timeout_ms); });
}

int32_t vorl_router_poll_timesync(RouterHandle router, uint8_t* did_work) {
  return poll(router, did_work, &Router::poll_timesync);
}

int32_t vorl_router_poll_discovery(RouterHandle router, uint8_t* did_work) {
  return poll(router, did_work, &Router::poll_discovery);
}

int32_t vorl_router_announce_discovery(RouterHandle router) {
  return run(router, [](Router& r) { return r.announce_discovery(true, false); });
}

int32_t vorl_router_announce_leave(RouterHandle router) {
  return run(router, [](Router& r) { return r.announce_leave(); });
}

int32_t vorl_router_clear_queues(RouterHandle router) {
  return with_node(router, [](Router& r) {
    r.clear_queues();
    return kOk;
  });
}

int32_t vorl_router_clear_rx_queue(RouterHandle router) {
  return with_node(router, [](Router& r) {
    r.clear_rx_queue();
    return kOk;
  });
}

int32_t vorl_router_clear_tx_queue(RouterHandle router) {
  return with_node(router, [](Router& r) {
    r.clear_tx_queue();
    return kOk;
  });
}

}  // extern "C"
