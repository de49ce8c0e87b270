/*
 * Holds one side's framing state. That state covers sent templates keyed by header hash, received
 * templates keyed by id, their last timestamps and use counters, and the chunk transfers being
 * reassembled under a shared byte budget. clear_templates resets the template maps but leaves open
 * transfers in place.
 */
#include "side_transport/side_template_cache.h"

#include <algorithm>
#include <cstring>

#include "base/checked_math.h"

namespace vorl {

// Evicts from the front of sent's iteration order, together with that id's timestamp and use
// counter; a limit of 0 empties it.
uint64_t SideTemplateCache::trim(uint64_t limit) {
  uint64_t evicted = 0;
  while (sent.size() > limit) {
    const uint32_t id = sent.begin()->second.id;
    sent.erase(sent.begin());
    last_sent_timestamp.erase(id);
    use_counter.erase(id);
    ++evicted;
  }
  return evicted;
}

void SideTemplateCache::enter(uint64_t key_hash, SentTemplate tmpl) {
  use_counter[tmpl.id] = 0;
  sent[key_hash] = std::move(tmpl);
}

// The timestamp is kept even when limit is 0 and no template is stored. A new id in a full map
// evicts the entry with the smallest key_hash, while replacing an id already held evicts nothing.
bool SideTemplateCache::store_received(uint32_t id, HeaderTemplate tmpl, uint64_t timestamp, uint64_t limit) {
  last_received_timestamp[id] = timestamp;
  if (limit == 0) return false;
  bool evicted = false;
  if (received.size() >= limit && !received.contains(id)) {
    auto smallest = std::ranges::min_element(received, {}, [](const auto& entry) { return entry.second.key_hash; });
    received.erase(smallest);
    evicted = true;
  }
  received[id] = std::move(tmpl);
  return evicted;
}

void SideTemplateCache::drop_transfer(std::map<uint32_t, ChunkTransfer>::iterator it) {
  buffered_bytes_ = saturating_sub(buffered_bytes_, it->second.bytes);
  transfers_.erase(it);
}

// Picks the transfer with the earliest opened ordinal, never keep; returns false when no other
// transfer exists.
bool SideTemplateCache::drop_oldest_transfer(uint32_t keep) {
  auto oldest = transfers_.end();
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->first != keep && (oldest == transfers_.end() || it->second.opened < oldest->second.opened)) oldest = it;
  }
  if (oldest == transfers_.end()) return false;
  drop_transfer(oldest);
  return true;
}

Result<std::optional<SharedBytes>> SideTemplateCache::add_chunk(uint32_t id, uint16_t index, uint16_t total,
                                                                ByteView piece) {
  // No transfer of zero pieces can ever complete.
  if (total == 0) return TelemetryError::unpack("side chunk total mismatch");
  auto it = transfers_.find(id);
  if (it == transfers_.end()) {
    if (transfers_.size() >= kMaxOpenChunkTransfers) drop_oldest_transfer(id);
    it = transfers_.emplace(id, ChunkTransfer{.total = total, .opened = transfers_opened_++}).first;
  } else if (it->second.total != total) {
    drop_transfer(it);
    return TelemetryError::unpack("side chunk total mismatch");
  }
  ChunkTransfer& transfer = it->second;
  // A repeated index replaces its piece, so the old size is taken off first to keep both byte
  // counts exact.
  if (auto held = transfer.pieces.find(index); held != transfer.pieces.end()) {
    transfer.bytes = saturating_sub(transfer.bytes, held->second.size());
    buffered_bytes_ = saturating_sub(buffered_bytes_, held->second.size());
  }
  transfer.pieces[index] = SharedBytes(piece);
  transfer.bytes = saturating_add(transfer.bytes, piece.size());
  buffered_bytes_ = saturating_add(buffered_bytes_, piece.size());
  // Other transfers are dropped oldest first; if this one alone is over budget, it is dropped as
  // well.
  while (buffered_bytes_ > kMaxBufferedChunkBytes) {
    if (!drop_oldest_transfer(id)) {
      drop_transfer(it);
      return TelemetryError::unpack("side chunk buffer full");
    }
  }
  if (transfer.pieces.size() != transfer.total) return std::optional<SharedBytes>();

  const ChunkTransfer done = std::move(transfer);
  drop_transfer(it);
  // The piece count can match total while an index lies at or beyond it. Example: total 2 with
  // pieces 0 and 5 fails here as a gap at 1.
  for (uint16_t i = 0; i < done.total; ++i) {
    if (!done.pieces.contains(i)) return TelemetryError::unpack("side chunk gap");
  }
  return std::optional(SharedBytes::build(static_cast<size_t>(done.bytes), [&](uint8_t* out) {
    for (const auto& [i, bytes] : done.pieces) {
      if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
      out += bytes.size();
    }
  }));
}

void SideTemplateCache::clear_templates() {
  sent.clear();
  last_sent_timestamp.clear();
  use_counter.clear();
  received.clear();
  last_received_timestamp.clear();
}

}  // namespace vorl
