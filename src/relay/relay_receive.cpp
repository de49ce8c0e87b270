// A relay's receive path: the host's entry points queue; the processing
// loops check, deduplicate and dispatch one item at a time.
#include <algorithm>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "discovery/topology_tables.h"
#include "queue/item_costs.h"
#include "queue/queue_priority.h"
#include "relay/relay.h"
#include "reliable/end_to_end.h"
#include "reliable/ordered_reply.h"
#include "side_transport/side_frame.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {

namespace {

// The end-to-end acknowledgement of a relay's dispatch: what a router takes
// for one (from another process the sender reads "@addr:N", and only the
// destination list tells it), or type 1 with an 8-byte payload and an
// "E2EACK" sender, with or without the acknowledger's name.
bool is_passing_e2e_ack(const Packet& packet) {
  return is_e2e_ack_packet(packet) ||
         (packet.ty() == kReliableAckType && packet.data_size() == 8 && is_e2e_ack_sender(packet.sender().view()));
}

}  // namespace

Result<void> RelayState::check_ingress(uint64_t id) const {
  const Side* live = side(id);
  if (live == nullptr) return TelemetryError::handler("relay: invalid side id");
  if (!live->ingress_enabled) return TelemetryError::handler("relay: ingress disabled for side id");
  return {};
}

Result<void> Relay::check_ingress(uint64_t id) { return state_.lock()->check_ingress(id); }

Result<void> Relay::rx_packet_from_side(uint64_t side, const Packet& packet) {
  VORL_TRY(check_ingress(side));
  RelayRxEntry entry{ItemSource::from_side(side), RouterItem(packet)};
  VORL_TRY_ASSIGN(entry.priority, item_priority(entry.item));
  return state_.lock()->push_rx(std::move(entry));
}

Result<void> Relay::rx_packed_from_side(uint64_t side, ByteView bytes) {
  // Link framing keeps state per side: a refused side must not feed it. A
  // plain envelope passes the codec untouched and is checked as it is queued.
  const bool framed = has_side_magic(bytes);
  if (framed) VORL_TRY(check_ingress(side));
  VORL_TRY_ASSIGN(const std::optional<SharedBytes> envelope, decode_side_frame(side, SharedBytes(bytes)));
  if (!envelope) return {};  // a piece of something not yet whole
  RelayRxEntry entry{ItemSource::from_side(side), RouterItem(*envelope)};
  // Reads the header with its CRC-32: every queued envelope has passed it.
  const Result<uint8_t> priority = item_priority(entry.item);
  {
    auto state = state_.lock();
    if (!framed) VORL_TRY(state->check_ingress(side));
    if (priority) {
      entry.priority = *priority;
      return state->push_rx(std::move(entry));
    }
  }
  // Naming what this process has not learnt yet: the side is asked for the
  // schema that tells it, and its link resends the frame.
  if (names_unregistered_schema(envelope->span())) (void)request_schema(side, clock_->now_ms());
  return priority.error();
}

Result<bool> Relay::check_duplicate_rx(const RouterItem& item) {
  // A sequenced frame is known by its packet and its number on this hop: a
  // resend of the frame is a duplicate, the packet in another frame is not.
  uint64_t id = item.duplicate_key();
  if (!item.is_packet()) {
    const Result<std::optional<ReliableHeader>> section = item.reliable_section();
    if (section && *section && !(*section)->is_control()) {
      uint8_t seq[4];
      store_le(seq, (*section)->seq);
      id = bytes_id_from(id, ByteView(seq));
    }
  }
  auto state = state_.lock();
  if (state->recent_ids.contains(id)) return true;
  while (state->recent_ids.len() >= state->memory.max_recent_rx_ids && state->recent_ids.drop_oldest()) {
  }
  VORL_TRY(state->reserve_shared_budget(0, SharedBudgetShare::RecentIds));
  VORL_TRY(state->recent_ids.push(id));
  return false;
}

Result<void> Relay::handle_rx_item(const RelayRxEntry& entry) {
  const uint64_t side = entry.source.side;
  const RouterItem& item = entry.item;
  const Result<uint32_t> read_ty = item.data_type();
  // Whether a packed frame gets hop-by-hop service: its side gives it, unless
  // the side is a shared medium (several peers heard lately).
  bool reliable_link = false;
  {
    // The ingress check, the counts and the side's facts under one hold.
    auto state = state_.lock();
    VORL_TRY(state->check_ingress(side));
    if (!read_ty) return read_ty.error();
    const uint64_t bytes = item.is_packet() ? packed_len(item.packet()) : item.packed().size();
    state->stats.count_packet_stats(side, *read_ty, bytes);
    const Side* live = state->side(side);
    reliable_link = !item.is_packet() && live->reliable_enabled && live->kind() != SideTxKind::Packet &&
                    !state->discovery.side_has_several_peers(side, clock_->now_ms());
  }
  const uint32_t ty = *read_ty;
  // Tracked packets (a destination list) of unreliable types too, as a router
  // does: otherwise their acknowledgements would end here and the sender
  // would resend them until it gave up.
  const auto tracked = [&] {
    const Result<SharedArray<uint64_t>> destinations = item.destinations();
    return destinations && !destinations->empty();
  };
  if ((ty == 0 || ty > kLastBuiltinType) && (schema_registry().data_type_is_reliable(ty) || tracked())) {
    // A frame whose id cannot be read has no way back to note.
    if (const std::optional<uint64_t> id = item.readable_id()) {
      const uint64_t limit = std::max<uint64_t>(1, runtime_tuning().reliable_max_return_routes());
      state_.lock()->reliable.return_routes.note(*id, side, limit);
    }
  }
  std::vector<SharedBytes> released;
  bool go_on = true;
  if (reliable_link) {
    VORL_TRY_ASSIGN(go_on, receive_reliable(side, item, released));
    if (!go_on && released.empty()) return {};
  }
  // A held arrival released past a gap goes in its place among the released.
  VORL_TRY(go_on ? accept_item(entry) : Result<void>{});
  return accept_released(entry.source, released);
}

Result<void> Relay::accept_released(ItemSource source, std::vector<SharedBytes>& released) {
  for (SharedBytes& frame : released) {
    RelayRxEntry next{source, RouterItem(std::move(frame))};
    VORL_TRY_ASSIGN(next.priority, item_priority(next.item));
    VORL_TRY(accept_item(next));
  }
  return {};
}

Result<void> Relay::accept_item(const RelayRxEntry& entry) {
  // A link's own control is consumed here: kept out of the recent ids, which
  // then remember the packets that travel for longer.
  if (is_hop_control_item(entry.item)) return dispatch_packet(entry);
  VORL_TRY_ASSIGN(const bool duplicate, check_duplicate_rx(entry.item));
  if (!duplicate) return dispatch_packet(entry);
  VORL_TRY(pass_requested_value(entry));
  // A reliable packet is forwarded again across a shared medium, where the
  // first copy may not have reached every peer. It goes to the sides the
  // test chose: choosing again would move the selection cursors twice.
  VORL_TRY_ASSIGN(const std::optional<std::vector<uint64_t>> again, should_forward_duplicate(entry));
  if (!again) return {};
  return dispatch_packet(entry, &*again);
}

Result<void> Relay::pass_requested_value(const RelayRxEntry& entry) {
  VORL_TRY_ASSIGN(const uint32_t ty, entry.item.data_type());
  if (!is_application_type(ty)) return {};
  auto state = state_.lock();
  const std::vector<uint64_t> waiting =
      take_value_requests(state->discovery.routes, ty, entry.source.side, clock_->now_ms());
  for (uint64_t side : waiting) {
    VORL_TRY(state->push_tx(RelayTxEntry{side, entry.item, entry.priority, entry.source}));
  }
  return {};
}

Result<bool> Relay::receive_reliable(uint64_t side, const RouterItem& item, std::vector<SharedBytes>& released) {
  VORL_TRY_ASSIGN(const EnvelopeHeader* header, item.packed_header());
  VORL_TRY_ASSIGN(const std::optional<ReliableHeader> section, item.reliable_section());
  const uint32_t ty = header->ty;
  if (!section || !schema_registry().data_type_is_reliable(ty)) return true;
  if (section->is_control()) {
    const bool exact = schema_registry().data_type_reliable_mode(ty) == ReliableMode::Unordered;
    state_.lock()->reliable.tx_channel(side, ty).acknowledge(section->ack, exact);
    return false;
  }
  if (section->flags & ReliableHeader::kUnsequenced) return true;
  const uint32_t seq = section->seq;
  const uint64_t key = item.duplicate_key();
  if (section->flags & ReliableHeader::kUnordered) {
    const ReliableArrival arrival{side, ty, seq, key, clock_->now_ms()};
    const bool repeat = [&] {
      auto state = state_.lock();
      return state->reliable.unordered_repeat(arrival, state->stats);
    }();
    // A repeat means the acknowledgement was lost: answer it again, forward
    // nothing (the recent ids may have forgotten the frame by now).
    VORL_TRY(queue_reliable_control(kReliableAckType, side, ty, seq));
    if (repeat) return false;
    return state_.lock()->reliable.note_unordered_delivered(arrival);
  }
  OrderedReceipt receipt;
  {
    auto state = state_.lock();
    const ReliableArrival arrival{side, ty, seq, key, clock_->now_ms()};
    const auto admit = [&](uint64_t bytes) {
      return state->reserve_shared_budget(bytes, SharedBudgetShare::ReorderBuffers);
    };
    VORL_TRY_ASSIGN(receipt, state->reliable.accept_ordered(arrival, item.packed(), released, state->stats, admit));
  }
  return reply_to_ordered(receipt, released, [&](uint32_t control_type, uint32_t number) {
    return queue_reliable_control(control_type, side, ty, number);
  });
}

Result<void> Relay::queue_reliable_control(uint32_t control_type, uint64_t side, uint32_t ty, uint32_t seq) {
  uint8_t payload[8];
  store_le(payload, ty);
  store_le(payload + 4, seq);
  VORL_TRY_ASSIGN(Packet packet, Packet::create({.ty = control_type,
                                                 .endpoints = schema_registry().data_type_info(control_type).endpoints,
                                                 .sender = sender_id(),
                                                 .timestamp_ms = clock_->now_ms(),
                                                 .nonce = next_packet_nonce(),
                                                 .payload = PayloadBuffer(ByteView(payload))}));
  RouterItem item(std::move(packet));
  VORL_TRY_ASSIGN(const uint8_t priority, item_priority(item));
  return state_.lock()->push_tx(RelayTxEntry{side, std::move(item), priority, ItemSource::local()});
}

Result<void> Relay::handle_reliable_control(const Packet& packet, uint64_t side) {
  VORL_TRY_ASSIGN(const std::vector<uint32_t> values, packet.data_as_u32());
  if (values.size() != 2) return TelemetryError::unpack("bad reliable control payload");
  const uint32_t ty = values[0];
  const uint32_t seq = values[1];
  if (!schema_registry().data_type_exists(ty)) return TelemetryError::invalid_type();
  switch (packet.ty()) {
    case kReliableAckType: {
      const bool exact = schema_registry().data_type_reliable_mode(ty) == ReliableMode::Unordered;
      state_.lock()->reliable.tx_channel(side, ty).acknowledge(seq, exact);
      return {};
    }
    case kReliablePartialAckType: state_.lock()->reliable.tx_channel(side, ty).mark_partial_ack(seq); return {};
    default: return queue_replay(side, ty, seq);
  }
}

Result<void> Relay::queue_replay(uint64_t side, uint32_t ty, uint32_t seq) {
  auto state = state_.lock();
  ReliableTxChannel& channel = state->reliable.tx_channel(side, ty);
  std::optional<SharedBytes> frame = channel.mark_for_resend(seq);
  if (!frame) return {};
  Result<void> queued = state->push_replay(ReplayEntry{std::move(*frame), side, forward_queue_priority(ty)});
  // Not under way after all: the timer and the peer's requests may try again.
  if (!queued) state->reliable.tx_channel(side, ty).clear_resend_mark(seq);
  return queued;
}

Result<void> Relay::dispatch_packet(const RelayRxEntry& entry, const std::vector<uint64_t>* chosen) {
  if (!entry.item.is_packet()) {
    VORL_TRY_ASSIGN(const uint32_t ty, entry.item.data_type());
    if (ty >= kReliableAckType && ty <= kReliablePartialAckType) {
      // Control and end-to-end acknowledgements are read as packets.
      VORL_TRY_ASSIGN(Packet decoded, entry.item.unpack());
      return dispatch_packet(RelayRxEntry{entry.source, RouterItem(std::move(decoded)), entry.priority}, chosen);
    }
  } else if (const Packet& packet = entry.item.packet();
             packet.ty() >= kReliableAckType && packet.ty() <= kReliablePartialAckType) {
    if (!is_passing_e2e_ack(packet)) return handle_reliable_control(packet, entry.source.side);
    if (const std::optional<uint64_t> key = e2e_acknowledger(packet)) {
      const uint64_t packet_id = load_le<uint64_t>(packet.payload().data());
      state_.lock()->e2e_acks.note(packet_id, *key, runtime_tuning().reliable_max_end_to_end_ack_cache(),
                                   runtime_tuning().reliable_max_end_to_end_pending());
    }
  }
  VORL_TRY_ASSIGN(const bool newly_heard, handle_discovery_packet(entry));
  // A node's announcements heard through this relay before the relay said
  // it connects to that node would make the link look shared to the
  // neighbours (see `transmits_on_link`): the relay announces first.
  if (newly_heard) VORL_TRY(announce_discovery(false, false));
  std::vector<uint64_t> sides;
  if (chosen != nullptr) {
    sides = *chosen;
  } else {
    VORL_TRY_ASSIGN(sides, forward_received(entry.item, entry.source.side));
  }
  if (sides.empty()) return {};
  VORL_TRY_ASSIGN(const uint8_t priority, item_priority(entry.item));
  auto state = state_.lock();
  for (uint64_t side : sides) VORL_TRY(state->push_tx(RelayTxEntry{side, entry.item, priority, entry.source}));
  return {};
}

}  // namespace vorl
