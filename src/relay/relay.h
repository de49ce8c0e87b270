#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "clock/clock.h"
#include "config/result.h"
#include "discovery/announcement_reading.h"
#include "discovery/topology_export.h"
#include "lock/router_mutex.h"
#include "node/route_settings.h"
#include "node/side.h"
#include "packet/packet.h"
#include "queue/memory_config.h"
#include "queue/node_item.h"
#include "relay/relay_state.h"
#include "side_transport/side_codec.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats.h"

namespace vorl {

// A node that only forwards: it has sides and route settings like a router,
// but no local endpoints. Received items wait in its RX queue; the host's
// processing calls choose their egress sides, queue them and send them.
// Every operation runs on its caller's thread; the relay starts no thread.
//
// Locks: the state lock guards `RelayState`; the sender id has its own lock,
// taken after the state lock when both are held. No lock is held while a
// side callback runs; the side-tx-busy flag guards the callbacks instead.
class Relay : public RouteSettings<Relay> {
 public:
  // A valid `MemoryConfig` is the caller's to check (an invalid one is an
  // internal fault here). The clock is not read.
  Relay(std::unique_ptr<Clock> clock, std::string_view sender_id, const MemoryConfig& memory = {});
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  const Clock& clock() const { return *clock_; }
  // The name of the packets the relay builds itself.
  SharedText sender_id() const;
  void set_sender_id(std::string_view name);

  // --- sides and route settings; every change restarts the announce schedule.
  // Bad or empty side ids are BadArg and change nothing.
  // The side's id: the lowest free slot, else a new one at the end.
  uint64_t add_side(std::string_view name, SideTx tx, bool reliable_enabled, const AddSideOptions& options = {});
  // Frees the slot and forgets everything that names the side.
  Result<void> remove_side(uint64_t side);
  Result<void> set_side_ingress_enabled(uint64_t side, bool enabled);
  // Turning egress off drops the queued sends and resends for the side.
  Result<void> set_side_egress_enabled(uint64_t side, bool enabled);
  // The route setters (`set_route` ... `clear_source_route_mode`) come from
  // `RouteSettings`; typed ones refuse an unregistered data type
  // (InvalidType) before any side check.
  // Restarts the announce schedule: announce at once, a burst owed on every
  // side, every side's framing templates forgotten.
  void schedule_discovery_burst();

  // --- receiving: items are only checked and queued here.
  Result<void> rx_packet_from_side(uint64_t side, const Packet& packet);
  // Nothing is queued while a chunked frame is incomplete.
  Result<void> rx_packed_from_side(uint64_t side, ByteView bytes);

  // --- processing; a timeout of 0 runs until nothing is left. A call made
  // while a side callback of this relay runs returns at once, except
  // `process_rx_queue`.
  Result<void> process_rx_queue(uint32_t timeout_ms = 0);
  Result<void> process_tx_queue(uint32_t timeout_ms = 0);
  Result<void> process_all_queues(uint32_t timeout_ms = 0);
  // The discovery poll, then `process_all_queues`.
  Result<void> periodic(uint32_t timeout_ms = 0);
  // Feeds a side's link estimate with bytes moved from start_ms to end_ms;
  // BadArg for a side not in use.
  Result<void> note_side_link_probe_sample(uint64_t side, uint64_t bytes, uint64_t start_ms, uint64_t end_ms);
  bool side_tx_busy() const { return side_tx_busy_.load(std::memory_order_acquire); }

  // --- statistics and exports; each reads the clock before the state lock
  // and takes that lock once.
  RuntimeStats runtime_stats();
  // None when no side has heard the sender.
  std::optional<ClientStats> client_stats(std::string_view sender_id);
  // Formatted under the state lock, so every figure is of one moment.
  std::string export_memory_layout_json();
  // --- discovery; every packet is queued, none is sent here.
  // The discovery tick (run by every processing call): whether it announced.
  Result<bool> poll_discovery();
  // One announcement on every side; `force_full` makes every side's send
  // full, with the schema. The poll skips sides still awaiting
  // acknowledgements of discovery frames (`from_poll`).
  Result<void> announce_discovery(bool force_full = true, bool from_poll = false);
  // Queues a LEAVE naming this relay on every live side.
  Result<void> announce_leave();
  // What the tables hold, after expiry.
  TopologySnapshot export_topology();

  // Empties the RX and TX queues (the replay queue stays).
  void clear_queues();
  void clear_rx_queue();
  // Empties the TX and replay queues.
  void clear_tx_queue();

 private:
  // Tests look inside through this one seam (defined by the tests).
  friend struct RelayTestSeam;

  // What a send copies out of the destination slot so that it runs unlocked.
  struct SideSnapshot {
    // Written out: an implicit constructor would have the compiler zero the
    // framing settings' whole storage (over 500 bytes) on every send.
    SideSnapshot() {}
    // Filled in place: a framing side's settings are large.
    void copy_from(const Side& side) {
      tx = side.tx;
      reliable_enabled = side.reliable_enabled;
      if (side.framing.frames_envelopes()) {
        framing = side.framing;
      } else {
        framing.reset();
      }
    }
    SideTx tx;
    // Kept only for a side that frames its envelopes (templates or chunks):
    // the others hand each envelope over as it is.
    std::optional<SideTransportSettings> framing;
    bool reliable_enabled = false;
    bool packet_side() const { return side_tx_kind(tx) == SideTxKind::Packet; }
  };
  // A data type's facts for forwarding, read once per item.
  struct RouteInfo {
    SharedArray<uint32_t> endpoints;  // ascending, without repeats
    uint32_t ty = 0;
  };

  // --- link framing of one side (the side's state under the state lock)
  Result<SideFrames> encode_side_frames(uint64_t side, const SideTransportSettings& settings,
                                        const SharedBytes& envelope);
  // The envelope received bytes stand for; nothing while a chunked frame is incomplete.
  Result<std::optional<SharedBytes>> decode_side_frame(uint64_t side, const SharedBytes& bytes);

  // --- route settings
  friend class RouteSettings<Relay>;
  Result<void> change_routes(ItemSource source, std::optional<uint64_t> destination,
                             FunctionRef<void(RouteTables&)> change);
  static Result<void> check_route_type(uint32_t ty);
  void schedule_discovery_burst(RelayState& state, uint64_t now_ms);

  // --- receive path
  Result<void> check_ingress(uint64_t side);
  // Whether the item was seen before; an unseen item is recorded.
  Result<bool> check_duplicate_rx(const RouterItem& item);
  Result<void> handle_rx_item(const RelayRxEntry& entry);
  // `chosen`: egress sides already picked for this item (a duplicate sent
  // again), so that selection and its cursors run once per reception.
  Result<void> dispatch_packet(const RelayRxEntry& entry, const std::vector<uint64_t>* chosen = nullptr);
  // Deduplicates and dispatches one item (a received one or one a reorder
  // buffer released).
  Result<void> accept_item(const RelayRxEntry& entry);
  // Accepts, in order, frames a reorder buffer let go (out of it and
  // acknowledged); stops at the first failure.
  Result<void> accept_released(ItemSource source, std::vector<SharedBytes>& released);
  // The hop-by-hop receiver of a packed frame from a side that gives that
  // service (the caller checks that): whether the frame goes on;
  // frames it releases from a reorder buffer are appended.
  Result<bool> receive_reliable(uint64_t side, const RouterItem& item, std::vector<SharedBytes>& released);
  Result<void> handle_reliable_control(const Packet& packet, uint64_t side);
  // Queues a hop-by-hop control packet (acknowledgement, partial
  // acknowledgement or request) of (ty, seq) to the side.
  Result<void> queue_reliable_control(uint32_t control_type, uint64_t side, uint32_t ty, uint32_t seq);
  // Puts a held frame on the replay queue for a resend.
  Result<void> queue_replay(uint64_t side, uint32_t ty, uint32_t seq);
  // A duplicate that answers a network-variable request passed on earlier
  // goes, once per request, to the sides that asked.
  Result<void> pass_requested_value(const RelayRxEntry& entry);
  // The discovery tables' part in dispatch (types 7 to 17). Whether the
  // packet's sender is newly heard on the link it came by (see
  // `store_announcer`).
  Result<bool> handle_discovery_packet(const RelayRxEntry& entry);
  Result<void> merge_discovered_schema(const Packet& packet, uint64_t now_ms);
  void remove_leaving_node(RelayState& state, std::string_view name, uint64_t now_ms);
  // Whether the sender now counts as on the side's link and did not before:
  // its neighbours on the other sides must hear from this relay that it
  // connects to the sender before they hear the sender itself.
  Result<bool> store_announcer(RelayState& state, const Packet& packet, AnnouncementReading reading, uint64_t side,
                               uint64_t now_ms);
  // An announcement from the side named what this process's registry lacks:
  // the side is asked for its neighbours' schema (see
  // `DiscoveryState::want_schema`). Queued.
  Result<void> request_schema(uint64_t side, uint64_t now_ms);
  // Queues a SCHEMA_REQUEST to each of the sides.
  Result<void> queue_schema_requests(std::span<const uint64_t> sides, uint64_t now_ms);

  // --- discovery tables (state lock held)
  // Drops stale entries; on a change prunes the acknowledgement cache and
  // restarts the schedule. Whether anything changed.
  bool expire_discovery(RelayState& state, uint64_t now_ms);
  // Forgets end-to-end acknowledgers the tables no longer name.
  void refresh_known_senders(RelayState& state);
  std::vector<TopologyBoard> advertised_boards(const RelayState& state, uint64_t now_ms, bool link_local) const;

  // --- forwarding (state lock held where a `RelayState&` is passed)
  static Result<RouteInfo> queued_item_route_info(const RouterItem& item);
  // The egress sides of an item received on side `source`.
  Result<std::vector<uint64_t>> forward_received(const RouterItem& item, uint64_t source);
  // The egress sides of a duplicate that goes out again, else nothing.
  Result<std::optional<std::vector<uint64_t>>> should_forward_duplicate(const RelayRxEntry& entry);
  bool has_explicit_route(const RelayState& state, uint64_t source, uint32_t ty) const;
  std::vector<uint64_t> candidate_sides(const RelayState& state, uint64_t source, uint32_t ty,
                                        bool link_local_only) const;
  // The time-sync link gate: on a slow side one time-sync packet per 30 s.
  // A query (`commit` clear) leaves the side's turn unused.
  bool timesync_link_gate(RelayState& state, uint64_t side, uint32_t ty, uint64_t now_ms, bool commit = true);
  // `now_ms`: a reading already made for the item, else the clock is read
  // when a time-sync type asks.
  std::vector<uint64_t> filter_link_gate(RelayState& state, uint32_t ty, std::optional<uint64_t> now_ms,
                                         std::vector<uint64_t> sides, bool commit);
  bool topology_reaches(const RelayState& state, uint64_t side, std::span<const uint64_t> destinations,
                        uint64_t now_ms, uint64_t self) const;
  void narrow_to_nearest(const RelayState& state, std::vector<uint64_t>& sides, std::span<const uint32_t> endpoints,
                         uint64_t now_ms) const;
  std::vector<uint64_t> select_routes(RelayState& state, uint64_t source, std::vector<uint64_t> candidates,
                                      bool balancing, uint64_t now_ms);
  // Drops the sides behind which every known node has acknowledged the packet.
  Result<std::vector<uint64_t>> prune_acknowledged_sides(const RelayState& state, std::vector<uint64_t> sides,
                                                         const RouterItem& item, uint32_t ty, uint64_t now_ms);
  // Prepares a forwarded item for a side that gives it no hop-by-hop number;
  // nothing when it must not be sent there.
  static Result<std::optional<RouterItem>> rewrite_forward_header(bool keep, const RouterItem& item);

  // --- transmit path
  struct PoppedTx {
    explicit PoppedTx(RelayTxEntry&& taken) : entry(std::move(taken)) {}
    RelayTxEntry entry;
    SideSnapshot snapshot;
    uint64_t now_ms = 0;  // read as the item was taken
    Result<uint32_t> ty = 0u;
    bool passes = false;  // the route check and the time-sync gate
    // The side's link has several peers; read only for a reliable send that
    // passed.
    bool shared_medium = false;
    bool reliable_send() const { return !snapshot.packet_side() && snapshot.reliable_enabled; }
  };
  // How a send ended when it did not fail: Busy when another callback of
  // this relay was running, HistoryFull when the reliable link holds as many
  // unacknowledged frames as it may; nothing was sent then and no number used.
  enum class TxOutcome : uint8_t { Sent, Dropped, Busy, HistoryFull };
  // With `replay_first` given, nothing is taken while a resend waits (and
  // the flag is set).
  std::optional<PoppedTx> pop_tx_item(bool* replay_first = nullptr);
  Result<TxOutcome> transmit_item(const PoppedTx& popped);
  Result<TxOutcome> transmit_reliable(const PoppedTx& popped, uint32_t ty);
  // The plain path: the item made unsequenced unless `keep`. `started_ms`:
  // the clock read just before, where the send's timing starts.
  Result<TxOutcome> transmit_plain(uint64_t side, const SideSnapshot& snapshot, const RouterItem& item, bool keep,
                                   uint64_t started_ms);
  Result<TxOutcome> send_to_side(uint64_t side, const SideSnapshot& snapshot, const RouterItem& item,
                                 uint64_t started_ms);
  // Hands data to the side with the busy flag already held.
  Result<void> hand_to_side(uint64_t side, const SideSnapshot& snapshot, const RouterItem& item, uint32_t ty,
                            uint64_t started_ms);
  // Whether a frame was resent.
  Result<bool> send_replay_item();
  Result<void> retransmit_scan();
  // Ends the overdue waits for missing frames (see
  // `ReliableState::release_overdue_gaps`): acknowledges and accepts what
  // each let go.
  Result<void> release_overdue_gaps();
  std::optional<RelayRxEntry> pop_rx();
  // The scan, then the next received item, under one hold when nothing is due.
  Result<std::optional<RelayRxEntry>> retransmit_scan_then_pop_rx();
  // Puts a TX item that met a busy side (or a full history) back on the queue.
  Result<void> requeue_tx(RelayTxEntry entry, TxOutcome outcome);
  bool timed_out(uint32_t timeout_ms, uint64_t started_ms) const;
  // The key destination lists name this relay by, without the name's lock.
  uint64_t own_node_key() const { return own_key_.load(std::memory_order_acquire); }

  std::unique_ptr<Clock> clock_;
  mutable RouterMutex<SharedText> sender_id_;
  RouterMutex<RelayState> state_;
  std::atomic<uint64_t> own_key_;  // node_key of the sender id, set with it
  std::atomic<bool> side_tx_busy_{false};
};

}  // namespace vorl
