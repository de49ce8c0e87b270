/*
 * Keeps the hop-by-hop reliable state per (side, data type), plus two bounded caches keyed by
 * packet id. A sender channel holds each numbered frame from `record_sent` until `acknowledge`
 * releases it. `collect_due_resends` resends or gives up overdue frames, and `mark_for_resend`
 * keeps the timer off a frame until `clear_resend_mark`. A receiver channel delivers ordered
 * frames in number order through its reorder buffer, or tracks unordered ones in a
 * `DeliveredWindow`. Each delivered number is remembered with its packet's duplicate key, so a
 * sender numbering afresh can be told from a resend and the channel restarted.
 */
#include "reliable/reliable_state.h"

#include <algorithm>

#include "base/checked_math.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "queue/node_item.h"

namespace vorl {

// Re-noting an id moves it to the newest place, so each id appears once and `find` meets at most
// one entry.
void ReturnRouteCache::note(uint64_t packet_id, uint64_t side, uint64_t max_entries) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == packet_id; });
  entries_.emplace_back(packet_id, side);
  const uint64_t limit = std::max<uint64_t>(max_entries, 1);
  // Trims the oldest entries down to the limit: with a limit of 3 and 4 entries, only the first is
  // erased.
  if (entries_.size() > limit) entries_.erase(entries_.begin(), entries_.end() - static_cast<ptrdiff_t>(limit));
}

std::optional<uint64_t> ReturnRouteCache::find(uint64_t packet_id) const {
  for (const auto& [id, side] : entries_) {
    if (id == packet_id) return side;
  }
  return std::nullopt;
}

void ReturnRouteCache::remove_side(uint64_t side) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.second == side; });
}

// A number from an earlier round reads as undelivered, as `note` starts the window afresh for it;
// only a set bit within the span counts above the floor.
bool DeliveredWindow::delivered(uint32_t seq) const {
  if (from_earlier_round(seq)) return false;
  if (seq < floor_) return true;
  const uint32_t offset = seq - floor_;
  return offset < kSpan && above_.test(offset);
}

bool DeliveredWindow::note(uint32_t seq) {
  if (from_earlier_round(seq)) {
    floor_ = 1;
    above_.reset();
  }
  if (seq < floor_) return false;
  // Slides the window so `seq` takes the top bit: floor 1 and seq 1030 give offset 1029, an
  // advance of 6, floor 7 and offset 1023; numbers passed over read as delivered.
  if (seq - floor_ >= kSpan) advance(seq - floor_ - kSpan + 1);
  const uint32_t offset = seq - floor_;
  if (above_.test(offset)) return false;
  above_.set(offset);
  // Moves the floor past the run of delivered numbers at its bottom, so bit 0 is clear afterwards:
  // floor 1 and a note of 1 leave floor 2 and an empty bitmap.
  uint32_t run = 0;
  while (run < kSpan && above_.test(run)) ++run;
  advance(run);
  return true;
}

void DeliveredWindow::advance(uint32_t by) {
  if (by >= kSpan) {
    above_.reset();
  } else {
    // Shifting right moves bit i + by to bit i, keeping each bit tied to floor + i.
    above_ >>= by;
  }
  floor_ += by;
}

uint64_t ReliableState::rx_buffered_bytes() const {
  uint64_t total = 0;
  for (const auto& [key, channel] : rx_channels) {
    // The 16 per frame matches what `accept_ordered` asks `admit` for, so this total agrees with
    // what was admitted.
    for (const auto& [seq, frame] : channel.reorder) total = saturating_add(total, frame.size() + 16);
  }
  return total;
}

uint64_t ReliableState::rx_buffered_frames() const {
  uint64_t total = 0;
  for (const auto& [key, channel] : rx_channels) total = saturating_add(total, channel.reorder.size());
  return total;
}

bool ReliableState::evict_one_buffered_frame() {
  for (auto& [key, channel] : rx_channels) {
    if (channel.reorder.empty()) continue;
    // Channels are visited in (side, type) order; the lowest held number of the first non-empty
    // one goes.
    channel.reorder.erase(channel.reorder.begin());
    return true;
  }
  return false;
}

ReliableRxChannel& ReliableState::rx_channel_for(uint64_t side, uint32_t ty, uint32_t seq, uint64_t key, bool ordered,
                                                 uint64_t now_ms, TrafficCounters& stats) {
  ReliableRxChannel& channel = rx_channel(side, ty);
  // `mark` is the line a suspect frame fell below: the expected number, or the unordered floor.
  const bool below = ordered ? seq < channel.expected_seq : channel.unordered_delivered.delivered(seq);
  const uint32_t mark = ordered ? channel.expected_seq : channel.unordered_delivered.floor();
  // A suspect that repeats no delivered packet resets the channel, so the arrival then meets a
  // fresh channel expecting 1.
  if (below && !channel.repeats_delivered(seq, key, mark, ordered, now_ms))
    stats.note_reliable_skipped(side, ty, channel.restart());
  return channel;
}

bool ReliableState::unordered_repeat(const ReliableArrival& a, TrafficCounters& stats) {
  return rx_channel_for(a.side, a.ty, a.seq, a.key, false, a.now_ms, stats).unordered_delivered.delivered(a.seq);
}

bool ReliableState::note_unordered_delivered(const ReliableArrival& a) {
  ReliableRxChannel& channel = rx_channel(a.side, a.ty);
  if (!channel.unordered_delivered.note(a.seq)) return false;
  channel.note_delivered(a.seq, a.key, a.now_ms);
  return true;
}

Result<OrderedReceipt> ReliableState::accept_ordered(const ReliableArrival& a, const SharedBytes& frame,
                                                     std::vector<SharedBytes>& released, TrafficCounters& stats,
                                                     FunctionRef<Result<void>(uint64_t)> admit) {
  ReliableRxChannel& channel = rx_channel_for(a.side, a.ty, a.seq, a.key, true, a.now_ms, stats);
  // `expected` is read after any restart, so a sender numbering afresh has its first frame taken
  // as expected.
  OrderedReceipt receipt{.seq = a.seq, .expected = channel.expected_seq, .last = a.seq};
  if (a.seq == receipt.expected) {
    receipt.last = channel.accept_expected(a.seq, released, a.now_ms);
    // The arrival is remembered under its own key; `released` holds only the followers, which
    // `note_released` remembers.
    channel.note_delivered(a.seq, a.key, a.now_ms);
    note_released(a.side, a.ty, receipt.last, released, a.now_ms);
  } else if (a.seq > receipt.expected) {
    // A copy already held is not admitted or stored twice, but still counts toward the gap wait
    // and may end it.
    if (!channel.reorder.contains(a.seq)) {
      // A failing `admit` returns its error with nothing held.
      VORL_TRY(admit(frame.size() + 16));
      // Making room may have evicted buffered frames of this channel too.
      if (channel.reorder.size() >= runtime_tuning().reliable_max_pending()) {
        channel.reorder.erase(channel.reorder.begin());
      }
      channel.reorder.emplace(a.seq, frame);
    }
    channel.note_buffered(a.now_ms);
    // When the wait ends here the arrival is among the frames released, so the receipt carries the
    // new last number.
    if (const std::optional<uint32_t> last = skip_overdue_gap(a.side, a.ty, channel, a.now_ms, released, stats)) {
      receipt.last = *last;
      receipt.skipped = true;
    }
  }
  // A frame below the expected number leaves `last` equal to `seq`, which `reply_to_ordered`
  // answers as a repeat.
  return receipt;
}

std::optional<uint32_t> ReliableState::skip_overdue_gap(uint64_t side, uint32_t ty, ReliableRxChannel& channel,
                                                        uint64_t now_ms, std::vector<SharedBytes>& released,
                                                        TrafficCounters& stats) {
  uint64_t skipped = 0;
  const std::optional<uint32_t> last = channel.skip_overdue_gap(now_ms, released, skipped);
  if (!last) return std::nullopt;
  stats.note_reliable_skipped(side, ty, skipped);
  note_released(side, ty, *last, released, now_ms);
  return last;
}

std::vector<GapRelease> ReliableState::release_overdue_gaps(uint64_t now_ms, TrafficCounters& stats) {
  std::vector<GapRelease> releases;
  for (auto& [key, channel] : rx_channels) {
    // Only a channel holding frames can have a wait to end; each whose wait ended gives one
    // release.
    if (channel.reorder.empty()) continue;
    GapRelease release{.side = key.first, .ty = key.second};
    const std::optional<uint32_t> last =
        skip_overdue_gap(key.first, key.second, channel, now_ms, release.frames, stats);
    if (!last) continue;
    release.last = *last;
    releases.push_back(std::move(release));
  }
  return releases;
}

void ReliableState::note_released(uint64_t side, uint32_t ty, uint32_t last, const std::vector<SharedBytes>& released,
                                  uint64_t now_ms) {
  if (released.empty()) return;
  ReliableRxChannel& channel = rx_channel(side, ty);
  // The released frames are consecutive numbers ending at `last`: last 12 with 3 frames gives 10,
  // 11 and 12.
  uint32_t seq = last - static_cast<uint32_t>(released.size() - 1);
  // Each key is read back out of its frame, as the arrival's key belongs only to the arrival.
  for (const SharedBytes& frame : released) channel.note_delivered(seq++, RouterItem(frame).duplicate_key(), now_ms);
}

void ReliableState::remove_side(uint64_t side) {
  // Both directions go: a new side in the same slot starts its numbering
  // afresh, and expecting the old side's next number would take its first
  // frames for repeats and acknowledge them unseen.
  std::erase_if(tx_channels, [&](const auto& entry) { return entry.first.first == side; });
  std::erase_if(rx_channels, [&](const auto& entry) { return entry.first.first == side; });
  return_routes.remove_side(side);
}

// Uses `find`, so no channel is created for a side and type that never sent.
void ReliableState::clear_requested(uint64_t side, uint32_t ty, uint32_t seq) {
  if (const auto channel = tx_channels.find({side, ty}); channel != tx_channels.end())
    channel->second.clear_resend_mark(seq);
}

void ReliableTxChannel::record_sent(uint32_t seq, SharedBytes frame, uint64_t now_ms) {
  // `seq` is expected to be the current `next_seq`; taking it here moves the counter past it.
  take_seq();
  pending.push_back(seq);
  history[seq] = ReliableHistoryEntry{.frame = std::move(frame), .last_send_ms = now_ms};
}

void ReliableTxChannel::acknowledge(uint32_t seq, bool exact) {
  // A number not sent yet acknowledges nothing: the peer's numbering is out
  // of step (this end restarted), and releasing what is held would lose it.
  if (seq - next_seq < 0x80000000u) return;
  // Past the test above, `seq` lies before `next_seq` in wrapping order: with next_seq 5, seq 4
  // gives 0xFFFFFFFF and passes, while 5 gives 0 and is ignored.
  if (exact) {
    history.erase(seq);
    std::erase(pending, seq);
    return;
  }
  // Cumulative: pops from the oldest while numbers are at most `seq`.
  while (!pending.empty() && pending.front() <= seq) {
    history.erase(pending.front());
    pending.pop_front();
  }
}

// A flagged frame waits one more period in `collect_due_resends` instead of spending a retry.
void ReliableTxChannel::mark_partial_ack(uint32_t seq) {
  if (auto entry = history.find(seq); entry != history.end()) entry->second.partially_acked = true;
}

std::optional<SharedBytes> ReliableTxChannel::mark_for_resend(uint32_t seq) {
  auto entry = history.find(seq);
  if (entry == history.end() || entry->second.requested) return std::nullopt;
  // The mark keeps the timer and further requests off this frame until cleared; a resend
  // supersedes a partial acknowledgement.
  entry->second.requested = true;
  entry->second.partially_acked = false;
  return entry->second.frame;
}

void ReliableTxChannel::clear_resend_mark(uint32_t seq) {
  if (auto entry = history.find(seq); entry != history.end()) entry->second.requested = false;
}

uint64_t reliable_gap_limit_ms() {
  // The first send and every timer resend, one period apart, and one period
  // more for the last resend to arrive.
  const uint64_t sends = uint64_t{runtime_tuning().reliable_max_retries()} + 2;
  // With 3 retries and a 500 ms period: 5 periods, 2500 ms.
  return sends * runtime_tuning().reliable_retransmit_ms();
}

uint32_t ReliableRxChannel::accept_expected(uint32_t seq, std::vector<SharedBytes>& released, uint64_t now_ms) {
  const auto successor = [](uint32_t n) { return n == UINT32_MAX ? 1u : n + 1; };
  uint32_t last = seq;
  uint32_t next = successor(seq);
  // Seq 5 with 6, 7 and 9 held releases 6 and 7, expects 8 and returns 7; 9 still held restarts
  // the wait.
  for (auto held = reorder.find(next); held != reorder.end(); held = reorder.find(next)) {
    released.push_back(std::move(held->second));
    reorder.erase(held);
    last = next;
    next = successor(next);
  }
  expected_seq = next;
  // The next gap's frame may have been sent just now: its wait starts afresh.
  gap_since_ms = reorder.empty() ? std::nullopt : std::optional<uint64_t>(now_ms);
  return last;
}

void ReliableRxChannel::note_buffered(uint64_t now_ms) {
  if (!gap_since_ms) gap_since_ms = now_ms;
}

std::optional<uint32_t> ReliableRxChannel::skip_overdue_gap(uint64_t now_ms, std::vector<SharedBytes>& released,
                                                            uint64_t& skipped) {
  if (!gap_since_ms || reorder.empty()) return std::nullopt;
  // A clock gone back restarts the wait rather than ending it.
  if (now_ms < *gap_since_ms) gap_since_ms = now_ms;
  // A full buffer ends the wait at once: a sender holds no more frames than
  // that, so one still holding the missing frame could not have sent them all.
  const bool full = reorder.size() >= runtime_tuning().reliable_max_pending();
  // `now_ms` is not below `gap_since_ms` here, so the subtraction cannot wrap.
  if (!full && now_ms - *gap_since_ms < reliable_gap_limit_ms()) return std::nullopt;
  auto first = reorder.begin();
  const uint32_t seq = first->first;
  // Every number from the expected one up to the first held is given up: expected 4 and first held
  // 7 add 3.
  skipped += seq - expected_seq;
  released.push_back(std::move(first->second));
  reorder.erase(first);
  // The first held frame leads `released`, then its followers, and the expected number and wait
  // reset as for an expected arrival.
  return accept_expected(seq, released, now_ms);
}

void ReliableRxChannel::note_delivered(uint32_t seq, uint64_t key, uint64_t now_ms) {
  // Slots are made at the first delivery, so a channel that never delivered holds none.
  if (remembered_.empty()) remembered_.resize(kRememberedSpan);
  // Slot by remainder, so seq 130 replaces seq 2; `repeats_delivered` checks the stored number
  // before trusting the key.
  remembered_[seq % kRememberedSpan] = Remembered{seq, key, now_ms};
}

bool ReliableRxChannel::repeats_delivered(uint32_t seq, uint64_t key, uint32_t mark, bool ordered,
                                          uint64_t now_ms) const {
  if (seq >= mark) return true;  // delivered above the unordered floor: the window knows it
  if (!remembered_.empty()) {
    const Remembered& slot = remembered_[seq % kRememberedSpan];
    // The slot still holds this number: the same packet is a repeat, another packet means new
    // numbering.
    if (slot.seq == seq) return slot.key == key;
    // A later number in its place was delivered after it, and longer ago
    // than the sender keeps resending a frame.
    if (slot.seq > seq && now_ms >= slot.delivered_ms && now_ms - slot.delivered_ms > reliable_gap_limit_ms())
      return false;
  }
  // An unordered sender may resend one frame while it sends many others.
  if (!ordered) return true;
  // An ordered sender holds no more than its history bound of frames, so a
  // true resend is never this far behind.
  const uint64_t reach = std::max<uint64_t>(kRememberedSpan, 2 * runtime_tuning().reliable_max_pending());
  // A pending cap of 100 gives a reach of 200, so with 500 expected, 250 is no repeat and the
  // channel restarts.
  return mark - seq <= reach;
}

size_t ReliableRxChannel::restart() {
  const size_t dropped = reorder.size();
  *this = ReliableRxChannel{};
  return dropped;
}

std::vector<DueResend> ReliableState::collect_due_resends(FunctionRef<uint64_t()> now_ms, TrafficCounters& stats,
                                                          FunctionRef<void(uint64_t, uint32_t)> given_up) {
  const uint64_t period_ms = runtime_tuning().reliable_retransmit_ms();
  const uint32_t max_retries = runtime_tuning().reliable_max_retries();
  std::optional<uint64_t> read_now;
  std::vector<DueResend> due;
  for (auto& [key, channel] : tx_channels) {
    if (channel.pending.empty()) continue;
    // Frames of a type no longer registered are neither resent nor given up.
    if (!schema_registry().data_type_exists(key.second)) continue;
    // Copied because giving a frame up erases it from `pending` mid-walk.
    const std::vector<uint32_t> numbers(channel.pending.begin(), channel.pending.end());
    for (uint32_t n : numbers) {
      auto entry = channel.history.find(n);
      // A frame whose resend is under way is left alone until its mark is cleared.
      if (entry == channel.history.end() || entry->second.requested) continue;
      ReliableHistoryEntry& held = entry->second;
      // The clock is read once, and only when a held frame is met.
      if (!read_now) read_now = now_ms();
      const uint64_t now = *read_now;
      if (now - held.last_send_ms < period_ms) continue;  // wrapping: a clock gone back makes it due
      // A partial acknowledgement restarts the period without spending a retry, and is cleared so
      // the next period counts.
      if (held.partially_acked) {
        held.partially_acked = false;
        held.last_send_ms = now;
      } else if (held.retries < max_retries) {
        ++held.retries;
        due.push_back({key.first, key.second, n});
      } else {
        channel.history.erase(entry);
        std::erase(channel.pending, n);
        stats.note_reliable_given_up(key.first, key.second);
        given_up(key.first, key.second);
      }
    }
  }
  return due;
}

void EndToEndAckCache::note(uint64_t packet_id, uint64_t key, uint64_t max_ids, uint64_t max_keys) {
  const uint64_t id_limit = std::max<uint64_t>(1, max_ids);
  // Drops the id's old place and ids that `retain_keys` removed, so eviction meets only live ids
  // and each id is queued once.
  std::erase_if(order_, [&](uint64_t id) { return id == packet_id || !acks_.contains(id); });
  // Evicts the oldest until one place is free: with 2 ids allowed and a, b queued, noting c drops
  // a.
  while (order_.size() >= id_limit) {
    acks_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(packet_id);
  std::set<uint64_t>& keys = acks_[packet_id];
  // A full key set ignores the new key, yet the id still becomes the newest.
  if (keys.size() < std::max<uint64_t>(1, max_keys)) keys.insert(key);
}

const std::set<uint64_t>* EndToEndAckCache::find(uint64_t packet_id) const {
  auto it = acks_.find(packet_id);
  return it == acks_.end() ? nullptr : &it->second;
}

void EndToEndAckCache::retain_keys(const std::set<uint64_t>& known) {
  for (auto it = acks_.begin(); it != acks_.end();) {
    std::erase_if(it->second, [&](uint64_t key) { return !known.contains(key); });
    // An id left with no keys is erased here; its place in `order_` goes at the next `note`.
    it = it->second.empty() ? acks_.erase(it) : std::next(it);
  }
}

}  // namespace vorl
