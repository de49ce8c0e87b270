// Hop-by-hop reliability between neighbours: control packets, the sender's
// history bookkeeping and the retransmit timer. The receiver's sequencing is
// part of the receive path.
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "node/announce_plan.h"
#include "queue/queue_priority.h"
#include "reliable/end_to_end.h"
#include "router/router.h"

namespace vorl {

Result<Packet> Router::build_own_packet(uint32_t ty, SharedText sender, PayloadBuffer payload,
                                        SharedArray<uint64_t> destinations) {
  return Packet::create({.ty = ty,
                         .endpoints = schema_registry().data_type_info(ty).endpoints,
                         .sender = std::move(sender),
                         .timestamp_ms = network_or_clock_ms(),
                         .nonce = next_packet_nonce(),
                         .payload = std::move(payload),
                         .destinations = std::move(destinations)});
}

// The eight-byte payload holds the type in its first four bytes and the sequence in its last four,
// which is the two-value layout `handle_reliable_control` requires when it reads the payload back.
Result<Packet> Router::build_reliable_control(uint32_t control_type, uint32_t ty, uint32_t seq) {
  uint8_t payload[8];
  store_le(payload, ty);
  store_le(payload + 4, seq);
  return build_own_packet(control_type, sender_id(), PayloadBuffer(ByteView(payload)));
}

Result<void> Router::send_reliable_control(uint32_t control_type, uint64_t side, uint32_t ty, uint32_t seq,
                                           bool queue) {
  VORL_TRY_ASSIGN(Packet packet, build_reliable_control(control_type, ty, seq));
  DirectedRequest request{ItemSource::local(), RouterItem(std::move(packet)), side};
  // Unqueued controls go straight to `transmit`; queued ones take the priority the schema registry
  // gives the control type itself, not the type being acknowledged.
  if (!queue) return transmit(std::move(request), true, false);
  return push_tx_queue(std::move(request), true, schema_registry().data_type_info(control_type).priority);
}

Result<void> Router::send_reliable_ack(uint64_t side, uint32_t ty, uint32_t seq, bool queue) {
  return send_reliable_control(kReliableAckType, side, ty, seq, queue);
}

Result<void> Router::send_reliable_packet_request(uint64_t side, uint32_t ty, uint32_t seq, bool queue) {
  return send_reliable_control(kReliablePacketRequestType, side, ty, seq, queue);
}

// Returns false, leaving the packet to other handling, when the type is outside the
// reliable-control range or the packet did not arrive from a side. Any in-range type other than
// ack and partial ack falls to the default branch as a packet request.
Result<bool> Router::handle_reliable_control(const Packet& packet, ItemSource source, bool queue) {
  const uint32_t control = packet.ty();
  if (control < kReliableAckType || control > kReliablePartialAckType || !source.is_side()) return false;
  // End-to-end acks are recognised before the two-value payload check, so their payload is never
  // parsed here.
  if (is_e2e_ack_packet(packet)) return handle_end_to_end_ack(packet, source.side);
  VORL_TRY_ASSIGN(const std::vector<uint32_t> values, packet.data_as_u32());
  if (values.size() != 2) return TelemetryError::unpack("bad reliable control payload");
  const uint32_t ty = values[0];
  const uint32_t seq = values[1];
  if (!schema_registry().data_type_exists(ty)) return TelemetryError::invalid_type();
  switch (control) {
    case kReliableAckType: ack_reliable_channel(source.side, ty, seq); break;
    case kReliablePartialAckType: mark_partial_ack(source.side, ty, seq); break;
    // A retransmit failure propagates as an error instead of true.
    default: VORL_TRY(retransmit_entry(source.side, ty, seq, queue));
  }
  return true;
}

void Router::ack_reliable_channel(uint64_t side, uint32_t ty, uint32_t seq) {
  // Only types in Unordered mode are acknowledged with `exact` set; every other mode passes false.
  const bool exact = schema_registry().data_type_reliable_mode(ty) == ReliableMode::Unordered;
  state_.lock()->reliable.tx_channel(side, ty).acknowledge(seq, exact);
}

void Router::mark_partial_ack(uint64_t side, uint32_t ty, uint32_t seq) {
  state_.lock()->reliable.tx_channel(side, ty).mark_partial_ack(seq);
}

Result<void> Router::retransmit_entry(uint64_t side, uint32_t ty, uint32_t seq, bool queue) {
  std::optional<SharedBytes> frame = state_.lock()->reliable.tx_channel(side, ty).mark_for_resend(seq);
  // No frame from `mark_for_resend` means there is nothing to resend, which counts as success.
  if (!frame) return {};
  ForwardRequest request{std::move(*frame), side};
  if (!queue) return transmit(std::move(request), true, false);
  Result<void> queued = push_tx_queue(std::move(request), true, forward_queue_priority(ty));
  // Clearing the mark lets a later request or scan pick this entry up again.
  if (!queued) clear_resend_mark(side, ty, seq);  // not under way after all
  return queued;
}

Result<void> Router::retransmit_scan() {
  std::vector<DueResend> due;
  {
    // Due resends are collected under the lock and sent after it is released, since
    // `retransmit_entry` locks `state_` itself; the first failure ends the loop and leaves later
    // entries unsent.
    auto state = state_.lock();
    due = collect_node_resends(*state, [&] { return clock_->now_ms(); });
  }
  for (const DueResend& resend : due) VORL_TRY(retransmit_entry(resend.side, resend.ty, resend.seq, true));
  return {};
}

Result<void> Router::release_overdue_gaps() {
  std::vector<GapRelease> releases;
  {
    auto state = state_.lock();
    releases = state->reliable.release_overdue_gaps(clock_->now_ms(), state->stats);
  }
  // Unlike `retransmit_scan`, every release is processed; only the first failure, ack or receive,
  // is reported.
  Result<void> first;
  for (GapRelease& release : releases) {
    // Acknowledged as an arrival that ended the wait would be; what the
    // channel let go is received even when the acknowledgement fails.
    Result<void> acked = send_reliable_ack(release.side, release.ty, release.last, true);
    Result<void> received = receive_released(ItemSource::from_side(release.side), release.frames, true);
    if (!acked && first) first = std::move(acked);
    if (!received && first) first = std::move(received);
  }
  return first;
}

}  // namespace vorl
