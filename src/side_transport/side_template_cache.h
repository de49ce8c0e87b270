#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "base/bytes.h"
#include "config/result.h"
#include "side_transport/envelope_split.h"

namespace vorl {

// One chunked frame being put back together.
struct ChunkTransfer {
  uint16_t total = 0;
  std::map<uint16_t, SharedBytes> pieces;
  uint64_t bytes = 0;
  uint64_t opened = 0;  // arrival order, for dropping the oldest
};

// Open transfers a side keeps, and the bytes they may buffer: far above what
// one well-formed sender has open, low enough that a hostile one cannot
// exhaust memory.
inline constexpr size_t kMaxOpenChunkTransfers = 32;
inline constexpr uint64_t kMaxBufferedChunkBytes = 16 * 1024 * 1024;

// A template this side has sent.
struct SentTemplate {
  uint32_t id = 0;
  SharedBytes prefix;
  SharedBytes suffix;
};

// The framing state of one side: templates sent and received, their last
// timestamps, and chunk reassembly.
class SideTemplateCache {
 public:
  // --- sending
  std::map<uint64_t, SentTemplate> sent;  // by key hash, smallest first
  std::map<uint32_t, uint64_t> last_sent_timestamp;
  std::map<uint32_t, uint8_t> use_counter;
  uint32_t next_template_id = 0;
  uint32_t next_transfer_id = 0;

  // Ids skip 0 when they wrap.
  uint32_t take_template_id() { return next_template_id = advance(next_template_id); }
  uint32_t take_transfer_id() { return next_transfer_id = advance(next_transfer_id); }
  // Evicts sent templates, smallest key hash first, down to `limit`; how many went.
  uint64_t trim(uint64_t limit);
  // Enters a sent template, use counter 0.
  void enter(uint64_t key_hash, SentTemplate tmpl);

  // --- receiving
  std::map<uint32_t, HeaderTemplate> received;
  std::map<uint32_t, uint64_t> last_received_timestamp;

  // Stores a received template under `id` (the smallest key hash makes room
  // at the limit; limit 0 stores nothing) and its timestamp; whether a
  // template was evicted.
  bool store_received(uint32_t id, HeaderTemplate tmpl, uint64_t timestamp, uint64_t limit);

  // Adds a piece: the reassembled frame when the transfer is complete, nothing
  // while pieces are missing, or the error that discarded the transfer.
  Result<std::optional<SharedBytes>> add_chunk(uint32_t transfer, uint16_t index, uint16_t total, ByteView piece);
  size_t open_transfers() const { return transfers_.size(); }
  uint64_t buffered_chunk_bytes() const { return buffered_bytes_; }

  // Empties both template tables; chunk reassembly is kept.
  void clear_templates();

 private:
  static uint32_t advance(uint32_t id) { return id == UINT32_MAX ? 1 : id + 1; }
  void drop_transfer(std::map<uint32_t, ChunkTransfer>::iterator it);
  bool drop_oldest_transfer(uint32_t keep);

  std::map<uint32_t, ChunkTransfer> transfers_;
  uint64_t buffered_bytes_ = 0;
  uint64_t transfers_opened_ = 0;
};

}  // namespace vorl
