// The transmit path: one request carried out at once or queued.
#include <algorithm>

#include "base/sorted_unique.h"
#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "packet/node_key.h"
#include "queue/item_costs.h"
#include "queue/queue_priority.h"
#include "router/router.h"
#include "router/send_internals.h"
#include "timesync/timesync_gate.h"
#include "wire_format/envelope_writer.h"

namespace vorl {

Result<void> Router::transmit(TxRequest&& request, bool skip_local, bool from_queue) {
  if (auto* route = std::get_if<RouteRequest>(&request)) {
    if (route->checked_at_version && *route->checked_at_version == schema_registry().version()) {
      // Still as it was checked: sent as a fresh one is, on this moment's
      // facts and clock reading.
      VORL_TRY_ASSIGN(const uint32_t ty, route->item.data_type());
      const FreshSend fresh{.facts = send_facts(ty), .now_ms = clock_->now_ms()};
      return transmit_route(std::move(route->item), skip_local, from_queue, &fresh);
    }
    return transmit_route(std::move(route->item), skip_local, from_queue);
  }
  if (auto* directed = std::get_if<DirectedRequest>(&request)) {
    const std::optional<uint64_t> topology_side = own_topology_side(*directed);
    Result<void> done = transmit_directed(directed->source, directed->item, directed->side, skip_local, from_queue,
                                          nullptr, std::nullopt, directed->timesync_turn_spent);
    // A TOPOLOGY that did not go out leaves the side's neighbour behind.
    if (!done && topology_side) state_.lock()->discovery.require_full_send(*topology_side);
    return done;
  }
  if (auto* retransmit = std::get_if<RetransmitRequest>(&request))
    return transmit_retransmit(retransmit->packet_id, from_queue);
  return transmit_forward(std::move(std::get<ForwardRequest>(request)));
}

// Beside the type's facts, which every send reads, so that it is inlined there.
bool Router::e2e_required_by(uint32_t ty, E2eEncryptionPolicy policy) const {
  if (!is_application_type(ty)) return false;
  switch (config_.e2e_mode) {
    case E2eMode::Off:
    case E2eMode::RequireOn: return policy == E2eEncryptionPolicy::RequireOn;
    case E2eMode::PreferOn: return policy != E2eEncryptionPolicy::PreferOff;
    case E2eMode::All: return true;
  }
  return true;
}

Router::SendFacts Router::send_facts(uint32_t ty) { return send_facts(ty, is_network_variable_type(ty)); }

Router::SendFacts Router::send_facts(uint32_t ty, bool network_variable) {
  // Forwarding reads them for every item, mostly of one type: the last
  // answer serves this thread until the tables change, for the same
  // question and sealing mode. The version is taken before the tables, so
  // that tables newer than it are read again, never kept as if they were
  // older. Whether this router can seal changes with its key sources: that
  // is asked again on every call that needs it.
  struct Memo {
    bool read = false;
    uint64_t version = 0;
    bool network_variable = false;
    E2eMode mode = E2eMode::Off;
    SendFacts facts;
  };
  thread_local Memo memo;
  const uint64_t version = schema_registry().version();
  if (!memo.read || memo.version != version || memo.facts.ty != ty || memo.network_variable != network_variable ||
      memo.mode != config_.e2e_mode) {
    memo.facts = send_facts(type_record_facts(ty), network_variable);
    memo.read = true;
    memo.version = version;
    memo.network_variable = network_variable;
    memo.mode = config_.e2e_mode;
  }
  SendFacts facts = memo.facts;
  if (facts.e2e_required) facts.seals = sealing_available();
  return facts;
}

Router::SendFacts Router::send_facts(uint32_t ty, const DataTypeRecord* type, const SchemaCatalog& catalog) {
  return send_facts(type_record_facts(ty, type, catalog), is_network_variable_type(ty));
}

Router::SendFacts Router::send_facts(const TypeRecordFacts& record, bool network_variable) const {
  SendFacts facts = record.facts;
  if (network_variable) facts.priority = kNetworkVariablePriority;
  facts.e2e_required = e2e_required_by(facts.ty, record.policy);
  facts.seals = facts.e2e_required && sealing_available();
  return facts;
}

Router::TypeRecordFacts Router::type_record_facts(uint32_t ty, const DataTypeRecord* type,
                                                  const SchemaCatalog& catalog) {
  TypeRecordFacts record{.facts = {.ty = ty}};
  record.facts.heartbeat = catalog.heartbeat_type_id() == ty;
  record.facts.priority = type_queue_priority(ty, type);
  if (type != nullptr) {
    record.facts.reliable = type->reliable;
    record.policy = type->e2e_encryption;
  }
  return record;
}

Router::TypeRecordFacts Router::type_record_facts(uint32_t ty) {
  return schema_registry().read_catalog(
      [&](const SchemaCatalog& catalog) { return type_record_facts(ty, catalog.find_data_type(ty), catalog); });
}

bool Router::has_local_endpoint(const RouterItem& item) const {
  const Packet* packet = item.if_packet();
  const Result<const EnvelopeHeader*> header = packet ? Result<const EnvelopeHeader*>(nullptr) : item.packed_header();
  if (!header) return true;  // the delivery step reports what is wrong with it
  const SharedArray<uint32_t>& endpoints = packet ? packet->endpoints() : (*header)->endpoints;
  return handles_any_of(endpoints.span());
}

Result<Router::SendPrep> Router::prepare_send(const RouterItem& item, const SendFacts& facts, bool skip_local,
                                              bool from_queue, bool* routes_known, const HeldStep* then) {
  if (unsealable(facts)) return TelemetryError::bad_arg();
  const bool application = is_application_type(facts.ty);
  if (const Packet* packet = item.if_packet(); packet && application) {
    VORL_TRY(apply_network_variable(*packet, true));
  }
  if (skip_local) return SendPrep::Send;
  const uint64_t key = item.duplicate_key();  // before the lock: it may read the registry
  // With no handler for any of its endpoints, delivery would find nothing to
  // call; what it checks first, the send checks here (a query of the
  // handler table, asked before the hold so that `then` knows).
  const bool delivers = application && has_local_endpoint(item);
  {
    auto state = state_.lock();
    VORL_TRY_ASSIGN(const bool duplicate, state->check_recent_id(key));
    if (duplicate) return SendPrep::Stop;
    const bool known = !state->discovery.routes.empty();
    if (routes_known) *routes_known = known;
    if (then && !delivers) VORL_TRY((*then)(*state, known));
  }
  if (!delivers) return SendPrep::Send;
  VORL_TRY(deliver_locally(item, from_queue));
  return SendPrep::SendAfterDelivery;
}

Result<void> Router::transmit_route(RouterItem&& item, bool skip_local, bool from_queue, const FreshSend* fresh) {
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  const SendFacts facts = fresh ? fresh->facts : send_facts(ty);
  // Queued sends and control traffic are not tracked end to end; nothing is
  // tracked while discovery knows no route, which the duplicate check's
  // hold tells, or a fresh hold once local handlers have run.
  const bool trackable = !skip_local && !from_queue && is_application_type(ty);
  // Time-synchronisation traffic is asked about first, so that no slow side
  // spends its turn on a send that goes nowhere.
  const bool timesync = is_timesync_type(ty);
  bool routes_known = false;

  // A fresh packet needs nothing between the duplicate check and route
  // selection (it was checked as it was built, and its clock reading
  // serves): unless local handlers run first, or it is to be tracked or
  // gated, the duplicate check's hold selects its sides and copies the first.
  PlainRoute plain;
  bool selected = false;
  const auto select_in_hold = [&](RouterState& state, bool known) -> Result<void> {
    if ((trackable && known) || timesync) return {};
    selected = true;
    const Packet& packet = item.packet();
    return select_plain_route(state, item, packet.endpoints().span(), packet.destinations().span(), facts,
                              fresh->now_ms, plain);
  };
  const HeldStep held = select_in_hold;
  VORL_TRY_ASSIGN(const SendPrep prep, prepare_send(item, facts, skip_local, from_queue,
                                                    trackable ? &routes_known : nullptr, fresh ? &held : nullptr));
  if (prep == SendPrep::Stop) return {};
  if (selected) return send_plain_route(item, plain, from_queue, facts);
  const bool delivered = prep == SendPrep::SendAfterDelivery;
  std::span<const uint32_t> endpoints;
  std::span<const uint64_t> destinations;
  if (const Packet* packet = item.if_packet()) {
    // A fresh packet was checked against the catalogue as it was built; a
    // local handler may have changed the catalogue since.
    if (!fresh || delivered) VORL_TRY(packet->validate());
    endpoints = packet->endpoints().span();
    destinations = packet->destinations().span();
  } else {
    VORL_TRY_ASSIGN(const EnvelopeHeader* header, item.packed_header());
    endpoints = header->endpoints.span();
    destinations = header->destinations.span();
  }
  // Read after local delivery, whose handlers may take their time; the
  // caller's reading serves when no handler ran.
  const uint64_t now = fresh && !delivered ? fresh->now_ms : clock_->now_ms();
  if (trackable && delivered) routes_known = !state_.lock()->discovery.routes.empty();
  const bool may_track = trackable && routes_known;
  if (!may_track && !timesync) {
    {
      auto state = state_.lock();
      VORL_TRY(select_plain_route(*state, item, endpoints, destinations, facts, now, plain));
    }
    return send_plain_route(item, plain, from_queue, facts);
  }
  VORL_TRY_ASSIGN(const SideList routable,
                  route_item(item, endpoints, destinations, ItemSource::local(), false, false, facts, now));
  if (routable.empty()) return {};

  std::optional<uint64_t> tracked;
  if (may_track) {
    std::map<uint64_t, uint64_t> destinations;
    {
      auto state = state_.lock();
      VORL_TRY_ASSIGN(destinations, end_to_end_destinations(*state, item));
      filter_end_to_end_destinations(*state, ty, destinations);
    }
    if (!destinations.empty()) {
      std::vector<uint64_t> keys;
      for (const auto& [key, side] : destinations) keys.push_back(key);
      VORL_TRY_ASSIGN(item, pack_item(item, keys));
      VORL_TRY(track_end_to_end(item));
      tracked = item.item_id();
    }
  }
  Result<void> sent = [&]() -> Result<void> {
    VORL_TRY_ASSIGN(const std::vector<uint64_t> sides, select_routes(item, ItemSource::local()));
    return send_on_sides(item, sides, ItemSource::local(), from_queue, &facts);
  }();
  // The caller is told the send failed: its record must not resend it later.
  if (!sent && tracked) forget_end_to_end(*tracked);
  return sent;
}

void Router::forget_end_to_end(uint64_t packet_id) { state_.lock()->reliable.end_to_end.erase(packet_id); }

Result<void> Router::select_plain_route(RouterState& state, const RouterItem& item, std::span<const uint32_t> endpoints,
                                        std::span<const uint64_t> destinations, const SendFacts& facts, uint64_t now_ms,
                                        PlainRoute& route) {
  SelectionTime now(now_ms);
  VORL_TRY(
      select_sides(state, item, endpoints, destinations, ItemSource::local(), true, true, facts, now, route.sides));
  route.now_ms = now_ms;
  // A side that cannot be copied fails in its send, as any other.
  route.first_copied = !route.sides.empty() && copy_live_side(state, route.sides[0], now_ms, route.first);
  return {};
}

Result<void> Router::send_plain_route(const RouterItem& item, const PlainRoute& route, bool from_queue,
                                      const SendFacts& facts) {
  return send_on_sides(item, route.sides.span(), ItemSource::local(), from_queue, &facts, &route);
}

Result<void> Router::send_on_sides(const RouterItem& item, std::span<const uint64_t> sides, ItemSource source,
                                   bool from_queue, const SendFacts* facts, const PlainRoute* plain) {
  // A host's send that one side refuses for a full history is refused whole,
  // before any side takes it: what went out on the others would arrive anyway.
  if (sides.size() > 1 && !source.is_side() && !from_queue && facts && facts->reliable != ReliableMode::None &&
      any_history_full(sides, facts->ty)) {
    (void)report_tx_failure(item, history_full_error(), from_queue);
    return TelemetryError::handler("tx handler failed");
  }
  for (size_t i = 0; i < sides.size(); ++i) {
    // Later sides start after the earlier ones' callbacks: each reads the clock.
    const bool first = i == 0 && plain != nullptr;
    const uint64_t now = first ? plain->now_ms : clock_->now_ms();
    Result<SideSend> sent = first && plain->first_copied
                                ? send_copied(sides[i], plain->first, item, source.is_side(), facts, now)
                                : send_on_side(sides[i], item, source.is_side(), facts, now);
    if (sent && *sent == SideSend::Sent) continue;
    if (sent && *sent == SideSend::HistoryFull) {
      // What was already accepted (relayed, or queued by the host) waits for
      // room on that link; a host's immediate send is refused.
      if (holds_for_history(source, from_queue)) {
        VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
        VORL_TRY(hold_for_history(DirectedRequest{source, item, sides[i], true}, ty));
        continue;
      }
      sent = history_full_error();
    }
    if (sent) {
      // A callback is running: this side and the rest go out on a later pass,
      // on the time-sync turns their selection took.
      Result<void> queued;
      for (size_t j = i; j < sides.size(); ++j) {
        Result<void> one = queue_transmit(DirectedRequest{source, item, sides[j], true}, true);
        if (!one && queued) queued = std::move(one);
      }
      return queued;
    }
    (void)report_tx_failure(item, sent.error(), from_queue);
    return TelemetryError::handler("tx handler failed");
  }
  return {};
}

Result<void> Router::transmit_directed(ItemSource source, const RouterItem& item, uint64_t side, bool skip_local,
                                       bool from_queue, const SendFacts* known, std::optional<uint64_t> now_ms,
                                       bool timesync_turn_spent) {
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  const SendFacts facts = known ? *known : send_facts(ty);
  VORL_TRY_ASSIGN(const SendPrep prep, prepare_send(item, facts, skip_local, from_queue));
  if (prep == SendPrep::Stop) return {};
  DirectedStart start;
  start.now_ms = now_ms;
  start_directed(*state_.lock(), source, ty, side, from_queue, timesync_turn_spent, start);
  return send_directed(source, item, side, start.gate, facts, start.now_ms, from_queue,
                       start.copied ? &start.copy : nullptr);
}

// Inlined into its two callers here: a queued forward's send begins with it.
[[gnu::always_inline]] inline void Router::start_directed(RouterState& state, ItemSource source, uint32_t ty,
                                                          uint64_t side, bool from_queue, bool timesync_turn_spent,
                                                          DirectedStart& start) {
  if (!state.route_allowed(source, ty, side)) return;
  // The gate's reading serves the send too: nothing runs in between, and
  // the side is copied in the same hold.
  if (!start.now_ms) start.now_ms = clock_->now_ms();
  start.gate = gate_directed(state, source, ty, side, *start.now_ms, from_queue, timesync_turn_spent);
  start.copied = start.gate == DirectedGate::Send && copy_live_side(state, side, *start.now_ms, start.copy);
}

namespace {

// The facts a forward's route was decided with, kept with its queued send
// when they will serve it: those of a frame's type as the registry stood
// when the frame was read (the registry unchanged since), not raised for a
// network variable, and of a type that need not travel sealed, whose
// sealing would depend on the key sources as they are at the send.
// (A template: the facts' type is the router's own.)
template <typename Facts>
std::optional<DecidedTypeFacts> kept_for_send(const RouterItem& item, const Facts& facts) {
  if (facts.e2e_required) return std::nullopt;
  const std::optional<RegisteredTypeFacts> read = item.registered_type_facts();
  if (!read || read->ty != facts.ty || read->reliable != facts.reliable ||
      type_queue_priority(read->ty, read->priority) != facts.priority) {
    return std::nullopt;
  }
  return DecidedTypeFacts{
      .ty = facts.ty, .reliable = facts.reliable, .heartbeat = facts.heartbeat, .priority = facts.priority};
}

}  // namespace

bool Router::start_popped_send(RouterState& state, TxQueueEntry& entry, PoppedSend& popped) {
  auto* directed = std::get_if<DirectedRequest>(&entry.request);
  // What `transmit` would read again is what the route was decided with
  // while the registry is as the frame was read under and no network
  // variable can raise the priority; a send that skips local delivery then
  // has nothing to do before its steps under the lock.
  if (directed == nullptr || !entry.decided || !entry.skip_local ||
      network_variables_enabled_.load(std::memory_order_acquire) || !directed->item.registered_type_facts()) {
    return false;
  }
  const DecidedTypeFacts& decided = *entry.decided;
  popped.facts = SendFacts{
      .ty = decided.ty, .reliable = decided.reliable, .heartbeat = decided.heartbeat, .priority = decided.priority};
  start_directed(state, directed->source, decided.ty, directed->side, true, directed->timesync_turn_spent,
                 popped.start);
  popped.begun = true;
  popped.source = directed->source;
  popped.side = directed->side;
  popped.item.emplace(std::move(directed->item));
  return true;
}

Result<bool> Router::transmit_popped(PoppedSend& popped) {
  if (!popped.begun) return transmit_entry(popped.entry);
  const DirectedStart& start = popped.start;
  VORL_TRY(send_directed(popped.source, *popped.item, popped.side, start.gate, popped.facts, start.now_ms, true,
                         start.copied ? &start.copy : nullptr));
  return true;
}

bool Router::any_history_full(std::span<const uint64_t> sides, uint32_t ty) {
  auto state = state_.lock();
  const uint64_t now = clock_->now_ms();
  return std::ranges::any_of(sides, [&](uint64_t side) {
    return link_is_reliable(*state, side, now).value_or(false) &&
           state->reliable.tx_channel(side, ty).history.size() >= runtime_tuning().reliable_max_pending();
  });
}

Router::DirectedGate Router::gate_directed(RouterState& state, ItemSource source, uint32_t ty, uint64_t side,
                                           uint64_t now_ms, bool from_queue, bool timesync_turn_spent) {
  if (!timesync_turn_spent && !timesync_link_gate(state.timesync_slow_sides, state.link_estimates, side, ty, now_ms))
    return DirectedGate::Drop;
  // Frames already waiting for this link go first, so that none is overtaken.
  if (!from_queue && source.is_side() && state.awaits_history(side, ty)) return DirectedGate::Hold;
  return DirectedGate::Send;
}

[[gnu::always_inline]] inline Result<void> Router::send_directed(ItemSource source, const RouterItem& item,
                                                                 uint64_t side, DirectedGate gate,
                                                                 const SendFacts& facts, std::optional<uint64_t> now_ms,
                                                                 bool from_queue, const SideCopy* copy) {
  if (gate == DirectedGate::Drop) return {};
  // Past the gate, the send owns its time-sync turn wherever it waits.
  if (gate == DirectedGate::Hold) return hold_for_history(DirectedRequest{source, item, side, true}, facts.ty);
  Result<SideSend> sent = copy && now_ms ? send_copied(side, *copy, item, source.is_side(), &facts, *now_ms)
                                         : send_on_side(side, item, source.is_side(), &facts, now_ms);
  if (sent && *sent == SideSend::Sent) return {};
  return finish_unsent(std::move(sent), source, item, side, facts, from_queue);
}

Result<void> Router::finish_unsent(Result<SideSend> sent, ItemSource source, const RouterItem& item, uint64_t side,
                                   const SendFacts& facts, bool from_queue) {
  if (sent && *sent == SideSend::HistoryFull) {
    if (holds_for_history(source, from_queue)) return hold_for_history(DirectedRequest{source, item, side, true}, facts.ty);
    sent = history_full_error();
  }
  if (sent) return queue_transmit(DirectedRequest{source, item, side, true}, true);
  (void)report_tx_failure(item, sent.error(), from_queue);
  return TelemetryError::handler("tx handler failed");
}

Result<void> Router::hold_for_history(DirectedRequest request, uint32_t ty) {
  const uint64_t side = request.side;
  const RouterItem item = request.item;
  VORL_TRY_ASSIGN(const uint8_t priority, item_priority(item));
  Result<void> held =
      state_.lock()->push_tx(TxQueueEntry(std::move(request), true, priority, AwaitedHistory{side, ty}));
  if (held) return {};
  note_forward_dropped(item, side, ty);
  return held;
}

void Router::note_forward_dropped(const RouterItem& item, uint64_t side, uint32_t ty) {
  state_.lock()->note_forward_dropped(item, side, ty);
}

Result<void> Router::transmit_retransmit(uint64_t packet_id, bool from_queue) {
  std::optional<RouterItem> item;
  std::vector<uint64_t> sides;
  bool route_again = false;
  {
    auto state = state_.lock();
    auto record = state->reliable.end_to_end.find(packet_id);
    if (record == state->reliable.end_to_end.end()) return {};
    EndToEndPending& pending = record->second;
    pending.queued = false;
    pending.last_send_ms = clock_->now_ms();
    item = RouterItem(pending.packed);
    for (const auto& [key, side] : pending.awaited) sides.push_back(side);
    sort_unique(sides);
    if (sides.empty()) {
      if (pending.had_destinations) {
        state->reliable.end_to_end.erase(record);  // every destination has answered
        return {};
      }
      route_again = true;
    }
  }
  if (route_again) {
    VORL_TRY_ASSIGN(sides, select_routes(*item, ItemSource::local()));
  }
  VORL_TRY(drop_sequenced_sides(*item, sides));
  return send_on_sides(*item, sides, ItemSource::local(), from_queue);
}

Result<void> Router::drop_sequenced_sides(const RouterItem& item, std::vector<uint64_t>& sides) {
  // A sequenced link that took the packet delivers it or gives it up (and
  // counts it given up) within the time the record lives: a resend under a
  // new number would only crowd its window, and the next router would drop
  // it as a duplicate.
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  if (!schema_registry().data_type_is_reliable(ty)) return {};
  auto state = state_.lock();
  const uint64_t now = clock_->now_ms();
  std::erase_if(sides, [&](uint64_t side) { return link_is_reliable(*state, side, now).value_or(false); });
  return {};
}

Result<void> Router::transmit_forward(ForwardRequest request) {
  VORL_TRY_ASSIGN(const RouteHeader header, peek_checked_route_header(request.frame.span()));
  if (!header.reliable) return {};
  const uint32_t seq = header.reliable->seq;
  bool requeued = false;
  Result<void> sent = resend_frame(request, header, requeued);
  // A resend that did not happen must not leave the frame marked as being
  // resent: the timer and the peer's requests would pass it over for good.
  if (!sent && !requeued) clear_resend_mark(request.side, header.ty, seq);
  return sent;
}

void Router::clear_resend_mark(uint64_t side, uint32_t ty, uint32_t seq) {
  state_.lock()->reliable.clear_requested(side, ty, seq);
}

Result<void> Router::resend_frame(const ForwardRequest& request, const RouteHeader& header, bool& requeued) {
  SideCopy copy;
  {
    auto state = state_.lock();
    auto& history = state->reliable.tx_channel(request.side, header.ty).history;
    const auto entry = history.find(header.reliable->seq);
    if (entry == history.end()) return {};
    const Side* side = state->side(request.side);
    if (side == nullptr) return TelemetryError::handler("router: invalid side id");
    if (!side->egress_enabled) {
      // The host closed this way out: nothing is sent, and the resend counts
      // as done rather than failing every timer period.
      entry->second.last_send_ms = clock_->now_ms();
      entry->second.requested = false;
      return {};
    }
    copy.copy_tx(side->tx);
    copy.copy_framing(*side);
    copy.reliable = side->reliable_enabled;
  }
  std::optional<BusyFlag> busy = BusyFlag::take(side_tx_busy_);
  if (!busy) {
    Result<void> queued = queue_transmit(request, true);
    requeued = queued.ok();
    return queued;
  }

  const uint64_t t0 = clock_->now_ms();
  const uint8_t priority = type_priority(header.ty);
  uint64_t attempts = 0;
  uint64_t frame_count = 1;
  if (const PacketSideTx* packet_tx = copy.tx_as<PacketSideTx>()) {
    VORL_TRY_ASSIGN(const Packet packet, unpack_packet(request.frame.span()));
    VORL_TRY(hand_over_packet(request.side, *packet_tx, packet, header.ty, attempts));
  } else {
    VORL_TRY_ASSIGN(frame_count, hand_over_envelope(request.side, copy, request.frame, priority, header.ty, attempts));
  }
  const uint64_t bytes = request.frame.size();  // the envelope, whatever framing made of it
  const uint64_t sent_at = finish_send(request.side, header.ty, bytes, false, attempts, frame_count, t0);
  auto state = state_.lock();
  auto& history = state->reliable.tx_channel(request.side, header.ty).history;
  if (auto entry = history.find(header.reliable->seq); entry != history.end()) {
    entry->second.last_send_ms = sent_at;
    entry->second.requested = false;
  }
  return {};
}

Result<void> Router::queue_transmit(TxRequest&& request, bool skip_local) {
  uint8_t priority = 255;
  if (const auto* route = std::get_if<RouteRequest>(&request)) {
    VORL_TRY_ASSIGN(priority, item_priority(route->item));
  } else if (const auto* directed = std::get_if<DirectedRequest>(&request)) {
    VORL_TRY_ASSIGN(priority, item_priority(directed->item));
  } else if (const auto* forward = std::get_if<ForwardRequest>(&request)) {
    VORL_TRY_ASSIGN(const RouteHeader header, peek_checked_route_header(forward->frame.span()));
    priority = forward_queue_priority(header.ty);
  }
  return push_tx_queue(std::move(request), skip_local, priority);
}

Result<void> Router::push_tx_queue(TxRequest&& request, bool skip_local, uint8_t priority) {
  return state_.lock()->push_tx(std::move(request), skip_local, priority);
}

Result<void> Router::transmit_or_queue(TxRequest request, bool queue) {
  if (queue) return queue_transmit(std::move(request), true);
  return transmit(std::move(request), true, false);
}

Result<void> Router::forward_packed(const RouterItem& received, ItemSource source, bool queue) {
  VORL_TRY_ASSIGN(const RouterItem item, rewrite_for_forwarding(received));
  VORL_TRY_ASSIGN(const ReceivedLists read, read_received(item, nullptr));
  return forward_selected(item, read, source, queue);
}

Result<void> Router::forward_selected(const RouterItem& item, const ReceivedLists& read, ItemSource source, bool queue,
                                      const SendFacts* known) {
  const uint32_t ty = read.ty;
  const std::span<const uint32_t> endpoints = read.endpoints;
  if (served_here_alone(ty, endpoints, read.destinations, is_network_variable_type(ty))) return {};
  const SendFacts facts = known ? *known : send_facts(ty);
  if (queue) return queue_forward(item, endpoints, read.destinations, source, facts);
  const uint64_t now = clock_->now_ms();
  if (!source.is_side()) {
    // Not from a side, it may be this router's own announcement, which
    // `transmit` watches for.
    VORL_TRY_ASSIGN(const SideList sides,
                    route_item(item, endpoints, read.destinations, source, true, false, facts, now));
    for (uint64_t side : sides) VORL_TRY(transmit(DirectedRequest{source, item, side}, true, false));
    return {};
  }
  // Of the checks before a packed item's send (no local delivery) only the
  // sealing gate applies, which reads the type's facts alone: the first
  // side's checks share the selection's hold of the state lock. A decoded
  // packet may update a network variable, whose callbacks run unlocked in
  // between.
  const bool one_hold = !item.is_packet();
  const bool refused = one_hold && unsealable(facts);
  SideList sides;
  DirectedGate first = DirectedGate::Drop;
  SideCopy first_copy;
  bool first_copied = false;
  {
    auto state = state_.lock();
    // A slow side's time-sync turn is spent by the directed send, not here.
    SelectionTime reading(now);
    VORL_TRY(select_sides(*state, item, endpoints, read.destinations, source, true, false, facts, reading, sides));
    // Selection admits only sides the item may take; the one the first send
    // goes out by is copied in this hold too (a side that cannot be copied
    // fails in its send, as any other).
    if (one_hold && !refused && !sides.empty()) {
      first = gate_directed(*state, source, ty, sides[0], now, false);
      first_copied = first == DirectedGate::Send && copy_live_side(*state, sides[0], now, first_copy);
    }
  }
  for (size_t i = 0; i < sides.size(); ++i) {
    // The selection's clock reading serves the first send; the next ones
    // come after a callback and read the clock again.
    const std::optional<uint64_t> fresh = i == 0 ? std::optional<uint64_t>(now) : std::nullopt;
    if (i == 0 && one_hold) {
      if (refused) return TelemetryError::bad_arg();
      VORL_TRY(send_directed(source, item, sides[0], first, facts, fresh, false, first_copied ? &first_copy : nullptr));
    } else {
      VORL_TRY(transmit_directed(source, item, sides[i], true, false, &facts, fresh));
    }
  }
  return {};
}

Result<void> Router::queue_forward(const RouterItem& item, std::span<const uint32_t> endpoints,
                                   std::span<const uint64_t> destinations, ItemSource source, const SendFacts& facts) {
  // A frame that finds no room is lost for that side; the others still get it.
  const bool reliable = source.is_side() && facts.reliable != ReliableMode::None;
  Result<void> first;
  // Read before the hold: a frame not read yet would read the registry.
  const std::optional<DecidedTypeFacts> decided = kept_for_send(item, facts);
  auto state = state_.lock();
  SideList sides;
  // Each queued send asks the time-sync gate when it runs, and reads the
  // clock then: this selection reads it only if it looks at the time.
  SelectionTime now(*clock_);
  VORL_TRY(select_sides(*state, item, endpoints, destinations, source, true, false, facts, now, sides));
  for (uint64_t side : sides) {
    Result<void> pushed = state->push_directed_tx(source, item, side, facts.priority, decided);
    if (pushed) continue;
    if (reliable) state->note_forward_dropped(item, side, facts.ty);
    if (first) first = std::move(pushed);
  }
  return first;
}

Result<RouterItem> Router::rewrite_for_forwarding(const RouterItem& item) {
  VORL_TRY_ASSIGN(const ItemLists lists, item_lists(item));
  if (!only_to_this_node(lists.endpoints, lists.destinations)) return item;

  std::optional<Packet> packet;
  std::optional<ReliableHeader> reliable;
  std::optional<uint32_t> sealed_under;
  if (const Packet* own = item.if_packet()) {
    packet = *own;
  } else {
    VORL_TRY_ASSIGN(const RouteHeader header, peek_checked_route_header(item.packed().span()));
    reliable = header.reliable;
    VORL_TRY_ASSIGN(sealed_under, sealed_key_id(item.packed().span()));
    VORL_TRY_ASSIGN(packet, item.unpack());
  }
  EnvelopeOptions options{.reliable = reliable, .contract_shape = packet->shape_override()};
  // What arrived sealed leaves sealed, under its own key, whatever this
  // router's own mode says; if it cannot be sealed again it is not forwarded.
  if (sealed_under) {
    options.e2e_key_id = sealed_under;
  } else if (seals(packet->ty())) {
    options.e2e_key_id = config_.e2e_key_id;
  }
  VORL_TRY_ASSIGN(SharedBytes packed, pack_envelope(*packet, options));
  return RouterItem(std::move(packed));
}

}  // namespace vorl
