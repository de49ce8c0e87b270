#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "config/result.h"
#include "config/schema_registry.h"
#include "packet/packet.h"
#include "wire_format/envelope_reader.h"

namespace vorl {

// Where an item entered a node: produced or injected locally, or received on a side.
struct ItemSource {
  enum class Kind : uint8_t { Local = 0, Side = 1 };
  Kind kind = Kind::Local;
  uint64_t side = 0;  // meaningful for Side only

  static constexpr ItemSource local() { return {}; }
  static constexpr ItemSource from_side(uint64_t side) { return {Kind::Side, side}; }
  bool is_side() const { return kind == Kind::Side; }
  friend bool operator==(const ItemSource& a, const ItemSource& b) {
    return a.kind == b.kind && (a.kind == Kind::Local || a.side == b.side);
  }
  friend auto operator<=>(const ItemSource& a, const ItemSource& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    return a.kind == Kind::Local ? std::strong_ordering::equal : a.side <=> b.side;
  }
};

// What a packed frame says, read once (one trailer check) for every accessor
// of a `RouterItem`: the reading, or the trailer's or header's error. The
// cache is filled on first use; once filled it is read-only and the item's
// copies share it, so an item is filled by one thread at a time.
struct PackedItemFacts {
  explicit PackedItemFacts(ByteView envelope);

  Result<EnvelopeReading> read;  // header endpoints ascending, without repeats
  bool trailer_ok = false;
};

// A counted, read-only `PackedItemFacts` held by every copy of one item.
// A reading is a few hundred bytes: held inline, every queue push, pop and
// copy of a frame moved all of it; shared, a move is a pointer and a copy a
// count. Blocks are kept for reuse by the thread that lets them go, so that
// a steady flow of frames allocates none.
class SharedItemFacts {
 public:
  SharedItemFacts() = default;
  SharedItemFacts(const SharedItemFacts& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedItemFacts(SharedItemFacts&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedItemFacts& operator=(SharedItemFacts other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedItemFacts() {
    if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) release(block_);
  }

  // Reads `envelope` into a block of its own.
  static SharedItemFacts read(ByteView envelope);
  explicit operator bool() const { return block_ != nullptr; }
  const PackedItemFacts& operator*() const { return block_->facts; }

 private:
  struct Block {
    explicit Block(ByteView envelope) : facts(envelope) {}
    std::atomic<uint32_t> refs{1};
    PackedItemFacts facts;
  };
  explicit SharedItemFacts(Block* block) : block_(block) {}
  static void release(Block* block) noexcept;

  Block* block_ = nullptr;
};

// What the registry says of a packed frame's data type.
struct RegisteredTypeFacts {
  uint32_t ty = 0;
  uint8_t priority = 0;  // the schema priority; 0 when unregistered
  ReliableMode reliable = ReliableMode::None;
};

// What a node moves: a packet, or one whole packed envelope (trailer
// included, link framing removed). Copies share the heavy parts.
class RouterItem {
 public:
  // By reference, not by value: a packet is moved (or copied) once, into place.
  RouterItem(Packet&& packet) : value_(std::in_place_index<0>, std::move(packet)) {}
  RouterItem(const Packet& packet) : value_(std::in_place_index<0>, packet) {}
  RouterItem(SharedBytes packed) : value_(std::in_place_index<1>, std::move(packed)) {}
  // A packet made in place from the arguments of one of its constructors.
  template <typename... Args>
  explicit RouterItem(std::in_place_t, Args&&... args) : value_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  bool is_packet() const { return value_.index() == 0; }
  const Packet& packet() const { return std::get<0>(value_); }
  const SharedBytes& packed() const { return std::get<1>(value_).bytes; }
  const Packet* if_packet() const { return std::get_if<0>(&value_); }
  const SharedBytes* if_packed() const {
    const Frame* frame = std::get_if<1>(&value_);
    return frame ? &frame->bytes : nullptr;
  }

  // The data type: the packet's, or a packed frame's header type.
  Result<uint32_t> data_type() const;
  // Endpoint ids, ascending and without repeats; a packet is validated first.
  Result<SharedArray<uint32_t>> endpoints() const;
  Result<SharedArray<uint64_t>> destinations() const;
  // A packet's id; a packed frame has none here (Unpack "missing packet id").
  Result<uint64_t> packet_id() const;
  // The packet id, or for a packed frame the id of the packet it carries (a
  // hash of the raw bytes when unreadable).
  uint64_t item_id() const;
  // The id of the packet the item is or carries; nothing for an unreadable frame.
  std::optional<uint64_t> readable_id() const;
  // The key of duplicate suppression: the duplicate key of the packet the
  // item is or carries, or the raw bytes' hash of an unreadable frame. Equal
  // for two items exactly when their `item_id`s are.
  uint64_t duplicate_key() const;
  // A packed frame's header (trailer verified), read once per item. Inline:
  // receive processing asks for it at nearly every step.
  Result<const EnvelopeHeader*> packed_header() const {
    const PackedItemFacts& facts = packed_facts();
    if (!facts.read) return facts.read.error();
    return &facts.read->header;
  }
  // A packed frame's reliable section, when it carries one. Inline, as the
  // header: every frame from a side is asked for it.
  Result<std::optional<ReliableHeader>> reliable_section() const {
    const Result<EnvelopeReading>& read = packed_facts().read;
    if (!read) return read.error();
    if (read->reliable_error) return *read->reliable_error;
    return read->header.reliable;
  }
  // Whether a packed frame of at least 4 bytes ends in the CRC-32 of the rest.
  bool trailer_matches() const { return !is_packet() && packed_facts().trailer_ok; }
  // The packet a packed frame carries, decoded without checking the trailer again.
  Result<Packet> unpack() const;
  // The same, checked against the registry as it is now (`Packet::validate`).
  Result<Packet> unpack_validated() const;
  // The same for a packed frame, always holding it: in the form the header
  // reading builds it in, so that a caller that keeps it by initialising
  // from the call moves no packet.
  std::optional<Result<Packet>> unpack_validated_in_place() const;
  // A packed frame's type facts as read with its header, while the registry
  // is still as it was then; nothing otherwise (ask the registry). Inline:
  // receive processing asks it more than once per frame.
  std::optional<RegisteredTypeFacts> registered_type_facts() const {
    if (is_packet()) return std::nullopt;
    const Result<EnvelopeReading>& read = packed_facts().read;
    if (!read || read->registry_version != schema_registry().version()) return std::nullopt;
    return RegisteredTypeFacts{.ty = read->header.ty, .priority = read->type_priority, .reliable = read->type_reliable};
  }

 private:
  // A packed frame with the facts read from it. The cache lives in the
  // frame's alternative: a packet item carries none.
  struct Frame {
    explicit Frame(SharedBytes frame) : bytes(std::move(frame)) {}
    SharedBytes bytes;
    mutable SharedItemFacts facts;
  };
  const PackedItemFacts& packed_facts() const {
    const Frame& frame = std::get<1>(value_);
    if (!frame.facts) read_facts(frame);
    return *frame.facts;
  }
  static void read_facts(const Frame& frame);
  Result<const EnvelopeReading*> reading() const;

  std::variant<Packet, Frame> value_;
};

// The 64-bit hash of raw bytes that identifies an unreadable frame.
uint64_t raw_bytes_id(ByteView bytes);
// The same hash started from `seed`.
uint64_t bytes_id_from(uint64_t seed, ByteView bytes);

// One received item, as the receive queues hold it.
struct RxItem {
  // Declared, so that building one on every receive writes its members only:
  // brace-initialised as an aggregate, the whole packet-sized item was first
  // cleared.
  RxItem(ItemSource source, RouterItem&& item, uint8_t priority = 0)
      : source(source), item(std::move(item)), priority(priority) {}
  RxItem(ItemSource source, const RouterItem& item, uint8_t priority = 0)
      : source(source), item(item), priority(priority) {}

  ItemSource source;
  RouterItem item;
  uint8_t priority = 0;
};

// What the transmit path is asked to do.
struct RouteRequest {
  RouterItem item;  // through route selection
  // The registry version a packet of this node's own was built and checked
  // under: while the registry stays there, its send need not check it again.
  std::optional<uint64_t> checked_at_version;
};
struct DirectedRequest {
  // Declared, so that a request can be built in place (in a queue entry's
  // variant) from its parts.
  DirectedRequest(ItemSource source, const RouterItem& item, uint64_t side, bool timesync_turn_spent = false)
      : source(source), item(item), side(side), timesync_turn_spent(timesync_turn_spent) {}
  DirectedRequest(ItemSource source, RouterItem&& item, uint64_t side, bool timesync_turn_spent = false)
      : source(source), item(std::move(item)), side(side), timesync_turn_spent(timesync_turn_spent) {}

  ItemSource source;
  RouterItem item;
  uint64_t side = 0;  // to this egress side
  // The time-sync link gate let it out when it was chosen: a slow side's
  // turn is already its own, and the send does not ask for it again.
  bool timesync_turn_spent = false;
};
struct RetransmitRequest {
  uint64_t packet_id = 0;  // of an end-to-end pending record
};
struct ForwardRequest {
  SharedBytes frame;  // a reliable history frame, sent as it stands
  uint64_t side = 0;
};
using TxRequest = std::variant<RouteRequest, DirectedRequest, RetransmitRequest, ForwardRequest>;

// What a queued forward's route was decided with of its data type (a type
// that need not travel sealed). Its send reads the registry again unless
// the registry is still as its frame was read under, which these came from.
struct DecidedTypeFacts {
  uint32_t ty = 0;
  ReliableMode reliable = ReliableMode::None;
  bool heartbeat = false;
  uint8_t priority = 0;  // not raised for a network variable
};

// (side, data type) of a reliable link whose history must have room first.
using AwaitedHistory = std::pair<uint64_t, uint32_t>;

// One entry of a router's transmit queue.
struct TxQueueEntry {
  // Declared, so that an entry built in its queue slot writes its members
  // only: an aggregate made there was first cleared whole.
  TxQueueEntry(TxRequest&& request, bool skip_local, uint8_t priority,
               std::optional<AwaitedHistory> awaits_history = std::nullopt)
      : request(std::move(request)), skip_local(skip_local), priority(priority), awaits_history(awaits_history) {}
  // A directed send of `item` that skips local delivery, its request built
  // in place: copying the item is the only work on it.
  TxQueueEntry(ItemSource source, const RouterItem& item, uint64_t side, uint8_t priority,
               const std::optional<DecidedTypeFacts>& decided)
      : request(std::in_place_type<DirectedRequest>, source, item, side),
        skip_local(true),
        priority(priority),
        decided(decided) {}

  TxRequest request;
  bool skip_local = false;
  uint8_t priority = 0;
  // Ahead of `awaits_history`: 4-byte aligned, it takes the gap after the
  // flags, and an entry is 8 bytes smaller.
  std::optional<DecidedTypeFacts> decided;
  std::optional<AwaitedHistory> awaits_history;
};

}  // namespace vorl
