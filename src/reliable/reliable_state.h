#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/function_ref.h"
#include "config/result.h"
#include "stats/traffic_counters.h"

namespace vorl {

// Reliable channels are per (side id, data type).
using ChannelKey = std::pair<uint64_t, uint32_t>;

// A sent frame kept until it is acknowledged.
struct ReliableHistoryEntry {
  SharedBytes frame;  // packed, with its reliable section and CRC, before link framing
  uint64_t last_send_ms = 0;
  uint32_t retries = 0;
  bool requested = false;
  bool partially_acked = false;
};

// The sender side of one hop-by-hop reliable channel.
struct ReliableTxChannel {
  uint32_t next_seq = 1;
  std::deque<uint32_t> pending;  // oldest first
  std::map<uint32_t, ReliableHistoryEntry> history;

  // The next sequence number; numbers skip 0 when they wrap.
  uint32_t take_seq() {
    const uint32_t seq = next_seq;
    next_seq = next_seq == UINT32_MAX ? 1 : next_seq + 1;
    return seq;
  }
  // Takes the number `seq` (the next one) for a frame that now exists and
  // keeps the frame until it is acknowledged, whatever became of its send,
  // so that a resend or a request can repair it: no number is lost.
  void record_sent(uint32_t seq, SharedBytes frame, uint64_t now_ms);
  // An acknowledgement of `seq`: of that frame alone (`exact`, unordered
  // types), else of every pending frame up to it. A number not sent yet
  // acknowledges nothing.
  void acknowledge(uint32_t seq, bool exact);
  void mark_partial_ack(uint32_t seq);
  // Marks a held frame as being resent; nothing when it is not held or a
  // resend is under way already.
  std::optional<SharedBytes> mark_for_resend(uint32_t seq);
  // A resend that did not happen: the timer and the peer's requests may
  // resend the frame again.
  void clear_resend_mark(uint32_t seq);
};

// The numbers an unordered receiver has delivered: all below `floor`, and a
// bitmap of those above it. A resend whose acknowledgement was lost must be
// acknowledged again but not delivered twice.
class DeliveredWindow {
 public:
  static constexpr uint32_t kSpan = 1024;

  bool delivered(uint32_t seq) const;
  // Records `seq`; false when it was delivered already. A number beyond the
  // span moves the floor up: what falls below it was given up by the sender.
  bool note(uint32_t seq);
  uint32_t floor() const { return floor_; }

 private:
  // Numbers restart at 1 after 0xFFFFFFFF: far below the floor is ahead.
  bool from_earlier_round(uint32_t seq) const { return seq < floor_ && floor_ - seq > 0x80000000u; }
  void advance(uint32_t by);

  uint32_t floor_ = 1;
  std::bitset<kSpan> above_;  // bit i: floor + i delivered
};

// How long a receiver waits for a missing frame while later ones are held:
// longer than the sender keeps resending a frame it is not asked for, so
// that a frame still wanted is never skipped while the sender holds it.
uint64_t reliable_gap_limit_ms();

// The receiver side: the sequence expected next and frames that came early.
//
// There is no handshake, so a receiver heals on its own when the two ends'
// numbering fell out of step: a sender that restarted numbers from 1 again
// (its frames look like repeats of delivered ones), and a sender that gave
// frames up, or a receiver that restarted, leaves a gap no resend will fill.
struct ReliableRxChannel {
  // Delivered numbers remembered with the packets they carried.
  static constexpr uint32_t kRememberedSpan = 128;

  uint32_t expected_seq = 1;
  std::map<uint32_t, SharedBytes> reorder;
  DeliveredWindow unordered_delivered;
  // When the wait for `expected_seq` began, while frames after it are held.
  std::optional<uint64_t> gap_since_ms;

  // The expected frame `seq` arrived: takes the frames that follow it out of
  // the reorder buffer (appended to `released`), expects the first number not
  // held, and gives the last number taken (`seq` when none followed). A frame
  // still held after them starts the wait for the next gap at `now_ms`.
  uint32_t accept_expected(uint32_t seq, std::vector<SharedBytes>& released, uint64_t now_ms);
  // A frame was put into the reorder buffer: the wait for the missing one
  // starts now unless it had started.
  void note_buffered(uint64_t now_ms);
  // When the wait for the missing frame outlived every resend the sender
  // could still make, or the buffer holds as many frames as a sender may
  // hold unacknowledged, moves past it to the first held frame and releases
  // that run as `accept_expected` does; gives the last number released and
  // adds the numbers moved past to `skipped`.
  std::optional<uint32_t> skip_overdue_gap(uint64_t now_ms, std::vector<SharedBytes>& released, uint64_t& skipped);

  // Records the duplicate key of the packet delivered under `seq`.
  void note_delivered(uint32_t seq, uint64_t key, uint64_t now_ms);
  // Whether a frame numbered below `mark` (the expected number, or the
  // unordered floor) repeats one delivered: false when the number was last
  // delivered with another packet, or lies further back, in time or (ordered)
  // in numbers, than any frame the sender could still resend. Then the
  // sender numbers afresh.
  bool repeats_delivered(uint32_t seq, uint64_t key, uint32_t mark, bool ordered, uint64_t now_ms) const;
  // Starts over as a new channel, for a sender that numbers from 1 again;
  // gives the number of held frames dropped (they belong to the old numbering).
  size_t restart();

 private:
  struct Remembered {
    uint32_t seq = 0;  // 0: none (numbers skip 0)
    uint64_t key = 0;
    uint64_t delivered_ms = 0;
  };
  std::vector<Remembered> remembered_;  // by seq % kRememberedSpan, made at the first delivery
};

// One history frame whose acknowledgement is overdue.
struct DueResend {
  uint64_t side;
  uint32_t ty;
  uint32_t seq;
};

// A packet sent end to end and awaiting acknowledgements.
struct EndToEndPending {
  SharedBytes packed;
  std::map<uint64_t, uint64_t> awaited;  // destination node key -> side it was seen behind
  uint64_t last_send_ms = 0;
  uint32_t retries = 0;
  bool had_destinations = false;
  bool queued = false;
};

// Which side a packet came in on, most recent last, bounded.
class ReturnRouteCache {
 public:
  void note(uint64_t packet_id, uint64_t side, uint64_t max_entries);
  std::optional<uint64_t> find(uint64_t packet_id) const;
  void remove_side(uint64_t side);
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> entries_;
};

// Who has acknowledged which packet end to end, as a relay saw the
// acknowledgements pass: the oldest packet id goes first when the table is full.
class EndToEndAckCache {
 public:
  // Adds `key` to the acknowledgers of `packet_id`; at most `max_ids` ids and
  // `max_keys` keys per id are kept (0 counts as 1); a full set ignores new keys.
  void note(uint64_t packet_id, uint64_t key, uint64_t max_ids, uint64_t max_keys);
  // The acknowledgers of a packet id, or null.
  const std::set<uint64_t>* find(uint64_t packet_id) const;
  size_t size() const { return acks_.size(); }
  // Keeps only the acknowledgers in `known`; ids left with none go (the
  // order queue drops them later).
  void retain_keys(const std::set<uint64_t>& known);

 private:
  std::map<uint64_t, std::set<uint64_t>> acks_;
  std::deque<uint64_t> order_;  // packet ids, oldest first
};

// A sequenced frame of a reliable channel as it arrived.
struct ReliableArrival {
  uint64_t side;
  uint32_t ty;
  uint32_t seq;
  uint64_t key;  // the duplicate key of its packet
  uint64_t now_ms;
};

// What an ordered channel made of an arrival numbered `seq`, for the reply
// to its sender.
struct OrderedReceipt {
  uint32_t seq = 0;
  uint32_t expected = 0;  // the number the channel expected when the frame came
  uint32_t last = 0;      // the last number delivered in order now (`seq` when none)
  // A wait for a missing frame ended: the arrival is among the frames
  // released, in its place.
  bool skipped = false;
};

// What an ordered channel let go when its wait for a missing frame ended:
// the frames from the first held one on, the last of them numbered `last`.
struct GapRelease {
  uint64_t side = 0;
  uint32_t ty = 0;
  uint32_t last = 0;
  std::vector<SharedBytes> frames;
};

// A node's reliable-delivery state, kept under its state lock.
struct ReliableState {
  std::map<ChannelKey, ReliableTxChannel> tx_channels;
  std::map<ChannelKey, ReliableRxChannel> rx_channels;
  ReturnRouteCache return_routes;
  std::map<uint64_t, EndToEndPending> end_to_end;
  std::deque<uint64_t> end_to_end_order;  // packet ids, oldest first

  ReliableTxChannel& tx_channel(uint64_t side, uint32_t ty) { return tx_channels[{side, ty}]; }
  ReliableRxChannel& rx_channel(uint64_t side, uint32_t ty) { return rx_channels[{side, ty}]; }

  // Every buffered early frame counted as its length + 16.
  uint64_t rx_buffered_bytes() const;
  // The number of early frames buffered over all channels.
  uint64_t rx_buffered_frames() const;
  // Drops the lowest-sequence frame of the first channel holding one.
  bool evict_one_buffered_frame();
  // Walks the pending frames of registered types: a frame sent a retransmit
  // period ago or longer is due for a resend while it has retries left
  // (counted here), is given up (and counted in `stats`) when it has none,
  // and a partially acknowledged one waits one period more. `now_ms` is read
  // when the first pending frame is met; `given_up` hears the side and type
  // of each frame given up.
  std::vector<DueResend> collect_due_resends(FunctionRef<uint64_t()> now_ms, TrafficCounters& stats,
                                             FunctionRef<void(uint64_t, uint32_t)> given_up);
  // The receiver channel of a sequenced frame. A frame below what the
  // channel delivered that repeats no delivered packet comes from a sender
  // that numbers afresh: the channel starts over first, its held frames
  // counted as skipped.
  ReliableRxChannel& rx_channel_for(uint64_t side, uint32_t ty, uint32_t seq, uint64_t key, bool ordered,
                                    uint64_t now_ms, TrafficCounters& stats);
  // Whether an unordered frame repeats one delivered (its channel first
  // follows a sender that numbers afresh, as `rx_channel_for`).
  bool unordered_repeat(const ReliableArrival& arrival, TrafficCounters& stats);
  // Records an unordered frame as delivered; false when it was already.
  bool note_unordered_delivered(const ReliableArrival& arrival);
  // An ordered frame: delivers it when expected, with the held frames that
  // follow it, else holds an early one (`admit` makes room for its bytes in
  // the node's budget first) and ends the wait for the missing frame when it
  // is overdue. What is released is appended to `released` and remembered.
  Result<OrderedReceipt> accept_ordered(const ReliableArrival& arrival, const SharedBytes& frame,
                                        std::vector<SharedBytes>& released, TrafficCounters& stats,
                                        FunctionRef<Result<void>(uint64_t)> admit);
  // `ReliableRxChannel::skip_overdue_gap` of the (side, ty) channel,
  // counting what it skips and remembering what it releases.
  std::optional<uint32_t> skip_overdue_gap(uint64_t side, uint32_t ty, ReliableRxChannel& channel, uint64_t now_ms,
                                           std::vector<SharedBytes>& released, TrafficCounters& stats);
  // Ends every wait for a missing frame that is overdue by now, as an
  // arrival would: a sender that gave the frame up may send nothing more on
  // the channel, and what it sent after the frame must not wait for ever.
  std::vector<GapRelease> release_overdue_gaps(uint64_t now_ms, TrafficCounters& stats);
  // Remembers the packets of frames released from a reorder buffer, the
  // numbers up to `last` in order.
  void note_released(uint64_t side, uint32_t ty, uint32_t last, const std::vector<SharedBytes>& released,
                     uint64_t now_ms);
  // Forgets every channel, buffered frame and return route of a side.
  void remove_side(uint64_t side);
  // A resend of the frame that will not happen after all: the timer and the
  // peer's requests may act on it again.
  void clear_requested(uint64_t side, uint32_t ty, uint32_t seq);
};

}  // namespace vorl
