/*
 * Decides, for each side, how and when discovery announcements go out. `next_send_kind` moves a
 * per-side schedule through full sends, burst sends, and slow keep-alives. `boards_to_send` then
 * turns the node's boards into either a full list or a delta against the stored basis. The
 * schedule's `burst_left` links the two calls: it decides whether the basis advances.
 * `side_is_slow` feeds the slow flag from link estimates. A given-up TOPOLOGY frame forces the
 * next send to be full.
 */
#include "node/announce_plan.h"

#include <algorithm>

#include "base/checked_math.h"
#include "base/sorted_unique.h"
#include "config/builtin_schema.h"

namespace vorl {
namespace {

// Two minutes between forced full sends on every side.
constexpr uint64_t kFullSendIntervalMs = 120000;
// On a slow side, the least time between two keep-alive announcements.
constexpr uint64_t kSlowSendIntervalMs = 15000;
// A link measured at this many bytes per second or fewer is slow; the
// verdict holds this long after the last slow sample.
constexpr uint64_t kSlowLinkBps = 512;
// Example: with a slow sample at 10000 ms, the side still counts as slow at 130000 ms but no
// longer at 130001 ms.
constexpr uint64_t kSlowSampleMemoryMs = 120000;

// Clamps settings to 0xFFFFFFFF so that values too wide for the record do not wrap.
uint32_t cap_u32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFF)); }

}  // namespace

LinkCapabilities link_record(const Side& side) {
  const SideTransportSettings& framing = side.framing;
  // Bits 0x08 and 0x10 are always set; the others depend on the side's settings.
  uint32_t flags = 0x08 | 0x10;
  if (framing.header_template_enabled) flags |= 0x01;
  if (framing.max_frame_bytes != 0) flags |= 0x02;
  if (side.reliable_enabled) flags |= 0x04;
  if (framing.timestamp_omission_all_types || framing.timestamp_omission_forced ||
      framing.timestamp_omission_types.any())
    flags |= 0x20;
  uint8_t profile = 0;
  // A side that frames envelopes always advertises a profile of at least 1; a side that does not
  // frames none advertises 0.
  if (framing.frames_envelopes()) {
    profile = std::max<uint8_t>(static_cast<uint8_t>(framing.side_transport_profile), 1);
  }
  return LinkCapabilities{.version = 1,
                          .flags = flags,
                          .profile = profile,
                          .max_frame_bytes = cap_u32(framing.max_frame_bytes),
                          .compact_header_target_bytes = cap_u32(framing.compact_header_target_bytes),
                          .max_side_transport_templates = cap_u32(framing.max_side_transport_templates)};
}

// A side with no estimate, or with no samples yet, is never slow.
bool side_is_slow(const std::map<uint64_t, SideLinkEstimate>& estimates, uint64_t side, uint64_t now_ms) {
  const auto found = estimates.find(side);
  if (found == estimates.end() || found->second.sample_count == 0) return false;
  const SideLinkEstimate& estimate = found->second;
  const uint64_t slow_at = estimate.last_slow_sample_ms;
  // A `last_slow_sample_ms` of 0 means no slow sample was recorded. A clock that runs backwards
  // counts as no time elapsed.
  const bool recently_slow = slow_at != 0 && (now_ms > slow_at ? now_ms - slow_at : 0) <= kSlowSampleMemoryMs;
  // A capacity estimate of 0 is not counted as slow; only 1 to 512 bytes per second is.
  return recently_slow || (estimate.estimated_capacity_bps >= 1 && estimate.estimated_capacity_bps <= kSlowLinkBps);
}

std::optional<SendKind> next_send_kind(SideAnnounceSchedule& entry, bool slow, uint64_t now_ms) {
  // The first call and every overdue full send take this branch. It ends any burst in progress and
  // restarts both timers from now.
  if (!entry.initialized || now_ms >= entry.next_full_ms) {
    entry.burst_pending = false;
    entry.initialized = true;
    entry.burst_left = 0;
    entry.next_full_ms = saturating_add(now_ms, kFullSendIntervalMs);
    entry.next_regular_ms = saturating_add(now_ms, kSlowSendIntervalMs);
    return SendKind::Full;
  }
  // Example: with `burst_left` at 2, the next call sends a Burst and leaves 1 with the burst still
  // pending. The call after sends a Burst and leaves 0 with the burst over. Other code sets
  // `burst_left` and `burst_pending`.
  if (entry.burst_pending) {
    const uint8_t left = entry.burst_left;
    entry.burst_left = left == 0 ? 0 : static_cast<uint8_t>(left - 1);
    entry.burst_pending = left >= 2;
    return SendKind::Burst;
  }
  // A slow side sends only when its 15-second keep-alive is due; a side that is not slow gets a
  // Regular send on every call.
  if (slow) {
    if (now_ms < entry.next_regular_ms) return std::nullopt;
    entry.next_regular_ms = saturating_add(now_ms, kSlowSendIntervalMs);
    return SendKind::Slow;
  }
  return SendKind::Regular;
}

// Example: if a burst's first send changed board X and X has since reverted to the basis, the diff
// no longer lists X. The loop adds X back so the neighbour receives the basis version again.
BoardDiff boards_to_send(SideAnnounceSchedule& entry, SendKind kind, std::vector<TopologyBoard> boards) {
  BoardDiff diff;
  if (kind == SendKind::Full) {
    diff.changed = boards;
  } else {
    diff = diff_boards(entry.last_sent_boards, boards);
    // A board an earlier send of the burst carried may since have gone back
    // to what the basis holds: the diff alone would leave the neighbour
    // with the version in between until the next full send.
    for (const std::string& sender : entry.touched_since_basis) {
      const auto now = std::ranges::find(boards, sender, &TopologyBoard::sender_id);
      if (now == boards.end()) {
        diff.removed.push_back(sender);
      } else if (std::ranges::find(diff.changed, sender, &TopologyBoard::sender_id) == diff.changed.end()) {
        diff.changed.push_back(now->clone());
      }
    }
    sort_unique(diff.removed);
  }
  // `burst_left` has already been decremented by `next_send_kind`, so the basis moves on full
  // sends, ordinary sends, and the last send of a burst. It stays fixed for the earlier sends of a
  // burst, which record every sender they touched.
  if (entry.burst_left == 0) {
    entry.last_sent_boards = std::move(boards);
    entry.touched_since_basis.clear();
  } else {
    for (const TopologyBoard& board : diff.changed) entry.touched_since_basis.push_back(board.sender_id);
    entry.touched_since_basis.insert(entry.touched_since_basis.end(), diff.removed.begin(), diff.removed.end());
    sort_unique(entry.touched_since_basis);
  }
  return diff;
}

void note_given_up_frame(DiscoveryState& discovery, uint64_t side, uint32_t ty) {
  // Only TOPOLOGY frames carry boards; other given-up types leave the schedule unchanged.
  if (ty == kDiscoveryTopologyType) discovery.require_full_send(side);
}

bool awaiting_discovery_acks(const ReliableState& reliable, uint64_t side) {
  const auto& channels = reliable.tx_channels;
  // Channels are keyed by (side, type), so this walks the side's channels for every type from the
  // announce type up to and including the address type. It relies on the map's ordering by side
  // and then by type.
  for (auto channel = channels.lower_bound({side, kDiscoveryAnnounceType});
       channel != channels.end() && channel->first.first == side && channel->first.second <= kDiscoveryAddressType;
       ++channel) {
    if (!channel->second.history.empty()) return true;
  }
  return false;
}

}  // namespace vorl
