#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "clock/clock.h"
#include "discovery/address_payload.h"
#include "discovery/announcement_reading.h"
#include "discovery/discovery_payloads.h"
#include "discovery/topology_export.h"
#include "lock/router_mutex.h"
#include "node/busy_flag.h"
#include "node/route_settings.h"
#include "p2p/p2p_frames.h"
#include "queue/node_item.h"
#include "queue/try_locked_queue.h"
#include "router/router_config.h"
#include "router/router_state.h"
#include "router/side_list.h"
#include "router/timesync_lock.h"
#include "side_transport/side_codec.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats.h"
#include "timesync/timesync_state.h"
#include "wire_format/envelope_reader.h"

namespace vorl {

class SchemaCatalog;

// A node that originates telemetry, delivers what it receives to its local
// handlers and forwards the rest. Every operation runs on its caller's
// thread; the router starts no thread and no timer.
//
// Locks: the state lock guards `RouterState`; the sender id and the
// time-synchronisation state have locks of their own. When two are held the
// state lock is taken first. No lock is held while a host callback runs.
class Router : public RouteSettings<Router> {
 public:
  // A valid `MemoryConfig` is the caller's to check (an invalid one is an
  // internal fault here).
  Router(RouterConfig config, std::unique_ptr<Clock> clock);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  const RouterConfig& config() const { return config_; }
  const Clock& clock() const { return *clock_; }
  // This router's number among the routers of the process, from 1.
  uint32_t instance() const { return instance_; }

  SharedText sender_id() const;
  // Renames the node: its address record follows the new name, the address
  // too when the address mode is 0; listeners hear of it (their errors are dropped).
  void set_sender_id(std::string_view name);

  // --- addressing, hostnames and the topology view
  // Sets the address mode (0 derives the address from the hostname, 1 and 2
  // take `requested`, 0 counting as 1); listeners hear of the change after
  // the lock is released and their first error is returned.
  Result<AddressChange> configure_address(uint8_t mode, uint32_t requested);
  uint32_t current_address();
  // Copies of what the address book holds, or nothing.
  std::optional<PeerAddress> resolve_hostname(std::string_view hostname);
  std::optional<PeerAddress> resolve_address(uint32_t address);
  // The topology as discovery has learnt it, after expiring what went quiet.
  TopologySnapshot export_topology();

  // --- sides and route tables; every change restarts the announce schedule
  // The side's id: the lowest free slot, else a new one at the end.
  uint64_t add_side(std::string_view name, SideTx tx, bool reliable_enabled, const AddSideOptions& options = {});
  // Removes the side and everything that names it. BadArg for a side not in
  // use; Io "rx queue busy" when the second receive queue could not be purged.
  Result<void> remove_side(uint64_t side);
  Result<void> set_side_ingress_enabled(uint64_t side, bool enabled);
  // Turning egress off drops the queued sends directed to the side.
  Result<void> set_side_egress_enabled(uint64_t side, bool enabled);
  // The route setters (`set_route` ... `clear_source_route_mode`) come
  // from `RouteSettings`.
  // Feeds a side's link estimate with bytes moved from start_ms to end_ms;
  // BadArg for a side not in use.
  Result<void> note_side_link_probe_sample(uint64_t side, uint64_t bytes, uint64_t start_ms, uint64_t end_ms);

  // --- transmitting
  // Sends (or, while a side callback runs, queues) a packed envelope.
  Result<void> transmit_packed_message(SharedBytes frame);
  // A host's own packet or envelope: polls discovery, then sends it by route
  // selection, or queues it (`queue`, or while a side callback runs).
  Result<void> transmit_message(RouterItem item, bool queue);
  // Whether a side's transmit callback is running now.
  bool side_tx_busy() const { return side_tx_busy_.load(std::memory_order_acquire); }

  // --- receiving: an item from the host or a side, at once or queued.
  // While a side's callback runs, the immediate forms queue instead.
  Result<void> receive(const Packet& packet);
  Result<void> receive_packed(ByteView bytes);
  Result<void> receive_from_side(const Packet& packet, uint64_t side);
  Result<void> receive_packed_from_side(ByteView bytes, uint64_t side);
  Result<void> receive_queue(const Packet& packet);
  Result<void> receive_packed_queue(ByteView bytes);
  Result<void> receive_queue_from_side(const Packet& packet, uint64_t side);
  Result<void> receive_packed_queue_from_side(ByteView bytes, uint64_t side);

  // --- peer-to-peer messages and streams, between routers on u16 ports
  // Sends `payload` as one packet to `destination_port` of the router that
  // `destination` names (only its hostname counts); a message to this router
  // itself is delivered here at once. BadArg for destination port 0.
  Result<void> send_p2p_message(const PeerAddress& destination, uint16_t destination_port, uint16_t source_port,
                                ByteView payload);
  // The same to a router the address book knows; BadArg when it does not.
  Result<void> send_p2p_to_hostname(std::string_view hostname, uint16_t destination_port, uint16_t source_port,
                                    ByteView payload);
  Result<void> send_p2p_to_address(uint32_t address, uint16_t destination_port, uint16_t source_port, ByteView payload);
  // Appends a callback to the port's list; received messages go to each in
  // binding order until one fails. Clearing removes the whole list.
  void bind_p2p_port(uint16_t port, P2pHandler handler);
  void clear_p2p_port(uint16_t port);
  // Opens a stream from `source_port` here to the peer's `destination_port`;
  // the new local stream id. BadArg for a port 0; Io "p2p stream table full"
  // or "p2p stream id exhausted" when no stream can be added.
  Result<uint32_t> open_p2p_stream(const PeerAddress& peer, uint16_t destination_port, uint16_t source_port);
  Result<uint32_t> open_p2p_stream_to_hostname(std::string_view hostname, uint16_t destination_port,
                                               uint16_t source_port);
  Result<uint32_t> open_p2p_stream_to_address(uint32_t address, uint16_t destination_port, uint16_t source_port);
  // Sends data (0x10, with the payload), close (0x04) or reset (0x08) on an
  // open stream; close and reset remove it once sent. BadArg for another
  // kind or a stream not open.
  Result<void> p2p_stream_command(uint32_t stream_id, uint8_t kind, ByteView payload);
  // Callbacks for the events of the streams whose local port this is.
  void bind_p2p_stream_port(uint16_t port, P2pStreamHandler handler);
  void clear_p2p_stream_port(uint16_t port);

  // --- queue processing; a timeout of 0 runs until nothing is left
  Result<void> process_all_queues_with_timeout(uint32_t timeout_ms);
  Result<void> process_tx_queue(uint32_t timeout_ms);
  Result<void> process_rx_queue(uint32_t timeout_ms);
  // The host's regular call: time sync, discovery, then the queues.
  Result<void> periodic(uint32_t timeout_ms);
  Result<void> periodic_no_timesync(uint32_t timeout_ms);
  Result<void> process_all_queues();

  void clear_queues();
  void clear_rx_queue();
  void clear_tx_queue();

  // --- network variables: the latest value of a data type, shared between
  // routers. Types 1 to 18 are refused with InvalidType (the cache read and
  // disabling excepted). Each operation takes the state lock itself and
  // runs no callback under it.
  // Enables the type with its access flags (replacing earlier ones); a type
  // new here restarts the announce schedule so that neighbours learn of it.
  Result<void> enable_network_variable(uint32_t ty, bool can_read, bool can_write);
  // Forgets the type's flags, value and callbacks; always restarts the schedule.
  void disable_network_variable(uint32_t ty);
  // The cached value (maybe older than the bound), after asking the network
  // for a fresh one when none is cached or it is older than
  // `stale_after_ms`; the answer arrives later through the receive path.
  // Enables the type. PermissionDenied when it is not readable.
  Result<std::optional<Packet>> get_network_variable(uint32_t ty, std::optional<uint64_t> stale_after_ms);
  // Keeps the value (no callback runs for it here) and sends it by route
  // selection, queued while a side callback runs. Enables the type.
  // PermissionDenied when it is not writable; the packet's validation errors.
  Result<void> set_network_variable(const Packet& packet);
  // A copy of the cached value: no check, no request, nothing enabled.
  std::optional<Packet> cached_network_variable(uint32_t ty);
  // Sends a MANAGED_VARIABLE_REQUEST for the type by route selection.
  // PermissionDenied when it is not readable.
  Result<void> request_network_variable(uint32_t ty);
  // Keeps a value without sending it, calling callbacks or checking flags.
  Result<void> seed_network_variable(const Packet& packet);
  // Appends a callback for the type's changes (after those already there)
  // and enables the type.
  Result<void> on_network_variable_update(uint32_t ty, NetworkVariableCallback callback);
  // Whether the type may be read here: true unless its flags refuse it.
  bool network_variable_readable(uint32_t ty);

  // --- time synchronisation and discovery
  // The network time now: the network clock's reading once it has been set,
  // else what the time samples compose. Steers toward the source followed.
  std::optional<NetworkTime> network_time();
  // Its Unix milliseconds, when there are any.
  std::optional<uint64_t> network_time_ms();
  // Replaces the time-sync settings (absent: off) and starts afresh.
  void configure_timesync(std::optional<TimeSyncConfig> settings);
  // One tick: steers toward the source followed, queues an ANNOUNCE and
  // sends a REQUEST when one is due; whether it did either.
  Result<bool> poll_timesync();
  // The host's local time, complete or in parts; a complete one steers the
  // network clock, parts only feed the composition while the clock is unset.
  void set_local_network_time(const PartialDateTime& dt);
  // One discovery tick: forgets announcers gone quiet, keeps the topology
  // within the shared budget and announces when that is due; whether it did.
  Result<bool> poll_discovery();
  // Advances the announce schedule and announces on every side;
  // `force_full` gives every side a full send with the schema.
  Result<void> announce_discovery(bool force_full, bool from_poll);
  // Tells the neighbours at once that this router goes away.
  Result<void> announce_leave();

  // --- exports
  // A snapshot of sides, counters, route tables, queues and schedules,
  // taken under one hold of the state lock (the clock is read first); the
  // second receive queue is measured only when no one holds it.
  RuntimeStats runtime_stats();
  // What discovery and the traffic counters say of the node `sender_id`,
  // matched exactly; none when no side has heard it. Expires nothing.
  std::optional<ClientStats> client_stats(std::string_view sender_id);
  // The bytes each store uses and may use, and the items it holds, as
  // compact JSON, formatted under the state lock.
  std::string export_memory_layout_json();

  // --- typed logging
  // A new packet of data type `ty` holding the values little-endian, to the
  // type's endpoints; signed values are passed as their bits. `send_*` sends
  // at once (queues while a side callback runs), `queue_*` puts it on the TX
  // queue; the `_at` forms take the timestamp, the others use the network
  // time, else the clock. SizeMismatch when a static type's size differs.
  Result<void> send_log_bytes(uint32_t ty, std::span<const uint8_t> values);
  Result<void> send_log_bytes_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint8_t> values);
  Result<void> queue_log_bytes(uint32_t ty, std::span<const uint8_t> values);
  Result<void> queue_log_bytes_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint8_t> values);
  Result<void> send_log_f64(uint32_t ty, std::span<const double> values);
  Result<void> send_log_f64_at(uint32_t ty, uint64_t timestamp_ms, std::span<const double> values);
  Result<void> queue_log_f64(uint32_t ty, std::span<const double> values);
  Result<void> queue_log_f64_at(uint32_t ty, uint64_t timestamp_ms, std::span<const double> values);
  Result<void> send_log_f32(uint32_t ty, std::span<const float> values);
  Result<void> send_log_f32_at(uint32_t ty, uint64_t timestamp_ms, std::span<const float> values);
  Result<void> queue_log_f32(uint32_t ty, std::span<const float> values);
  Result<void> queue_log_f32_at(uint32_t ty, uint64_t timestamp_ms, std::span<const float> values);
  Result<void> send_log_i32(uint32_t ty, std::span<const uint32_t> values);
  Result<void> send_log_i32_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint32_t> values);
  Result<void> queue_log_i32(uint32_t ty, std::span<const uint32_t> values);
  Result<void> queue_log_i32_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint32_t> values);
  Result<void> send_log_i128(uint32_t ty, std::span<const unsigned __int128> values);
  Result<void> send_log_i128_at(uint32_t ty, uint64_t timestamp_ms, std::span<const unsigned __int128> values);
  Result<void> queue_log_i128(uint32_t ty, std::span<const unsigned __int128> values);
  Result<void> queue_log_i128_at(uint32_t ty, uint64_t timestamp_ms, std::span<const unsigned __int128> values);
  Result<void> send_log_i16(uint32_t ty, std::span<const uint16_t> values);
  Result<void> send_log_i16_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint16_t> values);
  Result<void> queue_log_i16(uint32_t ty, std::span<const uint16_t> values);
  Result<void> queue_log_i16_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint16_t> values);
  Result<void> send_log_i64(uint32_t ty, std::span<const uint64_t> values);
  Result<void> send_log_i64_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint64_t> values);
  Result<void> queue_log_i64(uint32_t ty, std::span<const uint64_t> values);
  Result<void> queue_log_i64_at(uint32_t ty, uint64_t timestamp_ms, std::span<const uint64_t> values);

  // --- named by the error-target helper of local_delivery.cpp
  enum class FailureKind : uint8_t { LocalHandler, SideTx };
  // Inline: every received item asks it of its endpoints.
  bool has_local_handler(uint32_t endpoint) const { return std::ranges::binary_search(handled_endpoints_, endpoint); }
  // Whether some of the endpoints has a handler here.
  bool handles_any_of(std::span<const uint32_t> endpoints) const {
    return std::ranges::any_of(endpoints, [&](uint32_t id) { return has_local_handler(id); });
  }

 private:
  // Tests look inside through this one seam (tests/support/router_test_seam.h).
  friend struct RouterTestSeam;

  // --- addressing and topology steps
  AddressRecord address_record();
  // Takes a peer's decoded ADDRESS into the address book, settling a
  // conflict over this router's hostname or address; the change of the own
  // record it caused, if any.
  std::optional<AddressChange> record_peer_address(RouterState& state, const AddressPayload& peer, uint64_t now_ms);
  // The same under the state lock, then the listeners of a change.
  Result<std::optional<AddressChange>> receive_peer_address(const AddressPayload& peer);
  // The boards this router advertises: its own and what fresh announcers
  // reported (`exclude`: not what was learned on `side`).
  std::vector<TopologyBoard> topology_snapshot(RouterState& state, uint64_t now_ms, bool link_local, bool exclude,
                                               uint64_t side);
  std::vector<uint32_t> advertised_summary(RouterState& state, uint64_t now_ms, bool link_local, bool exclude,
                                           uint64_t side);
  std::vector<std::string> advertised_timesync_sources(RouterState& state, uint64_t now_ms, bool exclude,
                                                       uint64_t side);
  // The most central router of the current topology: every router seeing
  // the same topology picks the same one.
  std::string topology_walk(RouterState& state, uint64_t now_ms);
  // Whether this router answers a topology or schema request: never its own,
  // else only when the walk picks this router.
  bool should_answer_discovery_request(RouterState& state, std::string_view requester, uint64_t now_ms);

  // --- ingress check
  // HandlerError when the side is not in use or its ingress is off.
  Result<void> check_ingress(uint64_t side);

  // --- link framing of one side (the side's state under the state lock)
  Result<SideFrames> encode_side_frames(uint64_t side, const SideTransportSettings& settings,
                                        const SharedBytes& envelope);
  // The envelope received bytes stand for; nothing while a chunked frame is
  // incomplete or when a compact frame names a template not held.
  Result<std::optional<SharedBytes>> decode_side_frame(uint64_t side, const SharedBytes& bytes);
  // The envelope of a framed frame received on `side`. It reaches the side's
  // framing state, so its side is checked first. (Bare bytes are taken as
  // they came, and their side is checked by the caller's hold, which comes
  // before anything changes.)
  Result<std::optional<SharedBytes>> framed_envelope(uint64_t side, const SharedBytes& frame);
  // What refuses bytes from `side` before that hold: the side's error when
  // the side was not checked yet (`framed` clear) and refuses them, else
  // `refusal`. A frame refused for a type this process lacks has the side
  // asked for the schema (queued with `queue`).
  Result<void> side_refusal(uint64_t side, bool framed, const RouterItem& item, bool queue, Result<void> refusal);

  // --- transmit steps
  // Carries out one request: `skip_local` leaves out the duplicate check,
  // local delivery and end-to-end tracking; `from_queue` makes the replies
  // a failure causes go onto the transmit queue.
  Result<void> transmit(TxRequest&& request, bool skip_local, bool from_queue);
  // Queues a request at its kind's priority.
  // By reference, so that a request (a packet, when logged) is moved once,
  // into its queue slot.
  Result<void> queue_transmit(TxRequest&& request, bool skip_local);
  Result<void> push_tx_queue(TxRequest&& request, bool skip_local, uint8_t priority);
  Result<void> transmit_or_queue(TxRequest request, bool queue);
  // Forwards a received item by route selection from its arrival side.
  Result<void> forward_packed(const RouterItem& item, ItemSource source, bool queue);
  struct SendFacts;
  // The same for an item that needs no rewriting: one selection, the type's
  // facts read once for it and every send (`known`: read by the caller already).
  // `read`: the item's type and lists as read already.
  struct ReceivedLists;
  Result<void> forward_selected(const RouterItem& item, const ReceivedLists& read, ItemSource source, bool queue,
                                const SendFacts* known = nullptr);
  // An item addressed only to this node, for endpoints it does not serve,
  // loses its destination list so that it can travel on.
  Result<RouterItem> rewrite_for_forwarding(const RouterItem& item);

  // --- sending on one side
  Result<void> send_on_side(uint64_t side, const RouterItem& item, bool relayed);
  Result<SharedBytes> pack_for_side(const Packet& packet, std::optional<ReliableHeader> reliable);
  Result<SharedBytes> repack_for_side(const SharedBytes& frame, std::optional<ReliableHeader> reliable);
  // The packed form end-to-end tracking keeps: the given destinations, the
  // type's registered shape in the contract, sealed when the type must be.
  Result<RouterItem> pack_item(const RouterItem& item, std::span<const uint64_t> destinations);

  // --- local delivery and failures
  Result<void> deliver_locally(const RouterItem& item, bool from_queue);
  // Calls one handler with retries; a final failure is counted, forgets the
  // item and is reported, and gives HandlerError "local handler failed".
  Result<void> call_local_handler(uint32_t endpoint, const EndpointHandler& handler, const SharedBytes* bytes,
                                  const Packet* packet, const EnvelopeHeader* header, bool from_queue);
  // The rest of it after a failed first attempt (`last`), of `times` in all.
  Result<void> retry_local_handler(uint32_t endpoint, const EndpointHandler& handler, const SharedBytes* bytes,
                                   const Packet* packet, const EnvelopeHeader* header, bool from_queue, uint64_t times,
                                   Result<void> last);
  void note_handler_failure(uint64_t side, uint32_t ty, uint64_t retries);
  // Sends an error packet about a failure to the item's other handled
  // endpoints, or writes the text to standard error when there are none.
  Result<void> report_handler_error(const Packet& packet, FailureKind kind, uint32_t endpoint,
                                    const TelemetryError& error, bool from_queue);
  Result<void> report_packed_handler_error(const EnvelopeHeader& header, FailureKind kind, uint32_t endpoint,
                                           const TelemetryError& error, bool from_queue);
  // Whether the packet has a local handler, or is a network variable here.
  bool packet_has_local_handler(const Packet& packet);

  // --- services the paths call
  // The update rule every published, sent or received value of a type
  // outside 1 to 18 passes through: keeps the value of an enabled type and,
  // with `notify`, calls the type's callbacks when it changed (the first
  // failure is returned; the value stays kept).
  Result<void> apply_network_variable(const Packet& packet, bool notify) {
    // Every value on the send and receive paths comes here: with nothing
    // enabled it costs one atomic load, and no call.
    if (!network_variables_enabled_.load(std::memory_order_acquire)) return {};
    return apply_enabled_network_variable(packet, notify);
  }
  // The same once some type is enabled.
  Result<void> apply_enabled_network_variable(const Packet& packet, bool notify);
  // The nodes a locally sent packet is meant for, each with the side that
  // reaches it (state lock held by the caller).
  Result<std::map<uint64_t, uint64_t>> end_to_end_destinations(RouterState& state, const RouterItem& item);
  // Records a packed item for end-to-end acknowledgement.
  Result<void> track_end_to_end(const RouterItem& packed);
  // Drops the record of a tracked send that failed: nothing of it is resent.
  void forget_end_to_end(uint64_t packet_id);
  // No destinations, or this node's key among them.
  Result<bool> is_addressed_to_self(const RouterItem& item);
  bool is_addressed_to_self(std::span<const uint64_t> destinations) const;

  // --- receive steps
  // Receive processing of one item; `queued` sends every reply it causes
  // through the transmit queue. `held`: a hold of the state lock already
  // taken (the receive queue's pop), which becomes the item's arrival hold
  // and is let go with it.
  using StateGuard = RouterMutex<RouterState>::Guard;
  Result<void> receive_item(const RxItem& item, bool queued, StateGuard* held = nullptr);
  // A received type-18 packet addressed to this node: handled, then
  // acknowledged end to end when it came from a side and was taken.
  Result<void> receive_p2p_message(const Packet& packet, uint64_t packet_id, ItemSource source, bool queued);
  // Processes every queued discovery and control reception first; whether
  // there was any.
  Result<bool> receive_queued_control();
  // Frames a reorder buffer let go, out of it and acknowledged: each goes on
  // in order whatever became of the others; the first failure is reported.
  Result<void> receive_released(ItemSource source, std::vector<SharedBytes>& released, bool queued);

  // --- hop-by-hop reliability
  Result<Packet> build_reliable_control(uint32_t control_type, uint32_t ty, uint32_t seq);
  Result<void> send_reliable_ack(uint64_t side, uint32_t ty, uint32_t seq, bool queue);
  Result<void> send_reliable_packet_request(uint64_t side, uint32_t ty, uint32_t seq, bool queue);
  // Whether the packet was a control packet this router took.
  Result<bool> handle_reliable_control(const Packet& packet, ItemSource source, bool queue);
  void ack_reliable_channel(uint64_t side, uint32_t ty, uint32_t seq);
  void mark_partial_ack(uint64_t side, uint32_t ty, uint32_t seq);
  // Resends one history frame once (none while a resend is under way).
  Result<void> retransmit_entry(uint64_t side, uint32_t ty, uint32_t seq, bool queue);
  // Resends the frames whose acknowledgement is overdue; gives up the ones
  // out of retries.
  Result<void> retransmit_scan();
  // Ends the overdue waits for missing frames (see
  // `ReliableState::release_overdue_gaps`): acknowledges and receives what
  // each let go.
  Result<void> release_overdue_gaps();

  // --- end-to-end acknowledgements and return routes
  Result<void> send_end_to_end_ack(uint64_t packet_id, bool queue);
  // Crosses the acknowledger off; whether the acknowledgement was for this node.
  Result<bool> handle_end_to_end_ack(const Packet& packet, uint64_t side);
  void note_return_route(uint64_t side, uint64_t packet_id);
  // Expiry, end-to-end bookkeeping and the end-to-end resend scan.
  Result<void> schedule_retransmits();
  // Updates which side reaches each awaited node (state lock held by the caller).
  Result<void> process_end_to_end_acks(RouterState& state);

  // --- services dispatch hands received control traffic to
  // Types 4 to 6: applied, answered, then forwarded.
  Result<void> handle_timesync_packet(const RouterItem& item, const Packet& packet, ItemSource source, bool queue);
  // Whether discovery consumed the packet.
  Result<bool> handle_discovery_packet(const Packet& packet, ItemSource source, bool queue);
  Result<void> handle_p2p_frame(const Packet& packet);

  // --- route selection
  // The sides an item from `source` leaves by, ascending (maybe none).
  Result<std::vector<uint64_t>> select_routes(const RouterItem& item, ItemSource source);
  // Whether `select_routes` would find a side; changes nothing (no rotation
  // cursor moves, no slow side uses up its turn).
  Result<bool> select_routes_for_item(const RouterItem& item, ItemSource source);
  // Removes the destinations an end-to-end acknowledgement cannot be
  // expected from (state lock held by the caller).
  void filter_end_to_end_destinations(RouterState& state, uint32_t ty, std::map<uint64_t, uint64_t>& destinations);
  // With narrowing, the endpoints that have no local handler (200 and 201
  // always kept), or all of them when that leaves none.
  std::vector<uint32_t> filter_locally_handled_endpoints(std::span<const uint32_t> endpoints, bool narrow) const;
  // Whether narrowing leaves only the endpoints that need a way out: some do.
  bool narrows_endpoints(std::span<const uint32_t> endpoints, bool narrow) const;
  // Whether traffic for the endpoint goes beyond this node: time
  // synchronisation and discovery always do, others when unhandled here.
  // Inline, in the files that route: every forward asks them.
  inline bool needs_way_out(uint32_t endpoint) const;
  // Whether everything the endpoints stand for is served here alone.
  inline bool only_local_endpoints(std::span<const uint32_t> endpoints) const;

  // --- end-to-end policy
  // Whether packets of the type must travel sealed.
  bool e2e_required(uint32_t ty) const;
  // Whether this router seals the type now (it also has a key source).
  bool type_requires_e2e(uint32_t ty) const;
  // `e2e_required` for a caller holding the type's policy.
  bool e2e_required_by(uint32_t ty, E2eEncryptionPolicy policy) const;
  // A mode that seals and a key source: what sealing needs besides the policy.
  bool sealing_available() const;

  // --- duplicate ring
  // Whether the item was seen recently; an unseen item is recorded.
  Result<bool> check_duplicate(const RouterItem& item);
  // Forgets an item, so that its next copy is accepted again.
  void forget_recent_id(const RouterItem& item);

  // --- network-variable and time-sync steps
  // The common answer (no variables in use) is one load, without a call.
  bool is_network_variable_type(uint32_t ty) {
    return network_variables_enabled_.load(std::memory_order_acquire) && registered_network_variable_type(ty);
  }
  bool registered_network_variable_type(uint32_t ty);
  // The same asked under a hold of the state lock.
  bool is_network_variable_type(const RouterState& state, uint32_t ty) const;
  // `network_variable_readable`, for discovery answering a neighbour's request.
  bool network_variable_readable_for_discovery(uint32_t ty);
  // 254 for network variables, else the type's queue priority.
  uint8_t type_priority(uint32_t ty);
  // Answers a REQUEST the way it came: back to its side, else by route selection.
  Result<void> build_timesync_response(uint64_t seq, uint64_t t1, uint64_t t2, uint64_t t3, ItemSource source,
                                       bool queue);
  void store_local_time_source(std::string_view name, uint64_t priority, const PartialDateTime& dt);

  // --- discovery steps
  // Decides per side what this announcement sends, then sends it: queued,
  // or at once. Does not touch the announce interval.
  Result<void> send_discovery(bool queue, bool include_schema, bool skip_sides_awaiting_acks);
  // The name under which a sender or a board is stored: "@addr:N" becomes
  // the hostname of the router this one knows at address N, else the name
  // the process knows for wire address N or one of `boards` bears (see
  // `resolve_node_name`) (state lock held).
  std::string describe_topology_node(const RouterState& state, std::string_view name,
                                     std::span<const TopologyBoard> boards = {}) const;

  // --- send internals
  struct SideCopy;

  // What the send paths need to know of a data type, read once per packet.
  // Eight bytes (the flags are bits), so that it is returned and copied in
  // one register: built in parts and read back whole, a wider value stalls
  // on every send.
  struct SendFacts {
    uint32_t ty = 0;
    ReliableMode reliable = ReliableMode::None;
    bool heartbeat : 1 = false;
    // Packets of the type must travel sealed / this router seals them now.
    bool e2e_required : 1 = false;
    bool seals : 1 = false;
    uint8_t priority = 0;  // as `type_priority` gives it
  };
  static_assert(sizeof(SendFacts) == 8);
  SendFacts send_facts(uint32_t ty);
  // The same when whether `ty` is a network variable's is known already.
  SendFacts send_facts(uint32_t ty, bool network_variable);
  // The same from a catalogue the caller is reading anyway and the type's
  // record in it (null for an unknown type).
  SendFacts send_facts(uint32_t ty, const DataTypeRecord* type, const SchemaCatalog& catalog);
  // What of a type's registry entry the facts are made of: the facts
  // themselves, less the sealing ones, and the type's sealing policy.
  struct TypeRecordFacts {
    SendFacts facts;
    E2eEncryptionPolicy policy = E2eEncryptionPolicy::PreferOff;
  };
  static TypeRecordFacts type_record_facts(uint32_t ty, const DataTypeRecord* type, const SchemaCatalog& catalog);
  // The same from the registry as it stands.
  static TypeRecordFacts type_record_facts(uint32_t ty);
  // The facts for this router's sealing mode and keys.
  SendFacts send_facts(const TypeRecordFacts& record, bool network_variable) const;
  // What the maker of a packet of its own knows as it hands it over: the
  // type's facts from the catalogue read the packet was built and checked
  // against, and the clock reading it was stamped at.
  struct FreshSend {
    SendFacts facts;
    uint64_t now_ms = 0;
  };
  // The key of this node's name, kept beside the name.
  uint64_t own_node_key() const { return own_key_.load(std::memory_order_acquire); }
  // The network time in milliseconds at a clock reading in both units.
  std::optional<uint64_t> network_time_at(uint64_t now_ms, uint64_t now_ns) {
    // Every logged packet asks: without synchronisation or a local time there
    // is nothing to refresh, which the lock's summary tells without a hold.
    if (timesync_.idle()) return std::nullopt;
    return held_network_time_at(now_ms, now_ns);
  }
  // The same under the time-sync lock.
  std::optional<uint64_t> held_network_time_at(uint64_t now_ms, uint64_t now_ns);
  // The stamp of a packet this node makes now: network time, else the clock
  // (one clock reading serves both).
  uint64_t network_or_clock_ms();
  Result<bool> poll_discovery_at(uint64_t now_ms) {
    // Every logged packet polls: the quiet time the last locked poll saw
    // answers without a hold or a call (a poisoned lock is still taken, to
    // report it).
    if (now_ms < discovery_quiet_until_ms_.load(std::memory_order_acquire) && !state_.poisoned()) return false;
    return held_poll_discovery_at(now_ms);
  }
  // The same under the state lock.
  Result<bool> held_poll_discovery_at(uint64_t now_ms);
  // How a send on a side ended when it did not fail: a busy link (another
  // callback of this router is running) is not an error to the send paths.
  // HistoryFull: the reliable link holds as many unacknowledged frames as it
  // may; nothing was sent and no number used.
  enum class SideSend : uint8_t { Sent, Busy, HistoryFull };
  static TelemetryError history_full_error();
  void note_forward_dropped(const RouterItem& item, uint64_t side, uint32_t ty);
  // Whether a send refused for a full history waits for room instead of
  // failing: a relayed frame, or one the host queued and was told was taken.
  static bool holds_for_history(ItemSource source, bool from_queue) { return from_queue || source.is_side(); }
  // Such a frame waits in the TX queue until its link's history has room;
  // dropped (and counted) only when the queue budget refuses it.
  Result<void> hold_for_history(DirectedRequest request, uint32_t ty);
  // `send_on_side` with the type's facts when the caller has them, and its
  // clock reading when it has just taken one.
  Result<SideSend> send_on_side(uint64_t side, const RouterItem& item, bool relayed, const SendFacts* facts,
                                std::optional<uint64_t> now_ms = std::nullopt);
  // The same with the side already copied (at the clock reading `now_ms`).
  Result<SideSend> send_copied(uint64_t side, const SideCopy& copy, const RouterItem& item, bool relayed,
                               const SendFacts* facts, uint64_t now_ms);
  // The end of every send on a side: the link sample from `start_ms` to now
  // and the counters (`frames` handed over), under one hold of the state
  // lock; gives now.
  uint64_t finish_send(uint64_t side, uint32_t ty, uint64_t bytes, bool relayed, uint64_t attempts, uint64_t frames,
                       uint64_t start_ms);

  // Decodes and delivers a received message frame: whether it was taken
  // (false: not a message, or dropped as forged).
  Result<bool> take_p2p_frame(const Packet& packet);
  Result<void> handle_p2p_stream_frame(const P2pMessageFrame& message);
  Result<void> send_p2p_stream_frame(const PeerAddress& peer, uint16_t destination_port, uint16_t source_port,
                                     uint8_t kind, uint32_t stream_id, uint32_t peer_stream_id, uint32_t sequence,
                                     ByteView payload);

  // Every typed logging member: no timestamp means the network time, else the clock.
  template <typename T>
  Result<void> log_elements(uint32_t ty, std::optional<uint64_t> timestamp_ms, std::span<const T> values, bool queue);

  // Takes the side-tx-busy flag; nothing when a callback holds it already.
  using BusyFlag = SideTxBusyFlag;
  // Fills `copy` in place: a framing side's settings are large.
  Result<void> copy_side(uint64_t side, uint64_t now_ms, SideCopy& copy);
  // The same under the caller's hold of the state lock.
  Result<void> copy_side(const RouterState& state, uint64_t side, uint64_t now_ms, SideCopy& copy) const;
  // Whether the side is in use, copied into `copy` when it is. Inline, in
  // the files that send: a send's steps under the lock copy its first side.
  inline bool copy_live_side(const RouterState& state, uint64_t side, uint64_t now_ms, SideCopy& copy) const;
  // The facts of the item's type: `known` when the caller has them (they are
  // always the item's own), else read. Inline, in the one file that sends.
  inline Result<SendFacts> facts_of(const RouterItem& item, const SendFacts* known);
  // `facts` null: read here, after the busy flag is taken.
  Result<SideSend> invoke_side_tx(uint64_t side, const SideCopy& copy, const RouterItem& item, bool relayed,
                                  const SendFacts* facts, uint64_t start_ms);
  // Its body, inlined where nearly every send reaches it; `section_read`: the
  // caller has read a packed item's reliable section, and found it good.
  inline Result<SideSend> hand_to_side(uint64_t side, const SideCopy& copy, const RouterItem& item, bool relayed,
                                       const SendFacts* facts, uint64_t start_ms, bool section_read);
  Result<SideSend> send_reliable(uint64_t side, const SideCopy& copy, const RouterItem& item, bool relayed,
                                 const SendFacts& facts);
  // A sequenced item on a link without hop-by-hop reliability, sent in its
  // unsequenced form (nothing when that form is no frame at all).
  Result<SideSend> send_unsequenced(uint64_t side, const SideCopy& copy, const RouterItem& item, bool relayed,
                                    const SendFacts& facts, uint64_t now_ms);
  Result<SharedBytes> pack_for_side(const Packet& packet, std::optional<ReliableHeader> reliable, bool sealed);
  // Hands an envelope to the callback as the side frames it, each frame up to
  // `max_handler_retries` times; the number of frames.
  Result<uint64_t> hand_over_envelope(uint64_t side, const SideCopy& copy, const SharedBytes& envelope,
                                      uint8_t priority, uint32_t ty, uint64_t& attempts);
  // The same for a side that frames its envelopes.
  Result<uint64_t> hand_over_frames(uint64_t side, const SideCopy& copy, const SharedBytes& envelope, uint8_t priority,
                                    uint32_t ty, uint64_t& attempts);
  // One frame of them, `earlier` frames handed over before it.
  Result<void> hand_over_frame(uint64_t side, const SideCopy& copy, const SharedBytes& frame, size_t earlier,
                               uint8_t priority, uint32_t ty, uint64_t& attempts);
  // A packet of this node's own: the type's endpoints, network time (else
  // the clock), a fresh nonce.
  Result<Packet> build_own_packet(uint32_t ty, SharedText sender, PayloadBuffer payload,
                                  SharedArray<uint64_t> destinations = {});
  Result<void> send_reliable_control(uint32_t control_type, uint64_t side, uint32_t ty, uint32_t seq, bool queue);
  // What local handlers are handed: the packet and the packed bytes, each
  // made at most once and only when some handler takes that form.
  // Each is the item's own where it has that form (no copy), else made here;
  // the struct stays where it was built, so the pointers stay good.
  struct HandlerArgs {
    // `decode()` gives what `packet_for_handlers` gives; it is kept where it
    // is made, so the packet is not moved on its way to the handlers.
    template <typename Decode>
    HandlerArgs(const RouterItem& item, const EnvelopeHeader* packed_header, Decode&& decode)
        : bytes(item.if_packed()), packet(item.if_packet()), header(packed_header), decoded(decode()) {
      if (decoded && *decoded) packet = &**decoded;
    }
    HandlerArgs(const HandlerArgs&) = delete;
    HandlerArgs& operator=(const HandlerArgs&) = delete;
    // The error of making the packet, when that failed.
    Result<void> decoding() const {
      if (decoded && !*decoded) return decoded->error();
      return {};
    }

    const SharedBytes* bytes = nullptr;
    const Packet* packet = nullptr;
    const EnvelopeHeader* header = nullptr;
    std::optional<SharedBytes> packed;      // made for packed handlers
    std::optional<Result<Packet>> decoded;  // made for packet handlers
  };
  bool handlers_of_kind(std::span<const uint32_t> endpoints, EndpointHandler::Kind kind) const;
  // The packet a packed item carries, made only when a packet handler of
  // `endpoints` takes one; nothing otherwise.
  std::optional<Result<Packet>> packet_for_handlers(const RouterItem& item, std::span<const uint32_t> endpoints) const;
  Result<void> pack_for_packed_handlers(std::span<const uint32_t> endpoints, HandlerArgs& args);
  // Every handler of the endpoints (ascending), in table order for each;
  // `on_failure` decides whether a failure ends the calls.
  Result<void> call_endpoint_handlers(std::span<const uint32_t> endpoints, const HandlerArgs& args, bool from_queue,
                                      FunctionRef<Result<void>(const TelemetryError&)> on_failure);
  // Dispatch by data type; `header` is a packed item's header when already read.
  Result<void> dispatch(const RxItem& item, bool queued, const EnvelopeHeader* header);
  // A received item as dispatch reads it, once for every step after: a
  // packed item's header (null for a packet), its type and its lists, in place.
  struct ReceivedLists {
    const EnvelopeHeader* header = nullptr;
    uint32_t ty = 0;
    std::span<const uint32_t> endpoints;
    std::span<const uint64_t> destinations;

    static ReceivedLists of(const EnvelopeHeader& header) {
      return {.header = &header,
              .ty = header.ty,
              .endpoints = header.endpoints.span(),
              .destinations = header.destinations.span()};
    }
  };
  // That reading; a packet is validated first, a frame's header read unless given.
  static Result<ReceivedLists> read_received(const RouterItem& item, const EnvelopeHeader* header);
  // Dispatch of an item so read; the built-in types' part of it (control,
  // time, discovery, messages) apart.
  Result<void> dispatch(const RxItem& item, bool queued, const ReceivedLists& read);
  Result<void> dispatch_builtin(const RxItem& item, bool queued, const ReceivedLists& read);
  Result<void> deliver_received(const RxItem& item, bool queued, const EnvelopeHeader* header);
  Result<void> deliver_received(const RxItem& item, bool queued, const ReceivedLists& read);
  // `known`: the type's facts, read by the caller already.
  Result<void> forward_if_routed(const RouterItem& item, ItemSource source, bool queued,
                                 const SendFacts* known = nullptr);
  // The same with the item's type and lists as read already, when nothing
  // that ran since could have changed what reading it again would give.
  // Inline, in the one file that calls it: a received item on its way out
  // passes through it.
  inline Result<void> forward_if_routed(const RouterItem& item, const ReceivedLists& read, ItemSource source,
                                        bool queued, const SendFacts* known = nullptr);
  // A copy already seen: dropped, with the end-to-end acknowledgement sent again where due.
  Result<void> answer_duplicate(const RxItem& item, bool queued);
  // A copy already seen that answers a network-variable request passed on
  // from another side: sent once toward each side still waiting for it.
  Result<void> pass_requested_value(const RxItem& item, bool queued);
  // The link's part in receiving a packed frame: whether it goes on to the
  // duplicate check; frames it releases from a reorder buffer are appended.
  // `reliable`: the link's service when already read (`link_is_reliable`).
  Result<bool> check_link(uint64_t side, const RouterItem& item, bool queued, std::vector<SharedBytes>& released,
                          std::optional<bool> reliable);
  // Whether a side numbers the frames it carries (hop-by-hop reliability on,
  // not a shared medium, not a packet side); nothing for a side not in use.
  std::optional<bool> link_is_reliable(const RouterState& state, uint64_t side, uint64_t now_ms) const;
  // Acknowledges each frame; delivers it unless that number was delivered before.
  Result<bool> accept_unordered(uint64_t side, uint32_t ty, uint32_t seq, const RouterItem& item, bool queued);
  Result<bool> accept_in_order(uint64_t side, uint32_t ty, uint32_t seq, const RouterItem& item, bool queued,
                               std::vector<SharedBytes>& released);
  Result<void> request_damaged_frame(uint64_t side, ByteView frame, bool queued);
  // One step of the loops: whether there was an entry or item.
  Result<bool> transmit_next();
  Result<bool> receive_next();
  Result<bool> tx_step();
  // The pop of a TX step when the steps before it would find nothing to do
  // (no frame awaiting its acknowledgement, no end-to-end record, no queued
  // control reception), with topology expiry done as they would; `due` is
  // set (and nothing popped) when something is due and the step must run in full.
  // What is popped goes to `popped`: a queued forward's send may begin in
  // the same hold.
  struct PoppedSend;
  void pop_tx_unless_due(bool& due, PoppedSend& popped);
  // Carries out a popped entry (whose request it takes); false for none.
  Result<bool> transmit_entry(std::optional<TxQueueEntry>& entry);
  // The same for what a TX step popped, whose send may have begun.
  Result<bool> transmit_popped(PoppedSend& popped);
  // Repeats `step` until it finds nothing to do or the budget is used up.
  Result<void> run_phase(FunctionRef<Result<bool>()> step, std::optional<uint64_t> budget_ms);
  // The receive queue's front item, popped under `hold` (taken here).
  std::optional<RxItem> pop_rx(std::optional<StateGuard>& hold);
  // Whether this thread is inside one of this router's side callbacks.
  bool inside_own_side_tx() const;

  // Hands a packet to a packet side's callback, up to `max_handler_retries` times.
  Result<void> hand_over_packet(uint64_t side, const PacketSideTx& tx, const Packet& packet, uint32_t ty,
                                uint64_t& attempts);
  // `fresh` when the caller has just built the packet: its facts serve; unless
  // local handlers ran, the packet is not checked again and its clock
  // reading serves route selection.
  Result<void> transmit_route(RouterItem&& item, bool skip_local, bool from_queue, const FreshSend* fresh = nullptr);
  // A send to one side; `known` and `now_ms` when the caller has them. The
  // request is copied only when it must wait on the queue.
  Result<void> transmit_directed(ItemSource source, const RouterItem& item, uint64_t side, bool skip_local,
                                 bool from_queue, const SendFacts* known = nullptr,
                                 std::optional<uint64_t> now_ms = std::nullopt, bool timesync_turn_spent = false);
  // What the checks under the state lock decided for a directed send.
  enum class DirectedGate : uint8_t { Drop, Hold, Send };
  // The checks of a directed send to a side it may take: the time-sync link
  // gate (unless the send's turn is spent already), then frames waiting for
  // the link's history (state lock held).
  DirectedGate gate_directed(RouterState& state, ItemSource source, uint32_t ty, uint64_t side, uint64_t now_ms,
                             bool from_queue, bool timesync_turn_spent = false);
  // A directed send's steps under the state lock: whether the item may take
  // the side, the clock read (unless `start` has a reading), the checks
  // above, and the side copied when it is to be sent.
  struct DirectedStart;
  inline void start_directed(RouterState& state, ItemSource source, uint32_t ty, uint64_t side, bool from_queue,
                             bool timesync_turn_spent, DirectedStart& start);
  // Begins the send of a queued forward in the hold that pops it, when the
  // facts its route was decided with still hold (else its send reads them),
  // and then takes the parts of `entry`, still in its queue slot, that the
  // send reads. Whether it began.
  bool start_popped_send(RouterState& state, TxQueueEntry& entry, PoppedSend& popped);
  // The directed send once its checks have decided; `copy`, the side copied
  // at the clock reading `now_ms`, spares its copy. Inlined into its callers
  // in the one file that sends directed.
  inline Result<void> send_directed(ItemSource source, const RouterItem& item, uint64_t side, DirectedGate gate,
                                    const SendFacts& facts, std::optional<uint64_t> now_ms, bool from_queue,
                                    const SideCopy* copy);
  // The rest of a directed send the side did not take at once (`sent`):
  // held, queued or failed.
  Result<void> finish_unsent(Result<SideSend> sent, ItemSource source, const RouterItem& item, uint64_t side,
                             const SendFacts& facts, bool from_queue);
  // The sides a forward goes out by are selected, and pushed on the transmit queue, in one hold.
  Result<void> queue_forward(const RouterItem& item, std::span<const uint32_t> endpoints,
                             std::span<const uint64_t> destinations, ItemSource source, const SendFacts& facts);
  Result<void> transmit_retransmit(uint64_t packet_id, bool from_queue);
  // Leaves out of an end-to-end resend the sequenced links, which took the
  // packet and deliver it themselves.
  Result<void> drop_sequenced_sides(const RouterItem& item, std::vector<uint64_t>& sides);
  Result<void> transmit_forward(ForwardRequest request);
  // The resend itself; `requeued` tells that it went back on the queue.
  Result<void> resend_frame(const ForwardRequest& request, const RouteHeader& header, bool& requeued);
  // Lets the timer and the peer's requests resend the history frame again.
  void clear_resend_mark(uint64_t side, uint32_t ty, uint32_t seq);
  // What the checks before a send decided.
  enum class SendPrep : uint8_t { Stop, Send, SendAfterDelivery };
  // Checks shared by Route and Directed: data type, sealing gate, network
  // variables, duplicates and local delivery.
  // `routes_known`, when given, learns under the duplicate check's hold
  // whether discovery knows any route (left as it is when no check ran).
  // `then`, when given, runs in that hold (with whether routes are known)
  // when the item is new and no local handler is due to run first.
  using HeldStep = FunctionRef<Result<void>(RouterState&, bool)>;
  // The sealing gate, the first of those checks: a type that must travel
  // sealed when this router cannot seal it now is refused.
  static bool unsealable(const SendFacts& facts) { return facts.e2e_required && !facts.seals; }
  Result<SendPrep> prepare_send(const RouterItem& item, const SendFacts& facts, bool skip_local, bool from_queue,
                                bool* routes_known = nullptr, const HeldStep* then = nullptr);
  // Whether some endpoint of the item has a handler here.
  bool has_local_endpoint(const RouterItem& item) const;
  // Route selection for a send neither tracked nor gated, with the first
  // side copied, under the caller's hold of the state lock; then the sends.
  struct PlainRoute;
  Result<void> select_plain_route(RouterState& state, const RouterItem& item, std::span<const uint32_t> endpoints,
                                  std::span<const uint64_t> destinations, const SendFacts& facts, uint64_t now_ms,
                                  PlainRoute& route);
  Result<void> send_plain_route(const RouterItem& item, const PlainRoute& route, bool from_queue,
                                const SendFacts& facts);
  // Whether a sequenced link among `sides` holds as many unacknowledged
  // frames of the type as it may.
  bool any_history_full(std::span<const uint64_t> sides, uint32_t ty);
  // Sends on each side in turn; a busy side queues itself and the rest.
  // `plain`, the selection these sides came from: its clock reading starts
  // the first side's send, and its copy of that side spares another.
  Result<void> send_on_sides(const RouterItem& item, std::span<const uint64_t> sides, ItemSource source,
                             bool from_queue, const SendFacts* facts = nullptr, const PlainRoute* plain = nullptr);
  Result<void> report_tx_failure(const RouterItem& item, const TelemetryError& error, bool from_queue);
  Result<void> send_error_packet(Packet packet, bool from_queue);
  // Whether this router seals the type now (mode, policy and key present).
  bool seals(uint32_t ty) const { return type_requires_e2e(ty); }

  // A side that could carry an item, and how many of the item's endpoints
  // (or the largest value for an exact match) lie behind it.
  struct Candidate {
    uint64_t side;
    uint64_t score;
  };
  using Candidates = InlineList<Candidate, 4>;
  // Route selection proper: `endpoints` are the item's (a packet already
  // validated), `now_ms` the time of the send. `commit` advances the route
  // modes' state; `spend_timesync_turn` uses up a slow side's time-sync turn,
  // which a selection followed by directed sends leaves to those sends.
  Result<SideList> route_item(const RouterItem& item, std::span<const uint32_t> endpoints,
                              std::span<const uint64_t> destinations, ItemSource source, bool commit,
                              bool spend_timesync_turn, const SendFacts& facts, uint64_t now_ms);
  Result<SideList> route_item(const RouterItem& item, ItemSource source, bool commit);
  // The same under the caller's hold of the state lock, into `sides` (empty
  // on entry); the clock is read only if the selection looks at the time.
  // `destinations`: the item's own, as the caller read them.
  class SelectionTime;
  Result<void> select_sides(RouterState& state, const RouterItem& item, std::span<const uint32_t> endpoints,
                            std::span<const uint64_t> destinations, ItemSource source, bool commit,
                            bool spend_timesync_turn, const SendFacts& facts, SelectionTime& now_ms, SideList& sides);
  // Selection's first way out, before the type's facts, the clock and the
  // state are read: application traffic for no node in particular whose
  // every endpoint is handled here goes nowhere else (`network_variable`:
  // whether `ty` is a network variable's).
  // Inline: every received item that travels on, or stays, asks it.
  inline bool served_here_alone(uint32_t ty, std::span<const uint32_t> endpoints,
                                std::span<const uint64_t> destinations, bool network_variable) const;
  // Addressed to this node alone, for endpoints it does not serve. Inline:
  // its first question, one destination, rules out nearly every item.
  bool only_to_this_node(std::span<const uint32_t> endpoints, std::span<const uint64_t> destinations) const {
    return destinations.size() == 1 && destinations[0] == own_node_key() && !handles_any_of(endpoints);
  }
  // Every side an item may take, into `sides` (empty on entry).
  class LinkLocalQuery;
  void allowed_egress_sides(const RouterState& state, ItemSource source, uint32_t ty, const LinkLocalQuery& link_local,
                            SideList& sides) const;
  Candidates route_by_endpoints(const RouterState& state, ItemSource source, uint32_t ty,
                                std::span<const uint32_t> endpoints, std::span<const uint64_t> destinations,
                                bool narrow, const LinkLocalQuery& link_local, const std::optional<std::string>& hint,
                                uint64_t now_ms) const;
  static void collect_route_targets(const RouterState& state, Candidates& candidates,
                                    std::span<const uint32_t> endpoints, std::span<const uint64_t> destinations,
                                    uint64_t now_ms);
  // The name of the time source an item of types 4 to 6 (asked for no
  // other) heads for or comes from, as discovery names it; runs under the
  // caller's state lock.
  Result<std::optional<std::string>> timesync_route_hint(const RouterState& state, const RouterItem& item,
                                                         uint32_t ty);

  friend class RouteSettings<Router>;
  // Runs `change` on the route tables after validating the destination (and
  // a side source), then restarts the announce schedule.
  Result<void> change_routes(ItemSource source, std::optional<uint64_t> destination,
                             FunctionRef<void(RouteTables&)> change);
  // A router takes route settings for any data type.
  static Result<void> check_route_type(uint32_t) { return {}; }
  // Drops queued sends directed to the side.
  static void drop_queued_sends_to(RouterState& state, uint64_t side);
  // Installs a new own address record (with the state lock held), renames
  // the sender under its lock and restarts the announce schedule.
  AddressChange apply_address_config(RouterState& state, AddressRecord record, uint8_t reason);
  void reset_discovery_schedule(RouterState& state);
  // The side's route, made if new, for a discovery packet heard there (state
  // lock held): a route made ends the poll's quiet time.
  SideTopology& learned_route(RouterState& state, uint64_t side);
  // Sends the next poll to the state lock (state lock held): an announcement
  // may have come due, or a route may now be known.
  void end_discovery_quiet() { discovery_quiet_until_ms_.store(0, std::memory_order_release); }
  // Keeps the lock-free "some type is enabled" flag in step with the tables
  // (state lock held).
  void note_network_variables(const RouterState& state);
  // Drops what went quiet; a change updates end-to-end routes and restarts
  // the announce schedule.
  Result<void> expire_discovery(RouterState& state, uint64_t now_ms);
  // Whether a reliable discovery frame on the side still awaits its acknowledgement.
  static bool awaiting_discovery_acks(const RouterState& state, uint64_t side);
  // The branches of the discovery receive handler.
  Result<bool> store_announcer(const Packet& packet, uint64_t side, const std::string& name,
                               AnnouncementReading reading);
  // An announcement from the side named what this process's registry lacks:
  // the side is asked for its neighbours' schema (see
  // `DiscoveryState::want_schema`).
  Result<bool> request_schema(uint64_t side, bool from_queue);
  // A SCHEMA_REQUEST to each of the sides.
  Result<void> send_schema_requests(std::span<const uint64_t> sides, uint64_t now_ms, bool queue);
  Result<bool> merge_discovered_schema(const Packet& packet);
  Result<bool> answer_discovery_request(uint32_t ty, uint64_t side, const std::string& name, bool from_queue);
  Result<bool> answer_managed_variable_request(const Packet& packet, uint64_t side, bool from_queue);
  Result<bool> remove_leaving_node(const std::string& name);
  Result<bool> store_peer_address(const Packet& packet, uint64_t side, AddressPayload address, bool from_queue);
  // Empties the second receive queue if no one else holds it.
  void clear_isr_rx_queue();

  TimeSyncLock timesync_;
  std::unique_ptr<Clock> clock_;
  mutable RouterMutex<SharedText> sender_id_;
  // Moves on with every rename (under the sender lock): a thread's copy of
  // the sender id serves while it has not moved.
  std::atomic<uint64_t> sender_generation_{0};
  std::atomic<uint64_t> own_key_{0};  // node_key of the sender id, set with it
  // Before this time a discovery poll has nothing to do: no route is known
  // (nothing can expire or be evicted) and no announcement is due. Written by
  // the poll under the state lock; 0 (ask under the lock) once the schedule
  // restarts or a route is made.
  std::atomic<uint64_t> discovery_quiet_until_ms_{0};
  RouterMutex<RouterState> state_;
  // A second receive queue outside the state lock, guarded by its busy flag
  // (taken by compare-and-swap, never waited for).
  TryLockedQueue<RxItem> isr_rx_queue_;
  const RouterConfig config_;
  // Set while a side's transmit callback runs: the node's dispatch flag.
  std::atomic<bool> side_tx_busy_{false};
  // Whether any network variable is enabled: lets the send and receive
  // paths skip the update rule without the state lock.
  std::atomic<bool> network_variables_enabled_{false};
  uint32_t instance_;
  std::vector<uint32_t> handled_endpoints_;  // sorted: endpoints with a local handler
};

}  // namespace vorl
