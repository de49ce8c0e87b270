// Relays: route tables, the processing of queues, discovery and the sender id.
#include "c_api/c_boundary.h"
#include "c_api/node_functions.h"
#include "c_api/node_handles.h"
#include "relay/relay.h"
#include "vorlnet/vorlnet.h"

using vorl::Relay;
using vorl::capi::poll;
using vorl::capi::run;

extern "C" {

// Relay routing and scheduling calls forward to the same vorl::capi helpers the router uses. They
// set or clear a route between two sides, a route limited to one packet type, a route weight or
// priority, or a per-source route mode. Queue processing goes through run with a lambda that calls
// Relay::periodic or Relay::process_all_queues. Each untimed form passes a timeout of 0 to its
// timed form or to the shared rx and tx helpers. Discovery polling passes a Relay member pointer
// and the host's did_work out-flag to poll. Clearing the queues passes &Relay::clear_queues to
// clear. The sender-id setter replaces the id given at construction.
int32_t vorl_relay_set_route(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id, uint8_t enabled) {
  return vorl::capi::set_route(relay, src_side_id, dst_side_id, enabled);
}

int32_t vorl_relay_clear_route(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id) {
  return vorl::capi::clear_route(relay, src_side_id, dst_side_id);
}

int32_t vorl_relay_set_typed_route(RelayHandle* relay, int32_t src_side_id, uint32_t ty, int32_t dst_side_id,
                                   uint8_t enabled) {
  return vorl::capi::set_typed_route(relay, src_side_id, ty, dst_side_id, enabled);
}

int32_t vorl_relay_clear_typed_route(RelayHandle* relay, int32_t src_side_id, uint32_t ty, int32_t dst_side_id) {
  return vorl::capi::clear_typed_route(relay, src_side_id, ty, dst_side_id);
}

int32_t vorl_relay_set_route_weight(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id, uint32_t weight) {
  return vorl::capi::set_route_weight(relay, src_side_id, dst_side_id, weight);
}

int32_t vorl_relay_clear_route_weight(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id) {
  return vorl::capi::clear_route_weight(relay, src_side_id, dst_side_id);
}

int32_t vorl_relay_set_route_priority(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id, uint32_t priority) {
  return vorl::capi::set_route_priority(relay, src_side_id, dst_side_id, priority);
}

int32_t vorl_relay_clear_route_priority(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id) {
  return vorl::capi::clear_route_priority(relay, src_side_id, dst_side_id);
}

int32_t vorl_relay_set_source_route_mode(RelayHandle* relay, int32_t src_side_id, uint32_t mode) {
  return vorl::capi::set_source_route_mode(relay, src_side_id, mode);
}

int32_t vorl_relay_clear_source_route_mode(RelayHandle* relay, int32_t src_side_id) {
  return vorl::capi::clear_source_route_mode(relay, src_side_id);
}

int32_t vorl_relay_periodic(RelayHandle* relay, uint32_t timeout_ms) {
  return run(relay, [&](Relay& r) { return r.periodic(timeout_ms); });
}

int32_t vorl_relay_process_all_queues_with_timeout(RelayHandle* relay, uint32_t timeout_ms) {
  return run(relay, [&](Relay& r) { return r.process_all_queues(timeout_ms); });
}

int32_t vorl_relay_process_all_queues(RelayHandle* relay) {
  return vorl_relay_process_all_queues_with_timeout(relay, 0);
}

int32_t vorl_relay_process_rx_queue(RelayHandle* relay) { return vorl::capi::process_rx_queue(relay, 0); }

int32_t vorl_relay_process_rx_queue_with_timeout(RelayHandle* relay, uint32_t timeout_ms) {
  return vorl::capi::process_rx_queue(relay, timeout_ms);
}

int32_t vorl_relay_process_tx_queue(RelayHandle* relay) { return vorl::capi::process_tx_queue(relay, 0); }

int32_t vorl_relay_process_tx_queue_with_timeout(RelayHandle* relay, uint32_t timeout_ms) {
  return vorl::capi::process_tx_queue(relay, timeout_ms);
}

int32_t vorl_relay_poll_discovery(RelayHandle* relay, uint8_t* did_work) {
  return poll(relay, did_work, &Relay::poll_discovery);
}

int32_t vorl_relay_announce_discovery(RelayHandle* relay) { return vorl::capi::announce_discovery(relay); }

int32_t vorl_relay_announce_leave(RelayHandle* relay) { return vorl::capi::announce_leave(relay); }

int32_t vorl_relay_clear_queues(RelayHandle* relay) { return vorl::capi::clear(relay, &Relay::clear_queues); }

int32_t vorl_relay_set_sender_id(RelayHandle* relay, const char* sender_id, size_t sender_id_len) {
  return vorl::capi::set_sender_id(relay, sender_id, sender_id_len);
}

}  // extern "C"
