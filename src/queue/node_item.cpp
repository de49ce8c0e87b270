#include "queue/node_item.h"

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "base/sorted_unique.h"
#include "config/schema_registry.h"
#include "packet/identity_mixer.h"
#include "wire_format/envelope_reader.h"

namespace vorl {

uint64_t raw_bytes_id(ByteView bytes) { return bytes_id_from(0x9E3779B97F4A7C15ull, bytes); }

uint64_t bytes_id_from(uint64_t seed, ByteView bytes) {
  IdentityMixer mixer(seed);
  mixer.bytes(bytes);
  return mixer.value();
}

namespace {

bool is_ascending_unique(const SharedArray<uint32_t>& ids) {
  // Most frames go to one endpoint: nothing to compare.
  return ids.size() < 2 || std::ranges::adjacent_find(ids, std::greater_equal<>()) == ids.end();
}

SharedArray<uint32_t> ascending_unique(const SharedArray<uint32_t>& ids) {
  if (is_ascending_unique(ids)) return ids;
  const std::vector<uint32_t> sorted = sorted_unique(ids.span());
  return SharedArray<uint32_t>(std::span<const uint32_t>(sorted));
}

}  // namespace

PackedItemFacts::PackedItemFacts(ByteView envelope) : read(read_envelope(envelope)) {
  if (!read) {
    trailer_ok = envelope.size() >= 4 && envelope_trailer_matches(envelope);
    return;
  }
  trailer_ok = true;
  // Mostly in order already: then the shared list stays as it is.
  if (!is_ascending_unique(read->header.endpoints)) read->header.endpoints = ascending_unique(read->header.endpoints);
}

namespace {

// Spare fact blocks of one thread, linked through their own storage. Enough
// for a queue processed in batches; beyond it, blocks go back to the heap.
constexpr size_t kSpareFactBlocks = 256;

struct SpareBlock {
  SpareBlock* next;
};

struct SpareFactBlocks {
  SpareBlock* head = nullptr;
  size_t count = 0;
  ~SpareFactBlocks();
};

// Set once the thread's spares are gone: a block let go later (by another
// thread-local object's destructor) goes straight back to the heap.
thread_local bool spares_closed = false;
thread_local SpareFactBlocks spares;

SpareFactBlocks::~SpareFactBlocks() {
  spares_closed = true;
  while (head != nullptr) ::operator delete(std::exchange(head, head->next));
}

}  // namespace

SharedItemFacts SharedItemFacts::read(ByteView envelope) {
  static_assert(sizeof(Block) >= sizeof(SpareBlock) && alignof(Block) >= alignof(SpareBlock));
  void* storage = nullptr;
  if (!spares_closed && spares.head != nullptr) {
    storage = std::exchange(spares.head, spares.head->next);
    --spares.count;
  } else {
    storage = ::operator new(sizeof(Block));
  }
  try {
    return SharedItemFacts(new (storage) Block(envelope));
  } catch (...) {
    ::operator delete(storage);
    throw;
  }
}

void SharedItemFacts::release(Block* block) noexcept {
  block->~Block();
  if (spares_closed || spares.count >= kSpareFactBlocks) {
    ::operator delete(block);
    return;
  }
  spares.head = new (static_cast<void*>(block)) SpareBlock{spares.head};
  ++spares.count;
}

void RouterItem::read_facts(const Frame& frame) { frame.facts = SharedItemFacts::read(frame.bytes.span()); }

Result<const EnvelopeReading*> RouterItem::reading() const {
  const PackedItemFacts& facts = packed_facts();
  if (!facts.read) return facts.read.error();
  return &*facts.read;
}

Result<Packet> RouterItem::unpack() const {
  const PackedItemFacts& facts = packed_facts();
  if (!facts.trailer_ok) return unpack_packet(packed().span());  // the trailer's own error
  // The header read once serves the packet too.
  if (facts.read) {
    if (std::optional<Result<Packet>> packet = packet_from_reading(*facts.read, packed().span()))
      return std::move(*packet);
  }
  return unpack_verified_packet(packed().span());
}

Result<Packet> RouterItem::unpack_validated() const { return std::move(*unpack_validated_in_place()); }

std::optional<Result<Packet>> RouterItem::unpack_validated_in_place() const {
  // A packet built from the reading was checked against the type's shape in
  // the registry state the reading saw; while that state stands (the reading
  // says whether it does), a second check can only agree.
  const PackedItemFacts& facts = packed_facts();
  std::optional<Result<Packet>> packet = facts.read ? packet_from_reading(*facts.read, packed().span()) : std::nullopt;
  if (!packet) {
    packet.emplace([&]() -> Result<Packet> {
      VORL_TRY_ASSIGN(Packet unpacked, unpack());
      VORL_TRY(unpacked.validate());
      return unpacked;
    }());
  }
  return packet;
}

Result<uint32_t> RouterItem::data_type() const {
  if (const Packet* packet = if_packet()) return packet->ty();
  VORL_TRY_ASSIGN(const EnvelopeReading* read, reading());
  return read->header.ty;
}

Result<SharedArray<uint32_t>> RouterItem::endpoints() const {
  if (const Packet* packet = if_packet()) {
    VORL_TRY(packet->validate());
    return ascending_unique(packet->endpoints());
  }
  VORL_TRY_ASSIGN(const EnvelopeReading* read, reading());
  return read->header.endpoints;
}

Result<SharedArray<uint64_t>> RouterItem::destinations() const {
  if (const Packet* packet = if_packet()) return packet->destinations();
  VORL_TRY_ASSIGN(const EnvelopeReading* read, reading());
  return read->header.destinations;
}

Result<uint64_t> RouterItem::packet_id() const {
  if (const Packet* packet = if_packet()) return packet->packet_id();
  return TelemetryError::unpack("missing packet id");
}

std::optional<uint64_t> RouterItem::readable_id() const {
  if (const Packet* packet = if_packet()) return packet->packet_id();
  const Result<EnvelopeReading>& read = packed_facts().read;
  if (!read) return std::nullopt;  // the packet readers find none either
  return reading_packet_id(*read, packed().span());
}

uint64_t RouterItem::item_id() const {
  const std::optional<uint64_t> id = readable_id();
  return id ? *id : raw_bytes_id(packed().span());
}

uint64_t RouterItem::duplicate_key() const {
  if (const Packet* packet = if_packet()) return packet->duplicate_key();
  // Asked of every received frame: the key is read where it lies.
  const Result<EnvelopeReading>& read = packed_facts().read;
  return read && read->duplicate_key ? *read->duplicate_key : raw_bytes_id(packed().span());
}

}  // namespace vorl
