// The receive path: the host's entry points, receive processing in its
// fixed order, and the hop-by-hop receiver of reliable links.
#include <algorithm>
#include <array>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "queue/item_costs.h"
#include "queue/queue_priority.h"
#include "reliable/end_to_end.h"
#include "reliable/ordered_reply.h"
#include "router/router.h"
#include "side_transport/side_frame.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

// `bytes` copied into `spare` unless someone still holds it (then into a new
// block that becomes the spare).
SharedBytes copy_reusing(SharedBytes& spare, ByteView bytes) {
  return SharedBytes::build_reusing(spare, bytes.size(),
                                    [&](uint8_t* out) { std::memcpy(out, bytes.data(), bytes.size()); });
}

// Received bytes are usually done with when the receive returns: each thread
// copies them into one reused block while no one keeps the last.
SharedBytes copy_bytes(ByteView bytes) {
  if (bytes.size() > kReusedBlockLimit) return SharedBytes(bytes);
  thread_local SharedBytes spare;
  return copy_reusing(spare, bytes);
}

// Queued bytes are kept until the queue is processed, and a host queues a
// burst of them between two processing calls. Each thread takes turns
// through a ring of spare blocks as deep as such a burst: when a block's turn
// comes back, the frame it held has long been processed and it is free.
constexpr size_t kQueuedSpareBlocks = 64;

SharedBytes copy_queued_bytes(ByteView bytes) {
  if (bytes.size() > kReusedBlockLimit) return SharedBytes(bytes);
  thread_local std::array<SharedBytes, kQueuedSpareBlocks> spares;
  thread_local size_t turn = 0;
  SharedBytes& spare = spares[turn];
  turn = (turn + 1) % kQueuedSpareBlocks;
  return copy_reusing(spare, bytes);
}

// A damaged frame from a side is not refused at the door: receive processing
// drops it, and on a reliable link asks for it again.
bool damaged_side_frame(const RouterItem& item) {
  const SharedBytes* frame = item.if_packed();
  return frame && frame->size() >= 4 && !item.trailer_matches();
}

// A damaged frame queues last.
Result<uint8_t> side_item_priority(const RouterItem& item) {
  if (damaged_side_frame(item)) return uint8_t{0};
  return queued_item_priority(item);
}

// What taking a side's frame refuses: a whole frame whose header cannot be
// read. A priority is only computed where the frame is queued; this is the
// one refusal that computation makes (the header's own error).
Result<void> check_side_item(const RouterItem& item) {
  if (item.is_packet() || damaged_side_frame(item)) return {};
  VORL_TRY(item.packed_header());
  return {};
}

// A packed frame as a link sees it: damaged (its trailer disagrees), or
// its header and reliable section.
struct LinkView {
  bool damaged = false;
  const EnvelopeHeader* header = nullptr;
  std::optional<ReliableHeader> section;
};

// The first steps of `link_view` and `passes_plain_link`: "short buffer"
// for a frame too short for its trailer, null for a damaged one, else its header.
Result<const EnvelopeHeader*> intact_frame_header(const RouterItem& item) {
  if (item.packed().size() < 4) return TelemetryError::unpack("short buffer");
  if (!item.trailer_matches()) return static_cast<const EnvelopeHeader*>(nullptr);
  return item.packed_header();
}

Result<LinkView> link_view(const RouterItem& item) {
  VORL_TRY_ASSIGN(const EnvelopeHeader* header, intact_frame_header(item));
  if (header == nullptr) return LinkView{.damaged = true};
  VORL_TRY_ASSIGN(std::optional<ReliableHeader> section, item.reliable_section());
  return LinkView{.header = header, .section = section};
}

// Whether a frame goes on past a link without hop-by-hop service: a damaged
// frame and a control frame stop there. Asked of nearly every frame from a
// side, so it reads the item's answers in place rather than building a
// `LinkView`.
Result<bool> passes_plain_link(const RouterItem& item) {
  VORL_TRY_ASSIGN(const EnvelopeHeader* header, intact_frame_header(item));
  if (header == nullptr) return false;
  VORL_TRY_ASSIGN(const std::optional<ReliableHeader> section, item.reliable_section());
  return !(section && section->is_control());
}

}  // namespace

// --- entry points

Result<void> Router::receive(const Packet& packet) {
  if (side_tx_busy()) return receive_queue(packet);
  RxItem rx{ItemSource::local(), RouterItem(packet)};
  VORL_TRY_ASSIGN(rx.priority, item_priority(rx.item));
  return receive_item(rx, false);
}

Result<void> Router::receive_packed(ByteView bytes) {
  if (side_tx_busy()) return receive_packed_queue(bytes);
  RxItem rx{ItemSource::local(), RouterItem(copy_bytes(bytes))};
  VORL_TRY_ASSIGN(rx.priority, item_priority(rx.item));
  return receive_item(rx, false);
}

Result<void> Router::receive_from_side(const Packet& packet, uint64_t side) {
  if (side_tx_busy()) return receive_queue_from_side(packet, side);
  VORL_TRY(check_ingress(side));
  RxItem rx{ItemSource::from_side(side), RouterItem(packet)};
  VORL_TRY_ASSIGN(rx.priority, item_priority(rx.item));
  return receive_item(rx, false);
}

Result<void> Router::receive_packed_from_side(ByteView bytes, uint64_t side) {
  if (side_tx_busy()) return receive_packed_queue_from_side(bytes, side);
  // A bare envelope's side is checked by the receive hold, or before its
  // header's error is reported: either way the side's error comes first, as
  // for a framed one.
  const bool framed = has_side_magic(bytes);
  std::optional<SharedBytes> envelope;  // a bare envelope is taken as it came
  if (framed) {
    VORL_TRY_ASSIGN(envelope, framed_envelope(side, copy_bytes(bytes)));
    if (!envelope) return {};  // a piece of something not yet whole
  }
  const RxItem rx{ItemSource::from_side(side), RouterItem(envelope ? std::move(*envelope) : copy_bytes(bytes))};
  if (Result<void> taken = check_side_item(rx.item); !taken) {
    return side_refusal(side, framed, rx.item, false, std::move(taken));
  }
  return receive_item(rx, false);
}

Result<void> Router::receive_queue(const Packet& packet) {
  VORL_TRY(packet.validate());
  RxItem rx{ItemSource::local(), RouterItem(packet)};
  VORL_TRY_ASSIGN(rx.priority, queued_item_priority(rx.item));
  return state_.lock()->push_rx(std::move(rx));
}

Result<void> Router::receive_packed_queue(ByteView bytes) {
  RxItem rx{ItemSource::local(), RouterItem(copy_queued_bytes(bytes))};
  VORL_TRY_ASSIGN(rx.priority, queued_item_priority(rx.item));
  return state_.lock()->push_rx(std::move(rx));
}

Result<void> Router::receive_queue_from_side(const Packet& packet, uint64_t side) {
  VORL_TRY(check_ingress(side));
  VORL_TRY(packet.validate());
  RxItem rx{ItemSource::from_side(side), RouterItem(packet)};
  VORL_TRY_ASSIGN(rx.priority, queued_item_priority(rx.item));
  return state_.lock()->push_rx(std::move(rx));
}

Result<void> Router::receive_packed_queue_from_side(ByteView bytes, uint64_t side) {
  // As a direct receive: a bare envelope's side is checked by the hold that
  // queues it, or before its header's error is reported.
  const bool framed = has_side_magic(bytes);
  std::optional<SharedBytes> envelope;
  if (framed) {
    VORL_TRY_ASSIGN(envelope, framed_envelope(side, copy_queued_bytes(bytes)));
    if (!envelope) return {};
  }
  RxItem rx{ItemSource::from_side(side), RouterItem(envelope ? std::move(*envelope) : copy_queued_bytes(bytes))};
  // The priority's answer is scoped to its check: nothing of it is left to
  // destroy on the way out.
  if (const Result<uint8_t> priority = side_item_priority(rx.item); priority) {
    rx.priority = *priority;
  } else {
    return side_refusal(side, framed, rx.item, true, priority.error());
  }
  auto state = state_.lock();
  if (!framed) VORL_TRY(state->check_ingress(side));
  return state->push_rx(std::move(rx));
}

Result<std::optional<SharedBytes>> Router::framed_envelope(uint64_t side, const SharedBytes& frame) {
  VORL_TRY(check_ingress(side));
  return decode_side_frame(side, frame);
}

Result<void> Router::side_refusal(uint64_t side, bool framed, const RouterItem& item, bool queue,
                                  Result<void> refusal) {
  if (!refusal && !framed) VORL_TRY(check_ingress(side));
  // Naming what this process has not learnt yet: the side is asked for the
  // schema that tells it, and its link resends the frame.
  if (!refusal && names_unregistered_schema(item.packed().span())) (void)request_schema(side, queue);
  return refusal;
}

// --- receive processing

Result<void> Router::receive_item(const RxItem& rx, bool queued, StateGuard* held) {
  const RouterItem& item = rx.item;
  const bool from_side = rx.source.is_side();

  // A packed frame's header, read once for every step below; a frame whose
  // header cannot be read skips the steps that need it.
  const Packet* packet = item.if_packet();
  const Result<const EnvelopeHeader*> header = packet ? Result<const EnvelopeHeader*>(nullptr) : item.packed_header();
  const std::optional<uint32_t> ty = packet   ? std::optional<uint32_t>(packet->ty())
                                     : header ? std::optional<uint32_t>((*header)->ty)
                                              : std::nullopt;

  const bool application = ty && is_application_type(*ty);
  // A link's own control is consumed here: kept out of the recent ids, which
  // then remember the packets that travel for longer.
  const bool hop_control =
      from_side && ty && *ty >= kReliableAckType && *ty <= kReliablePartialAckType && is_hop_control_item(item);
  // Under a hold already taken the state is asked in hand: the lock is not
  // taken twice.
  const bool packed_variable =
      !packet && application && (held ? is_network_variable_type(**held, *ty) : is_network_variable_type(*ty));

  // One hold checks the side, counts the arrival and, for a frame, reads
  // what the link offers; that answer serves the link step below unless a
  // network variable's callbacks run in between. A frame that a link
  // without hop-by-hop service lets through, whatever the link's state, is
  // also checked for a duplicate in this hold: nothing in between could
  // change that answer.
  std::optional<bool> link_reliable;
  std::optional<Result<bool>> seen;  // the duplicate check, when made in the hold
  if (from_side) {
    const uint64_t bytes = !ty ? 0 : packet ? packed_len(*packet) : item.packed().size();
    const bool reads_link = !packet && !packed_variable;
    const bool plain_pass = reads_link && passes_plain_link(item).value_or(false);
    // Before the lock: it may read the registry (a queued frame was read when queued).
    const uint64_t key = plain_pass ? item.duplicate_key() : 0;
    auto state = held ? std::move(*held) : state_.lock();
    VORL_TRY(state->check_ingress(rx.source.side));
    if (ty) state->stats.count_packet_stats(rx.source.side, *ty, bytes);
    if (reads_link) link_reliable = link_is_reliable(*state, rx.source.side, clock_->now_ms());
    if (plain_pass && link_reliable == false && !hop_control) seen = state->check_recent_id(key);
  } else if (held) {
    const StateGuard dropped = std::move(*held);  // no arrival hold for a local item
  }
  if (from_side && application) {
    const bool has_destinations = packet ? !packet->destinations().empty() : !(*header)->destinations.empty();
    if (has_destinations || item_type_is_reliable(item, *ty)) {
      // A frame whose id cannot be read has no way back to note.
      if (const std::optional<uint64_t> id = item.readable_id()) note_return_route(rx.source.side, *id);
    }
  }
  if (application) {
    if (packet) {
      VORL_TRY(apply_network_variable(*packet, true));
    } else if (packed_variable) {
      VORL_TRY_ASSIGN(const Packet decoded, item.unpack_validated());
      VORL_TRY(apply_network_variable(decoded, true));
    }
  }

  std::vector<SharedBytes> released;
  bool go_on = true;
  if (from_side && !packet && !seen) {
    VORL_TRY_ASSIGN(go_on, check_link(rx.source.side, item, queued, released, link_reliable));
    if (!go_on && released.empty()) return {};
  }

  Result<void> first = [&]() -> Result<void> {
    if (!go_on) return {};  // held, or released below in its place
    bool duplicate = false;
    if (!hop_control) {
      VORL_TRY_ASSIGN(duplicate, seen ? std::move(*seen) : check_duplicate(item));
    }
    if (duplicate) {
      VORL_TRY(pass_requested_value(rx, queued));
      return answer_duplicate(rx, queued);
    }
    // A frame's header read above serves dispatch as it stands.
    if (header && *header != nullptr) return dispatch(rx, queued, ReceivedLists::of(**header));
    return dispatch(rx, queued, nullptr);
  }();
  // The frames the arrival released go on whatever became of it.
  Result<void> rest = receive_released(rx.source, released, queued);
  if (!rest && first) first = std::move(rest);
  return first;
}

Result<void> Router::receive_released(ItemSource source, std::vector<SharedBytes>& released, bool queued) {
  Result<void> first;
  for (SharedBytes& frame : released) {
    Result<void> one = [&]() -> Result<void> {
      RxItem next{source, RouterItem(std::move(frame))};
      VORL_TRY_ASSIGN(const bool seen, check_duplicate(next.item));
      if (seen) return {};
      VORL_TRY_ASSIGN(next.priority, item_priority(next.item));
      return dispatch(next, queued, nullptr);
    }();
    if (!one && first) first = std::move(one);
  }
  return first;
}

Result<void> Router::answer_duplicate(const RxItem& rx, bool queued) {
  if (!rx.source.is_side()) return {};
  std::optional<Packet> decoded;
  if (!rx.item.is_packet()) {
    Result<Packet> unpacked = rx.item.unpack();
    if (!unpacked) return {};
    decoded = std::move(*unpacked);
  }
  const Packet& packet = decoded ? *decoded : rx.item.packet();
  if (packet.destinations().empty() && !schema_registry().data_type_is_reliable(packet.ty())) return {};
  if (packet.sender() == sender_id()) return {};
  VORL_TRY_ASSIGN(const bool for_us, is_addressed_to_self(rx.item));
  // The first acknowledgement may have been lost: answer the copy too.
  if (for_us && packet_has_local_handler(packet)) return send_end_to_end_ack(rx.item.item_id(), queued);
  return {};
}

std::optional<bool> Router::link_is_reliable(const RouterState& state, uint64_t side, uint64_t now_ms) const {
  const Side* live = state.side(side);
  if (live == nullptr) return std::nullopt;
  // A shared medium (several peers heard lately) gets no hop-by-hop service.
  return live->reliable_enabled && config_.reliable != 0 && side_tx_kind(live->tx) != SideTxKind::Packet &&
         !state.discovery.side_has_fresh_announcer(side, now_ms);
}

Result<bool> Router::check_link(uint64_t side, const RouterItem& item, bool queued, std::vector<SharedBytes>& released,
                                std::optional<bool> known) {
  const std::optional<bool> live = known ? known : link_is_reliable(*state_.lock(), side, clock_->now_ms());
  if (!live) return TelemetryError::handler("router: invalid side id");
  if (!*live) return passes_plain_link(item);
  const SharedBytes& frame = item.packed();
  VORL_TRY_ASSIGN(const LinkView view, link_view(item));
  if (view.damaged) {
    VORL_TRY(request_damaged_frame(side, frame.span(), queued));
    return false;
  }
  const std::optional<ReliableHeader>& section = view.section;
  if (!section || !item_type_is_reliable(item, view.header->ty)) return true;
  const uint32_t ty = view.header->ty;
  if (section->is_control()) {
    ack_reliable_channel(side, ty, section->ack);
    return false;
  }
  if (section->flags & ReliableHeader::kUnsequenced) return true;
  if (section->flags & ReliableHeader::kUnordered) return accept_unordered(side, ty, section->seq, item, queued);
  return accept_in_order(side, ty, section->seq, item, queued, released);
}

Result<bool> Router::accept_unordered(uint64_t side, uint32_t ty, uint32_t seq, const RouterItem& item, bool queued) {
  const ReliableArrival arrival{side, ty, seq, item.duplicate_key(), clock_->now_ms()};
  const bool repeat = [&] {
    auto state = state_.lock();
    return state->reliable.unordered_repeat(arrival, state->stats);
  }();
  // A repeat means our acknowledgement was lost: answer it again, deliver nothing.
  VORL_TRY(send_reliable_ack(side, ty, seq, queued));
  if (repeat) return false;
  // Recorded only once acknowledged: a frame whose acknowledgement failed is dropped and comes again.
  return state_.lock()->reliable.note_unordered_delivered(arrival);
}

Result<bool> Router::accept_in_order(uint64_t side, uint32_t ty, uint32_t seq, const RouterItem& item, bool queued,
                                     std::vector<SharedBytes>& released) {
  const uint64_t key = item.duplicate_key();
  OrderedReceipt receipt;
  {
    auto state = state_.lock();
    const ReliableArrival arrival{side, ty, seq, key, clock_->now_ms()};
    const auto admit = [&](uint64_t bytes) { return state->admit_shared_budget(bytes, type_queue_priority(ty)); };
    VORL_TRY_ASSIGN(receipt, state->reliable.accept_ordered(arrival, item.packed(), released, state->stats, admit));
  }
  return reply_to_ordered(receipt, released, [&](uint32_t control_type, uint32_t number) {
    return send_reliable_control(control_type, side, ty, number, queued);
  });
}

Result<void> Router::request_damaged_frame(uint64_t side, ByteView frame, bool queued) {
  const Result<RouteHeader> header = peek_route_header(frame.first(frame.size() - 4));
  if (!header || !header->reliable || !schema_registry().data_type_is_reliable(header->ty)) return {};
  const ReliableHeader& section = *header->reliable;
  if (section.flags & ReliableHeader::kUnsequenced) return {};
  uint32_t wanted = section.seq;
  if (!(section.flags & ReliableHeader::kUnordered)) {
    wanted = std::min(wanted, state_.lock()->reliable.rx_channel(side, header->ty).expected_seq);
  }
  return send_reliable_packet_request(side, header->ty, wanted, queued);
}

}  // namespace vorl
