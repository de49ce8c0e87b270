#include "reliable/reliable_state.h"

#include <algorithm>

#include "base/checked_math.h"

namespace vorl {

void ReturnRouteCache::note(uint64_t packet_id, uint64_t side, uint64_t max_entries) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == packet_id; });
  entries_.emplace_back(packet_id, side);
  const uint64_t limit = std::max<uint64_t>(max_entries, 1);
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
  if (seq - floor_ >= kSpan) advance(seq - floor_ - kSpan + 1);
  const uint32_t offset = seq - floor_;
  if (above_.test(offset)) return false;
  above_.set(offset);
  uint32_t run = 0;
  while (run < kSpan && above_.test(run)) ++run;
  advance(run);
  return true;
}

void DeliveredWindow::advance(uint32_t by) {
  if (by >= kSpan) {
    above_.reset();
  } else {
    above_ >>= by;
  }
  floor_ += by;
}

uint64_t ReliableState::rx_buffered_bytes() const {
  uint64_t total = 0;
  for (const auto& [key, channel] : rx_channels) {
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
    channel.reorder.erase(channel.reorder.begin());
    return true;
  }
  return false;
}

void ReliableState::remove_side(uint64_t side) {
  // Both directions go: a new side in the same slot starts its numbering
  // afresh, and expecting the old side's next number would take its first
  // frames for repeats and acknowledge them unseen.
  std::erase_if(tx_channels, [&](const auto& entry) { return entry.first.first == side; });
  std::erase_if(rx_channels, [&](const auto& entry) { return entry.first.first == side; });
  return_routes.remove_side(side);
}

void ReliableState::clear_requested(uint64_t side, uint32_t ty, uint32_t seq) {
  const auto channel = tx_channels.find({side, ty});
  if (channel == tx_channels.end()) return;
  if (auto entry = channel->second.history.find(seq); entry != channel->second.history.end())
    entry->second.requested = false;
}

}  // namespace vorl
