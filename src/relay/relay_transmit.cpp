// A relay's transmit path, resends and the host-driven processing loops.
#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "node/announce_plan.h"
#include "node/busy_flag.h"
#include "queue/item_costs.h"
#include "relay/relay.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

Result<void> call_packed_tx(const SideTx& tx, const SharedBytes& frame) {
  if (const auto* packed = std::get_if<std::shared_ptr<const PackedSideTx>>(&tx)) return (**packed)(frame);
  if (const auto* prioritized = std::get_if<std::shared_ptr<const PrioritizedPackedSideTx>>(&tx)) {
    return (**prioritized)(frame, 0);
  }
  return TelemetryError::bad_arg();  // a packet side cannot take frames
}

}  // namespace

std::optional<Relay::PoppedTx> Relay::pop_tx_item(bool* replay_first) {
  // Every return names `popped`, so that it is built in the caller's place
  // rather than moved there with its side copy.
  std::optional<PoppedTx> popped;
  auto state = state_.lock();
  if (replay_first != nullptr && !state->replay_queue.empty()) {
    *replay_first = true;
    return popped;
  }
  // Moved once, from its queue slot into place.
  state->take_tx([&](RelayTxEntry& entry) { popped.emplace(std::move(entry)); });
  if (!popped) return popped;
  // A destination gone meanwhile: the item is dropped and the loop ends.
  const Side* side = state->side(popped->entry.side);
  if (side == nullptr) {
    popped.reset();
    return popped;
  }
  // The checks at sending are made under the hold that took the item: no
  // host code runs between the two, and the one clock reading also starts
  // the send's timing.
  popped->snapshot.copy_from(*side);
  popped->now_ms = clock_->now_ms();
  popped->ty = popped->entry.item.data_type();
  if (popped->ty) {
    const uint32_t ty = *popped->ty;
    // The gate is the one place where a slow side's time-sync turn is used up.
    const bool allowed = state->route_allowed(popped->entry.source, ty, popped->entry.side);
    const bool gate = timesync_link_gate(*state, popped->entry.side, ty, popped->now_ms);
    popped->passes = allowed && gate;
    // A link shared by several peers carries no hop-by-hop numbers.
    if (popped->passes && popped->reliable_send()) {
      popped->shared_medium = state->discovery.side_has_several_peers(popped->entry.side, popped->now_ms);
    }
  }
  return popped;
}

Result<Relay::TxOutcome> Relay::transmit_item(const PoppedTx& popped) {
  VORL_TRY_ASSIGN(const uint32_t ty, popped.ty);
  if (!popped.passes) return TxOutcome::Dropped;
  const RelayTxEntry& entry = popped.entry;
  const SideSnapshot& snapshot = popped.snapshot;
  if (popped.reliable_send()) return transmit_reliable(popped, ty);
  return transmit_plain(entry.side, snapshot, entry.item, snapshot.reliable_enabled, popped.now_ms);
}

Result<Relay::TxOutcome> Relay::transmit_plain(uint64_t side, const SideSnapshot& snapshot, const RouterItem& item,
                                               bool keep, uint64_t started_ms) {
  if (keep) return send_to_side(side, snapshot, item, started_ms);
  // A frame without a reliable section has nothing to rewrite: it goes as
  // it is, uncopied.
  if (item.if_packed() != nullptr) {
    if (const auto section = item.reliable_section(); section && !*section) {
      return send_to_side(side, snapshot, item, started_ms);
    }
  }
  VORL_TRY_ASSIGN(const std::optional<RouterItem> data, rewrite_forward_header(keep, item));
  if (!data) return TxOutcome::Dropped;
  return send_to_side(side, snapshot, *data, started_ms);
}

Result<Relay::TxOutcome> Relay::transmit_reliable(const PoppedTx& popped, uint32_t ty) {
  const RelayTxEntry& entry = popped.entry;
  const uint64_t d = entry.side;
  const SideSnapshot& live = popped.snapshot;
  const uint64_t now_ms = popped.now_ms;
  if (popped.shared_medium) return transmit_plain(d, live, entry.item, false, now_ms);
  const ReliableMode mode = schema_registry().data_type_reliable_mode(ty);
  if (mode == ReliableMode::None) return transmit_plain(d, live, entry.item, true, now_ms);

  // The flag is taken before a number is given out, so that a busy link
  // never uses one up.
  std::optional<SideTxBusyFlag> busy = SideTxBusyFlag::take(side_tx_busy_);
  if (!busy) return TxOutcome::Busy;
  uint32_t seq = 0;
  {
    auto state = state_.lock();
    const ReliableTxChannel& channel = state->reliable.tx_channel(d, ty);
    // The frame waits in the TX queue until an acknowledgement makes room:
    // it was already acknowledged to the side it came from.
    if (channel.history.size() >= runtime_tuning().reliable_max_pending()) return TxOutcome::HistoryFull;
    seq = channel.next_seq;
  }
  const ReliableHeader section{
      .flags = static_cast<uint8_t>(mode == ReliableMode::Unordered ? ReliableHeader::kUnordered : 0), .seq = seq};
  std::optional<SharedBytes> frame;
  if (const Packet* packet = entry.item.if_packet()) {
    VORL_TRY_ASSIGN(frame, pack_packet_with_reliable(*packet, section));
  } else {
    VORL_TRY_ASSIGN(frame, rewrite_reliable_header(entry.item.packed().span(), section.flags, seq));
  }
  if (!frame) {
    // No reliable section to number: the frame goes as it is and the number
    // stays free for the next one.
    Result<void> sent = hand_to_side(d, live, entry.item, ty, now_ms);
    if (!sent) return std::move(sent).error();
    return TxOutcome::Sent;
  }
  // Numbered only now that the frame exists; whatever happens on the link,
  // the frame stays in the history so that a resend or a request repairs it.
  state_.lock()->reliable.tx_channel(d, ty).record_sent(seq, *frame, now_ms);
  Result<void> sent = hand_to_side(d, live, RouterItem(*frame), ty, now_ms);
  if (!sent) return std::move(sent).error();
  return TxOutcome::Sent;
}

Result<Relay::TxOutcome> Relay::send_to_side(uint64_t d, const SideSnapshot& snapshot, const RouterItem& item,
                                             uint64_t started_ms) {
  // The snapshot was taken just before, with no host code run since.
  std::optional<SideTxBusyFlag> busy = SideTxBusyFlag::take(side_tx_busy_);
  if (!busy) return TxOutcome::Busy;
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  VORL_TRY(hand_to_side(d, snapshot, item, ty, started_ms));
  return TxOutcome::Sent;
}

Result<void> Relay::hand_to_side(uint64_t d, const SideSnapshot& snapshot, const RouterItem& item, uint32_t ty,
                                 uint64_t started_ms) {
  uint64_t bytes = 0;
  if (const auto* packet_tx = std::get_if<std::shared_ptr<const PacketSideTx>>(&snapshot.tx)) {
    std::optional<Packet> decoded;
    if (!item.is_packet()) {
      // A hop-by-hop acknowledgement frame means nothing to a packet side.
      const Result<std::optional<ReliableHeader>> section = item.reliable_section();
      if (item.trailer_matches() && section && *section && (*section)->is_control()) return {};
      VORL_TRY_ASSIGN(decoded, item.unpack());
    }
    const Packet& packet = decoded ? *decoded : item.packet();
    if (Result<void> sent = (**packet_tx)(packet); !sent) {
      state_.lock()->stats.note_tx_drop(d, ty);
      return sent;
    }
    bytes = item.is_packet() ? packed_len(packet) : item.packed().size();
  } else {
    SharedBytes envelope;
    if (const Packet* packet = item.if_packet()) {
      VORL_TRY_ASSIGN(envelope, pack_packet(*packet));
    } else {
      envelope = item.packed();
    }
    if (!snapshot.framing) {
      VORL_TRY(call_packed_tx(snapshot.tx, envelope));
      bytes = envelope.size();
    } else {
      VORL_TRY_ASSIGN(const SideFrames frames, encode_side_frames(d, *snapshot.framing, envelope));
      for (size_t i = 0; i < frames.size(); ++i) {
        VORL_TRY(call_packed_tx(snapshot.tx, frames[i]));
        bytes = saturating_add(bytes, frames[i].size());
      }
    }
  }
  const uint64_t ended = clock_->now_ms();
  state_.lock()->note_sent(d, ty, bytes, started_ms, ended);
  return {};
}

Result<bool> Relay::send_replay_item() {
  std::optional<ReplayEntry> replay;
  {
    auto state = state_.lock();
    if (auto front = state->replay_queue.pop_front()) replay = std::move(front->item);
  }
  if (!replay) return false;
  const RouterItem item(replay->frame);
  VORL_TRY_ASSIGN(const RouteHeader header, peek_checked_route_header(replay->frame.span()));
  if (!header.reliable) return false;
  const uint64_t d = replay->side;
  const uint32_t ty = header.ty;
  const uint32_t seq = header.reliable->seq;
  // A resend that does not happen must not leave the frame marked as being
  // resent: the timer and the peer's requests would pass it over for good.
  const auto clear_mark = [&] { state_.lock()->reliable.tx_channel(d, ty).clear_resend_mark(seq); };
  SideSnapshot snapshot;
  {
    auto state = state_.lock();
    if (!state->reliable.tx_channel(d, ty).history.contains(seq)) return false;  // acknowledged or given up
    const Side* side = state->side(d);
    if (side == nullptr || !side->egress_enabled) {
      state->reliable.tx_channel(d, ty).clear_resend_mark(seq);
      return TelemetryError::handler("relay: invalid side id");
    }
    snapshot.copy_from(*side);
  }
  std::optional<SideTxBusyFlag> busy = SideTxBusyFlag::take(side_tx_busy_);
  if (!busy) {
    Result<void> queued = state_.lock()->push_replay(std::move(*replay));
    if (!queued) {
      clear_mark();
      return std::move(queued).error();
    }
    return false;
  }
  if (Result<void> sent = hand_to_side(d, snapshot, item, ty, clock_->now_ms()); !sent) {
    clear_mark();
    return std::move(sent).error();
  }
  auto state = state_.lock();
  auto& history = state->reliable.tx_channel(d, ty).history;
  if (auto entry = history.find(seq); entry != history.end()) {
    entry->second.last_send_ms = clock_->now_ms();
    entry->second.requested = false;
  }
  return true;
}

Result<void> Relay::retransmit_scan() {
  std::vector<DueResend> due;
  {
    auto state = state_.lock();
    due = collect_node_resends(*state, [&] { return clock_->now_ms(); });
  }
  for (const DueResend& resend : due) VORL_TRY(queue_replay(resend.side, resend.ty, resend.seq));
  return {};
}

Result<void> Relay::release_overdue_gaps() {
  std::vector<GapRelease> releases;
  {
    auto state = state_.lock();
    releases = state->reliable.release_overdue_gaps(clock_->now_ms(), state->stats);
  }
  for (GapRelease& release : releases) {
    VORL_TRY(queue_reliable_control(kReliableAckType, release.side, release.ty, release.last));
    VORL_TRY(accept_released(ItemSource::from_side(release.side), release.frames));
  }
  return {};
}

Result<std::optional<RelayRxEntry>> Relay::retransmit_scan_then_pop_rx() {
  std::vector<DueResend> due;
  {
    auto state = state_.lock();
    due = collect_node_resends(*state, [&] { return clock_->now_ms(); });
    // Nothing due, nearly always: the scan's hold takes the item as well.
    if (due.empty()) {
      std::optional<BoundedDeque<RelayRxEntry>::Entry> front = state->rx_queue.pop_front();
      if (!front) return std::optional<RelayRxEntry>();
      return std::optional<RelayRxEntry>(std::move(front->item));
    }
  }
  for (const DueResend& resend : due) VORL_TRY(queue_replay(resend.side, resend.ty, resend.seq));
  return pop_rx();
}

std::optional<RelayRxEntry> Relay::pop_rx() {
  auto state = state_.lock();
  std::optional<BoundedDeque<RelayRxEntry>::Entry> front = state->rx_queue.pop_front();
  if (!front) return std::nullopt;
  return std::move(front->item);
}

Result<void> Relay::requeue_tx(RelayTxEntry entry, TxOutcome outcome) {
  if (outcome == TxOutcome::HistoryFull) {
    VORL_TRY_ASSIGN(const uint32_t ty, entry.item.data_type());
    entry.awaits_history = std::pair(entry.side, ty);
  }
  VORL_TRY_ASSIGN(entry.priority, item_priority(entry.item));
  return state_.lock()->push_tx(std::move(entry));
}

bool Relay::timed_out(uint32_t timeout_ms, uint64_t started_ms) const {
  return timeout_ms != 0 && clock_->now_ms() - started_ms >= timeout_ms;
}

Result<void> Relay::process_rx_queue(uint32_t timeout_ms) {
  VORL_TRY(poll_discovery());
  VORL_TRY(release_overdue_gaps());
  const uint64_t started = clock_->now_ms();
  for (;;) {
    std::optional<RelayRxEntry> entry = pop_rx();
    if (!entry) return {};
    VORL_TRY(handle_rx_item(*entry));
    if (timed_out(timeout_ms, started)) return {};
  }
}

Result<void> Relay::process_tx_queue(uint32_t timeout_ms) {
  if (side_tx_busy()) return {};
  VORL_TRY(poll_discovery());
  const uint64_t started = clock_->now_ms();
  for (;;) {
    VORL_TRY(retransmit_scan());
    VORL_TRY_ASSIGN(const bool replayed, send_replay_item());
    if (replayed) {
      if (timed_out(timeout_ms, started)) return {};
      continue;
    }
    std::optional<PoppedTx> popped = pop_tx_item();
    if (!popped) return {};
    VORL_TRY_ASSIGN(const TxOutcome outcome, transmit_item(*popped));
    if (outcome == TxOutcome::Busy) return requeue_tx(std::move(popped->entry), outcome);
    if (outcome == TxOutcome::HistoryFull) VORL_TRY(requeue_tx(std::move(popped->entry), outcome));
    if (outcome == TxOutcome::Sent && timed_out(timeout_ms, started)) return {};
  }
}

Result<void> Relay::process_all_queues(uint32_t timeout_ms) {
  if (side_tx_busy()) return {};
  VORL_TRY(poll_discovery());
  VORL_TRY(release_overdue_gaps());
  const uint64_t started = clock_->now_ms();
  for (;;) {
    VORL_TRY_ASSIGN(std::optional<RelayRxEntry> rx, retransmit_scan_then_pop_rx());
    if (rx) VORL_TRY(handle_rx_item(*rx));
    if (timed_out(timeout_ms, started)) return {};
    // A waiting resend goes first; the hold that finds none takes the item.
    bool replay_first = false;
    bool replayed = false;
    std::optional<PoppedTx> popped = pop_tx_item(&replay_first);
    if (replay_first) {
      VORL_TRY_ASSIGN(replayed, send_replay_item());
      popped = pop_tx_item();
    }
    if (popped) {
      VORL_TRY_ASSIGN(const TxOutcome outcome, transmit_item(*popped));
      // A busy side keeps the item, as the TX loop does.
      if (outcome == TxOutcome::Busy) return requeue_tx(std::move(popped->entry), outcome);
      if (outcome == TxOutcome::HistoryFull) VORL_TRY(requeue_tx(std::move(popped->entry), outcome));
      if (outcome == TxOutcome::Sent) {
        if (timed_out(timeout_ms, started)) return {};
        continue;
      }
    }
    const bool progress = rx.has_value() || replayed;
    if (!progress || timed_out(timeout_ms, started)) return {};
  }
}

Result<void> Relay::periodic(uint32_t timeout_ms) {
  VORL_TRY(poll_discovery());
  return process_all_queues(timeout_ms);
}

}  // namespace vorl
