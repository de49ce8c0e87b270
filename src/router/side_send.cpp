// Sending one item on one side: reliable bookkeeping, packing, framing and
// the side's callback with retries.
#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "reliable/end_to_end.h"
#include "reliable/unsequenced_form.h"
#include "router/router.h"
#include "router/send_internals.h"
#include "wire_format/envelope_writer.h"

namespace vorl {

namespace {

// Calls `send` until it succeeds, at most `times` (> 0) times, counting
// each call in `attempts`; the last error when none succeeded. Inline: a
// frame handed over is nearly always taken on the first call.
template <typename Send>
[[gnu::always_inline]] inline Result<void> with_retries(uint64_t times, uint64_t& attempts, Send send) {
  for (uint64_t attempt = 1;; ++attempt) {
    ++attempts;
    Result<void> sent = send();
    if (sent || attempt >= times) return sent;
  }
}

uint64_t handler_attempts() {
  const uint64_t times = runtime_tuning().max_handler_retries();
  if (times == 0) raise_internal_fault("times > 0");
  return times;
}

// The frame handed to the side's callback with retries (see `with_retries`).
// The callback's kind is looked at once, not on every call.
// (A template: the copy's type is the router's own.)
template <typename Copy>
[[gnu::always_inline]] inline Result<void> call_frame_tx(const Copy& copy, const SharedBytes& frame,
                                                         uint8_t priority, uint64_t& attempts) {
  const uint64_t times = handler_attempts();
  if (const auto* packed = copy.template tx_as<PackedSideTx>()) {
    return with_retries(times, attempts, [&] { return (*packed)(frame); });
  }
  if (const auto* prioritized = copy.template tx_as<PrioritizedPackedSideTx>()) {
    return with_retries(times, attempts, [&] { return (*prioritized)(frame, priority); });
  }
  // A packet side cannot take frames: every try fails alike.
  attempts += times;
  return TelemetryError::bad_arg();
}

// The link sample from `start_ms` to `now_ms` and the counters of a
// finished send (`frames` handed over), under the caller's hold. Always
// inlined: every send ends here, and its ten arguments cost more to pass than
// the two updates they feed.
[[gnu::always_inline]] inline void note_finished_send(RouterState& state, uint64_t side, uint32_t ty, uint64_t bytes,
                                                      bool relayed, uint64_t attempts, uint64_t frames,
                                                      uint64_t start_ms, uint64_t now_ms) {
  state.link_estimate(side).note_sample(bytes, start_ms, now_ms);
  state.stats.note_tx_result(side, ty, bytes, relayed, attempts, frames);
}

// `Router::finish_send`, inlined where nearly every send ends.
[[gnu::always_inline]] inline uint64_t finish_send_now(RouterMutex<RouterState>& state, const Clock& clock,
                                                       uint64_t side, uint32_t ty, uint64_t bytes, bool relayed,
                                                       uint64_t attempts, uint64_t frames, uint64_t start_ms) {
  const uint64_t now = clock.now_ms();
  note_finished_send(*state.lock(), side, ty, bytes, relayed, attempts, frames, start_ms, now);
  return now;
}

// A side callback that still failed after its retries, counted under a
// hold of its own. Kept out of line: the success path around it stays small.
[[gnu::cold]] void note_failed_handover(RouterMutex<RouterState>& state, uint64_t side, uint32_t ty, uint64_t retries) {
  state.lock()->stats.note_tx_stats(side, ty, retries);
}

// `Router::hand_over_frame`, inlined for the one frame of an envelope a side
// takes as it is: the common case.
template <typename Copy>
[[gnu::always_inline]] inline Result<void> hand_over_one(RouterMutex<RouterState>& state, uint64_t side,
                                                         const Copy& copy, const SharedBytes& frame,
                                                         size_t earlier, uint8_t priority, uint32_t ty,
                                                         uint64_t& attempts) {
  Result<void> sent = call_frame_tx(copy, frame, priority, attempts);
  if (sent) return {};
  // The first call for each frame handed over before this one was no retry.
  note_failed_handover(state, side, ty, attempts - earlier);
  return sent;
}

// `Router::hand_over_envelope`, inlined where a send hands its envelope
// over; `frames` hands it to a side that frames it. A side that does not
// frame takes the envelope itself: no frame list, no reference taken.
// Framing is kept apart so that this common case is short.
template <typename Copy, typename Frames>
[[gnu::always_inline]] inline Result<uint64_t> hand_over_as_framed(RouterMutex<RouterState>& state, uint64_t side,
                                                                   const Copy& copy, const SharedBytes& envelope,
                                                                   uint8_t priority, uint32_t ty, uint64_t& attempts,
                                                                   Frames frames) {
  if (copy.framing) return frames();
  VORL_TRY(hand_over_one(state, side, copy, envelope, 0, priority, ty, attempts));
  return 1;
}

}  // namespace

// Inline: nearly every send knows the facts, and then this is a copy.
Result<Router::SendFacts> Router::facts_of(const RouterItem& item, const SendFacts* known) {
  if (known) return *known;
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  return send_facts(ty);
}

TelemetryError Router::history_full_error() { return TelemetryError::packet_too_large("router reliable history full"); }

Result<void> Router::copy_side(uint64_t id, uint64_t now_ms, SideCopy& copy) {
  return copy_side(*state_.lock(), id, now_ms, copy);
}

Result<void> Router::copy_side(const RouterState& state, uint64_t id, uint64_t now_ms, SideCopy& copy) const {
  if (!copy_live_side(state, id, now_ms, copy)) return TelemetryError::handler("router: invalid side id");
  return {};
}

uint64_t Router::finish_send(uint64_t side, uint32_t ty, uint64_t bytes, bool relayed, uint64_t attempts,
                             uint64_t frames, uint64_t start_ms) {
  return finish_send_now(state_, *clock_, side, ty, bytes, relayed, attempts, frames, start_ms);
}

Result<void> Router::hand_over_frame(uint64_t side, const SideCopy& copy, const SharedBytes& frame, size_t earlier,
                                     uint8_t priority, uint32_t ty, uint64_t& attempts) {
  return hand_over_one(state_, side, copy, frame, earlier, priority, ty, attempts);
}

Result<uint64_t> Router::hand_over_envelope(uint64_t side, const SideCopy& copy, const SharedBytes& envelope,
                                            uint8_t priority, uint32_t ty, uint64_t& attempts) {
  return hand_over_as_framed(state_, side, copy, envelope, priority, ty, attempts,
                             [&] { return hand_over_frames(side, copy, envelope, priority, ty, attempts); });
}

Result<uint64_t> Router::hand_over_frames(uint64_t side, const SideCopy& copy, const SharedBytes& envelope,
                                          uint8_t priority, uint32_t ty, uint64_t& attempts) {
  VORL_TRY_ASSIGN(const SideFrames frames, encode_side_frames(side, *copy.framing, envelope));
  for (size_t i = 0; i < frames.size(); ++i) VORL_TRY(hand_over_frame(side, copy, frames[i], i, priority, ty, attempts));
  return frames.size();
}

Result<void> Router::hand_over_packet(uint64_t side, const PacketSideTx& tx, const Packet& packet, uint32_t ty,
                                      uint64_t& attempts) {
  attempts = 0;
  Result<void> sent = with_retries(handler_attempts(), attempts, [&] { return tx(packet); });
  if (!sent) note_failed_handover(state_, side, ty, attempts);
  return sent;
}

Result<void> Router::send_on_side(uint64_t side, const RouterItem& item, bool relayed) {
  VORL_TRY_ASSIGN(const SideSend sent, send_on_side(side, item, relayed, nullptr));
  if (sent == SideSend::Busy) return TelemetryError::io("side tx busy");
  if (sent == SideSend::HistoryFull) return history_full_error();
  return {};
}

Result<Router::SideSend> Router::send_on_side(uint64_t side, const RouterItem& item, bool relayed,
                                              const SendFacts* known, std::optional<uint64_t> now_ms) {
  const uint64_t now = now_ms ? *now_ms : clock_->now_ms();
  SideCopy copy;
  VORL_TRY(copy_side(side, now, copy));
  return send_copied(side, copy, item, relayed, known, now);
}

[[gnu::always_inline]] inline Result<Router::SideSend> Router::hand_to_side(uint64_t side, const SideCopy& copy,
                                                                         const RouterItem& item, bool relayed,
                                                                         const SendFacts* known, uint64_t t0,
                                                                         bool section_read) {
  std::optional<BusyFlag> busy = BusyFlag::take(side_tx_busy_);
  if (!busy) return SideSend::Busy;
  VORL_TRY_ASSIGN(const SendFacts facts, facts_of(item, known));
  const uint32_t ty = facts.ty;
  const uint8_t priority = facts.priority;

  uint64_t bytes = 0;
  uint64_t attempts = 0;
  uint64_t frame_count = 1;
  if (const PacketSideTx* packet_tx = copy.tx_as<PacketSideTx>()) {
    std::optional<Packet> decoded;
    if (!item.is_packet()) {
      VORL_TRY_ASSIGN(decoded, item.unpack());
    }
    const Packet& packet = item.is_packet() ? item.packet() : *decoded;
    VORL_TRY(hand_over_packet(side, *packet_tx, packet, ty, attempts));
    bytes = item.is_packet() ? packed_len(packet) : item.packed().size();
  } else {
    SharedBytes made;  // an envelope packed or sealed for this send
    const SharedBytes* envelope = &made;
    if (const Packet* packet = item.if_packet()) {
      VORL_TRY_ASSIGN(made, pack_for_side(*packet, std::nullopt, facts.seals));
    } else if (facts.seals) {
      VORL_TRY_ASSIGN(made, repack_for_side(item.packed(), std::nullopt));
    } else {
      // The header was read with the item (trailer checked): a frame that
      // need not be sealed goes as it is.
      if (!section_read) VORL_TRY(item.reliable_section());
      envelope = &item.packed();
    }
    bytes = envelope->size();  // the envelope, whatever framing makes of it
    VORL_TRY_ASSIGN(frame_count,
                    hand_over_as_framed(state_, side, copy, *envelope, priority, ty, attempts, [&] {
                      return hand_over_frames(side, copy, *envelope, priority, ty, attempts);
                    }));
  }
  finish_send_now(state_, *clock_, side, ty, bytes, relayed, attempts, frame_count, t0);
  return SideSend::Sent;
}

Result<Router::SideSend> Router::send_copied(uint64_t side, const SideCopy& copy, const RouterItem& item, bool relayed,
                                             const SendFacts* known, uint64_t now) {
  // Every common way on ends in the one hand-over at the end, inlined here once.
  SendFacts facts;
  const SendFacts* facts_given = known;
  bool section_read = false;
  if (copy.kind != SideTxKind::Packet) {
    const Packet* packet = item.if_packet();
    if (packet && !copy.reliable) {
      // A link without hop-by-hop reliability: hop-by-hop control stays home
      // and sequenced frames travel as unsequenced.
      if (is_hop_by_hop_control(*packet)) return SideSend::Sent;
    } else {
      VORL_TRY_ASSIGN(facts, facts_of(item, known));
      facts_given = &facts;
      if (copy.reliable) return send_reliable(side, copy, item, relayed, facts);
      if (facts.reliable != ReliableMode::None) return send_unsequenced(side, copy, item, relayed, facts, now);
      VORL_TRY(item.reliable_section());  // the unsequenced form of such an item is the item itself
      section_read = true;
    }
  }
  return hand_to_side(side, copy, item, relayed, facts_given, now, section_read);
}

Result<Router::SideSend> Router::send_unsequenced(uint64_t side, const SideCopy& copy, const RouterItem& item,
                                                  bool relayed, const SendFacts& facts, uint64_t now) {
  VORL_TRY_ASSIGN(const std::optional<RouterItem> plain, unsequenced_form(item, facts.reliable));
  if (!plain) return SideSend::Sent;
  return invoke_side_tx(side, copy, *plain, relayed, &facts, now);
}

Result<Router::SideSend> Router::send_reliable(uint64_t side, const SideCopy& copy, const RouterItem& item,
                                               bool relayed, const SendFacts& facts) {
  const uint32_t ty = facts.ty;
  const uint8_t priority = facts.priority;
  const ReliableMode mode = facts.reliable;
  if (mode == ReliableMode::None) return invoke_side_tx(side, copy, item, relayed, &facts, clock_->now_ms());

  // The flag is taken before a number is given out, so that a busy link
  // never uses one up.
  std::optional<BusyFlag> busy = BusyFlag::take(side_tx_busy_);
  if (!busy) return SideSend::Busy;
  uint32_t seq = 0;
  {
    auto state = state_.lock();
    const ReliableTxChannel& channel = state->reliable.tx_channel(side, ty);
    if (channel.history.size() >= runtime_tuning().reliable_max_pending()) return SideSend::HistoryFull;
    seq = channel.next_seq;
  }
  const ReliableHeader section{
      .flags = static_cast<uint8_t>(mode == ReliableMode::Unordered ? ReliableHeader::kUnordered : 0), .seq = seq};
  SharedBytes frame;
  if (const Packet* packet = item.if_packet()) {
    VORL_TRY_ASSIGN(frame, pack_for_side(*packet, section, facts.seals));
  } else if (facts.seals) {
    VORL_TRY_ASSIGN(frame, repack_for_side(item.packed(), section));
  } else {
    VORL_TRY_ASSIGN(const std::optional<SharedBytes> rewritten,
                    rewrite_reliable_header(item.packed().span(), section.flags, seq));
    frame = rewritten ? *rewritten : item.packed();
  }

  // Numbered only now that the frame exists; whatever happens on the link,
  // the frame stays in the history so that a resend or a request can repair it.
  const auto keep_in_history = [&] {
    state_.lock()->reliable.tx_channel(side, ty).record_sent(seq, frame, clock_->now_ms());
  };
  const uint64_t t0 = clock_->now_ms();
  uint64_t attempts = 0;
  Result<uint64_t> frames = hand_over_envelope(side, copy, frame, priority, ty, attempts);
  if (!frames) {
    keep_in_history();
    return std::move(frames).error();
  }
  // Kept and counted (by the envelope, whatever framing made of it) under
  // one hold, at one reading of the clock.
  const uint64_t now = clock_->now_ms();
  auto state = state_.lock();
  state->reliable.tx_channel(side, ty).record_sent(seq, frame, now);
  note_finished_send(*state, side, ty, frame.size(), relayed, attempts, *frames, t0, now);
  return SideSend::Sent;
}

Result<Router::SideSend> Router::invoke_side_tx(uint64_t side, const SideCopy& copy, const RouterItem& item,
                                                bool relayed, const SendFacts* known, uint64_t t0) {
  return hand_to_side(side, copy, item, relayed, known, t0, false);
}

Result<SharedBytes> Router::pack_for_side(const Packet& packet, std::optional<ReliableHeader> reliable) {
  return pack_for_side(packet, reliable, seals(packet.ty()));
}

Result<SharedBytes> Router::pack_for_side(const Packet& packet, std::optional<ReliableHeader> reliable, bool sealed) {
  if (sealed) {
    return pack_envelope(packet, {.reliable = reliable,
                                  .contract_shape = packet.shape_override(),
                                  .destinations = packet.destinations().span(),
                                  .e2e_key_id = config_.e2e_key_id});
  }
  if (reliable) return pack_packet_with_reliable(packet, *reliable);
  return pack_packet(packet);
}

Result<SharedBytes> Router::repack_for_side(const SharedBytes& frame, std::optional<ReliableHeader> reliable) {
  VORL_TRY_ASSIGN(const RouteHeader header, peek_checked_route_header(frame.span()));
  if ((header.reliable && header.reliable->is_control()) || !seals(header.ty)) return frame;
  VORL_TRY_ASSIGN(const Packet packet, unpack_packet(frame.span()));
  return pack_envelope(packet, {.reliable = reliable ? reliable : header.reliable,
                                .contract_shape = header.shape,
                                .destinations = header.destinations.span(),
                                .e2e_key_id = config_.e2e_key_id});
}

Result<RouterItem> Router::pack_item(const RouterItem& item, std::span<const uint64_t> destinations) {
  if (!item.is_packet()) return item;
  const Packet& packet = item.packet();
  const DataTypeInfo info = schema_registry().data_type_info(packet.ty());
  EnvelopeOptions options{.contract_shape = info.shape, .destinations = destinations};
  if (info.reliable != ReliableMode::None) options.reliable = ReliableHeader{.flags = ReliableHeader::kUnsequenced};
  if (seals(packet.ty())) options.e2e_key_id = config_.e2e_key_id;
  VORL_TRY_ASSIGN(SharedBytes packed, pack_envelope(packet, options));
  return RouterItem(std::move(packed));
}

}  // namespace vorl
