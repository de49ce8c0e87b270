// Routers: route tables and the processing of queues and polls.
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/node_functions.h"
#include "c_api/node_handles.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"

using vorl::Router;
using vorl::capi::poll;
using vorl::capi::run;

extern "C" {

// The enabled byte is passed on unchanged.
int32_t vorl_router_set_route(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id, uint8_t enabled) {
  return vorl::capi::set_route(router, src_side_id, dst_side_id, enabled);
}

int32_t vorl_router_clear_route(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id) {
  return vorl::capi::clear_route(router, src_side_id, dst_side_id);
}

int32_t vorl_router_set_typed_route(RouterHandle* router, int32_t src_side_id, uint32_t ty, int32_t dst_side_id,
                                    uint8_t enabled) {
  return vorl::capi::set_typed_route(router, src_side_id, ty, dst_side_id, enabled);
}

int32_t vorl_router_clear_typed_route(RouterHandle* router, int32_t src_side_id, uint32_t ty, int32_t dst_side_id) {
  return vorl::capi::clear_typed_route(router, src_side_id, ty, dst_side_id);
}

int32_t vorl_router_set_route_weight(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id, uint32_t weight) {
  return vorl::capi::set_route_weight(router, src_side_id, dst_side_id, weight);
}

int32_t vorl_router_clear_route_weight(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id) {
  return vorl::capi::clear_route_weight(router, src_side_id, dst_side_id);
}

int32_t vorl_router_set_route_priority(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id,
                                       uint32_t priority) {
  return vorl::capi::set_route_priority(router, src_side_id, dst_side_id, priority);
}

int32_t vorl_router_clear_route_priority(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id) {
  return vorl::capi::clear_route_priority(router, src_side_id, dst_side_id);
}

int32_t vorl_router_set_source_route_mode(RouterHandle* router, int32_t src_side_id, uint32_t mode) {
  return vorl::capi::set_source_route_mode(router, src_side_id, mode);
}

int32_t vorl_router_clear_source_route_mode(RouterHandle* router, int32_t src_side_id) {
  return vorl::capi::clear_source_route_mode(router, src_side_id);
}

// run reports the result of periodic as the call's status.
int32_t vorl_router_periodic(RouterHandle* router, uint32_t timeout_ms) {
  return run(router, [&](Router& r) { return r.periodic(timeout_ms); });
}

// Same as vorl_router_periodic with the given timeout.
int32_t vorl_router_process_all_queues_with_timeout(RouterHandle* router, uint32_t timeout_ms) {
  return vorl_router_periodic(router, timeout_ms);
}

// A zero timeout.
int32_t vorl_router_process_all_queues(RouterHandle* router) { return vorl_router_periodic(router, 0); }

// Like vorl_router_periodic, but through periodic_no_timesync.
int32_t vorl_router_periodic_no_timesync(RouterHandle* router, uint32_t timeout_ms) {
  return run(router, [&](Router& r) { return r.periodic_no_timesync(timeout_ms); });
}

// A zero timeout.
int32_t vorl_router_process_rx_queue(RouterHandle* router) {
  return vorl_router_process_rx_queue_with_timeout(router, 0);
}

int32_t vorl_router_process_rx_queue_with_timeout(RouterHandle* router, uint32_t timeout_ms) {
  return vorl::capi::process_rx_queue(router, timeout_ms);
}

// A zero timeout.
int32_t vorl_router_process_tx_queue(RouterHandle* router) {
  return vorl_router_process_tx_queue_with_timeout(router, 0);
}

int32_t vorl_router_process_tx_queue_with_timeout(RouterHandle* router, uint32_t timeout_ms) {
  return vorl::capi::process_tx_queue(router, timeout_ms);
}

// poll calls the member and reports through did_work whether it did any work.
int32_t vorl_router_poll_timesync(RouterHandle* router, uint8_t* did_work) {
  return poll(router, did_work, &Router::poll_timesync);
}

int32_t vorl_router_poll_discovery(RouterHandle* router, uint8_t* did_work) {
  return poll(router, did_work, &Router::poll_discovery);
}

int32_t vorl_router_announce_discovery(RouterHandle* router) { return vorl::capi::announce_discovery(router); }

int32_t vorl_router_announce_leave(RouterHandle* router) { return vorl::capi::announce_leave(router); }

// The three clear functions differ only in which Router member clear runs.
int32_t vorl_router_clear_queues(RouterHandle* router) { return vorl::capi::clear(router, &Router::clear_queues); }

int32_t vorl_router_clear_rx_queue(RouterHandle* router) { return vorl::capi::clear(router, &Router::clear_rx_queue); }

int32_t vorl_router_clear_tx_queue(RouterHandle* router) { return vorl::capi::clear(router, &Router::clear_tx_queue); }

}  // extern "C"
