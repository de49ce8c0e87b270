// Dispatch of a received item by its data type, and the general delivery of
// user traffic: local handlers, end-to-end acknowledgement, forwarding.
#include <algorithm>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "queue/item_costs.h"
#include "router/router.h"
#include "router/send_internals.h"
#include "wire_format/envelope_writer.h"

namespace vorl {

Result<Router::ReceivedLists> Router::read_received(const RouterItem& item, const EnvelopeHeader* header) {
  if (const Packet* packet = item.if_packet()) {
    VORL_TRY(packet->validate());
    return ReceivedLists{
        .ty = packet->ty(), .endpoints = packet->endpoints().span(), .destinations = packet->destinations().span()};
  }
  if (header == nullptr) {
    VORL_TRY_ASSIGN(header, item.packed_header());
  }
  return ReceivedLists::of(*header);
}

Result<void> Router::dispatch(const RxItem& rx, bool queued, const EnvelopeHeader* known_header) {
  VORL_TRY_ASSIGN(const ReceivedLists read, read_received(rx.item, known_header));
  return dispatch(rx, queued, read);
}

Result<void> Router::dispatch(const RxItem& rx, bool queued, const ReceivedLists& read) {
  const uint32_t ty = read.ty;
  // User traffic, the bulk of it, needs nothing decoded here.
  if (ty < kReliableAckType || ty > kLastBuiltinType) return deliver_received(rx, queued, read);
  return dispatch_builtin(rx, queued, read);
}

Result<void> Router::dispatch_builtin(const RxItem& rx, bool queued, const ReceivedLists& read) {
  const RouterItem& item = rx.item;
  const uint32_t ty = read.ty;
  std::optional<Packet> decoded;
  if (!item.is_packet()) {
    VORL_TRY_ASSIGN(decoded, item.unpack_validated());
  }
  const Packet* packet = item.is_packet() ? &item.packet() : decoded ? &*decoded : nullptr;

  if (ty >= kReliableAckType && ty <= kReliablePartialAckType) {
    VORL_TRY_ASSIGN(const bool taken, handle_reliable_control(*packet, rx.source, queued));
    if (taken) return {};
    if (!item.is_packet()) return forward_if_routed(item, rx.source, queued);
    return deliver_received(rx, queued, read.header);
  }
  if (is_timesync_type(ty)) {
    return handle_timesync_packet(item, *packet, rx.source, queued);
  }
  if (is_discovery_type(ty)) {
    VORL_TRY_ASSIGN(const bool consumed, handle_discovery_packet(*packet, rx.source, queued));
    if (!consumed && item.is_packet()) return deliver_received(rx, queued, read.header);
    // Schema, requests, managed variables and leaves travel on; the rest
    // describes one link and stops here.
    if (ty >= kDiscoverySchemaType && ty <= kDiscoveryLeaveType) return forward_if_routed(item, rx.source, queued);
    return {};
  }
  if (ty == kP2pMessageType) {
    VORL_TRY_ASSIGN(const bool for_us, is_addressed_to_self(item));
    if (for_us) VORL_TRY(receive_p2p_message(*packet, item.item_id(), rx.source, queued));
    return forward_if_routed(item, rx.source, queued);
  }
  return deliver_received(rx, queued, read.header);
}

Result<void> Router::forward_if_routed(const RouterItem& item, ItemSource source, bool queued,
                                       const SendFacts* known) {
  VORL_TRY_ASSIGN(const ReceivedLists read, read_received(item, nullptr));
  return forward_if_routed(item, read, source, queued, known);
}

[[gnu::always_inline]] inline Result<void> Router::forward_if_routed(const RouterItem& item, const ReceivedLists& read,
                                                                     ItemSource source, bool queued,
                                                                     const SendFacts* known) {
  // Nothing happens between a query and the selection that could change
  // its answer: the selection alone serves, unless the item is rewritten
  // first, which only a way out is worth.
  if (!only_to_this_node(read.endpoints, read.destinations)) return forward_selected(item, read, source, queued, known);
  VORL_TRY_ASSIGN(const bool routable, select_routes_for_item(item, source));
  if (!routable) return {};
  return forward_packed(item, source, queued);
}

Result<void> Router::deliver_received(const RxItem& rx, bool queued, const EnvelopeHeader* header) {
  VORL_TRY_ASSIGN(const ReceivedLists read, read_received(rx.item, header));
  return deliver_received(rx, queued, read);
}

Result<void> Router::deliver_received(const RxItem& rx, bool queued, const ReceivedLists& read) {
  const RouterItem& item = rx.item;
  const EnvelopeHeader* header = read.header;
  const uint32_t ty = read.ty;
  const std::span<const uint32_t> endpoints = read.endpoints;
  // Asked once for both its uses: nothing in between runs a callback.
  const bool network_variable = is_network_variable_type(ty);
  const bool local_interest = handles_any_of(endpoints) || network_variable;
  // No handler runs and nothing is answered: the item only travels on, with
  // the type's facts read here, where it is known not to be a network
  // variable's (nothing runs in between that could make it one).
  if (!local_interest) {
    const SendFacts facts = send_facts(ty, false);
    return forward_if_routed(item, read, rx.source, queued, &facts);
  }
  HandlerArgs args(item, header, [&] { return packet_for_handlers(item, endpoints); });
  VORL_TRY(args.decoding());
  // Traffic served here alone is selection's first way out; asked with the
  // lists in hand, it spares the selection's own reading of the item.
  const bool stays = served_here_alone(ty, endpoints, read.destinations, network_variable);
  bool routes = false;
  if (!stays) {
    VORL_TRY_ASSIGN(routes, select_routes_for_item(item, rx.source));
  }
  const bool for_us = is_addressed_to_self(read.destinations);

  if (for_us) {
    VORL_TRY(pack_for_packed_handlers(endpoints, args));
    // A failing handler does not fail the reception; it has been reported.
    VORL_TRY(call_endpoint_handlers(endpoints, args, queued, [&](const TelemetryError&) -> Result<void> {
      if (rx.source.is_side()) note_handler_failure(rx.source.side, ty, runtime_tuning().max_handler_retries());
      return {};
    }));
    if (rx.source.is_side() && local_interest) {
      state_.lock()->stats.note_rx_stats(rx.source.side, ty);
      // Only user traffic is answered: control and discovery packets that
      // reach this point are not the sender's to track.
      if (is_application_type(ty) && (!read.destinations.empty() || item_type_is_reliable(item, ty))) {
        std::optional<uint64_t> id = item.readable_id();
        if (!id && args.packet) id = args.packet->packet_id();
        if (!id) return TelemetryError::unpack("missing packet id");
        VORL_TRY(send_end_to_end_ack(*id, queued));
      }
    }
  }
  // The received frame travels on as it came (sealed stays sealed).
  if (routes) return forward_packed(item, rx.source, queued);
  return {};
}

}  // namespace vorl
