#include "wire_format/envelope_reader.h"

#include <algorithm>
#include <limits>

#include "base/checked_math.h"
#include "config/schema_registry.h"
#include "crypto/e2e_crypto.h"
#include "wire_format/crc32.h"
#include "wire_format/envelope_prelude.h"
#include "wire_format/payload_compression.h"
#include "wire_format/uleb128.h"
#include "wire_format/wire_address_book.h"

namespace vorl {
namespace {

constexpr uint64_t kMaxE2eNonceLength = 64;

// What the registry says of the envelope's data type, read under one lock.
struct TypeFacts {
  uint32_t ty = 0;
  const DataTypeRecord* record = nullptr;  // valid while the catalogue read lasts
  bool registered = false;
  bool reliable = false;
  PacketShape shape;  // Dynamic Binary when unregistered
  uint8_t priority = 0;
  ReliableMode reliable_mode = ReliableMode::None;
};

// The facts of a registered type, but its id.
void take_record_facts(const DataTypeRecord& type, TypeFacts& facts) {
  facts.record = &type;
  facts.registered = true;
  facts.reliable = type.reliable != ReliableMode::None;
  facts.shape = type.shape;
  facts.priority = type.priority;
  facts.reliable_mode = type.reliable;
}

// The facts of type `ty` into `facts`, field by field: a whole-struct copy
// here is built on the stack and read back wider than it was written, which
// stalls the loads.
Result<void> check_type(const SchemaCatalog& catalog, uint64_t ty, TypeFacts& facts) {
  if (ty >= kU32Limit) return TelemetryError::unpack("type too large");
  if (ty >= kWireTypeLimit) return TelemetryError::invalid_type();
  const DataTypeRecord* type = catalog.find_data_type(static_cast<uint32_t>(ty));
  facts.ty = static_cast<uint32_t>(ty);
  if (type != nullptr) {
    take_record_facts(*type, facts);
    return {};
  }
  facts.record = nullptr;
  facts.registered = false;
  facts.reliable = false;
  facts.shape = PacketShape::dynamic_of(MessageDataType::Binary);
  facts.priority = 0;
  facts.reliable_mode = ReliableMode::None;
  return {};
}

// The endpoint ids an envelope names, in wire (ascending) order. When they
// are exactly the type's own list, that list is pointed to instead of copied.
struct EndpointIds {
  std::array<uint32_t, kWireEndpointLimit> ids;
  size_t count = 0;
  const SharedArray<uint32_t>* schema_list = nullptr;  // valid while the catalogue read lasts

  std::span<const uint32_t> span() const {
    return schema_list ? schema_list->span() : std::span<const uint32_t>(ids.data(), count);
  }
  SharedArray<uint32_t> shared() const { return schema_list ? *schema_list : SharedArray<uint32_t>(span()); }
};

// Whether a list is strictly ascending wire ids that are all registered: then
// it is its own bit set, read back in the same order.
bool is_wire_ordered_registered(const SchemaCatalog& catalog, std::span<const uint32_t> list) {
  uint32_t previous = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const uint32_t id = list[i];
    if (id >= kWireEndpointLimit || (i != 0 && id <= previous) || catalog.find_endpoint(id) == nullptr) return false;
    previous = id;
  }
  return true;
}

// is_wire_ordered_registered of a type's own list. Every envelope without a
// bit set asks it, and the answer stands while the tables do, so each thread
// keeps its last one, keyed by the record and the version of the tables it
// lies in: a version is never published twice, and this thread's view keeps
// the tables of its version alive. Tables outside the view (a nested read's
// own copy) have no version at hand and are asked afresh.
bool type_list_in_wire_order(const SchemaCatalog& catalog, const DataTypeRecord& type) {
  struct Kept {
    uint64_t version = 0;  // 0: nothing kept
    const DataTypeRecord* record = nullptr;
    bool in_order = false;
  };
  thread_local Kept kept;
  const SchemaReaderView& view = schema_reader_view;
  const bool keyed = view.catalog == &catalog && view.version != 0;
  if (keyed && kept.version == view.version && kept.record == &type) return kept.in_order;
  const bool in_order = is_wire_ordered_registered(catalog, type.endpoints.span());
  if (keyed) kept = Kept{.version = view.version, .record = &type, .in_order = in_order};
  return in_order;
}

// `type` is the registry's record of the envelope's type, if any.
Result<void> read_endpoint_ids(const SchemaCatalog& catalog, WireCursor& cursor, bool bit_set, bool type_registered,
                               const DataTypeRecord* type, uint8_t expected_count, EndpointIds& out) {
  EndpointBitSet members;
  if (bit_set) {
    VORL_TRY_ASSIGN(const ByteView bits, cursor.take(kEndpointBitSetSize));
    members = EndpointBitSet::from_wire(bits);
  } else {
    if (!type_registered) return TelemetryError::invalid_type();
    if (type != nullptr) {
      // The usual case, settled without building the set: a type's list is
      // normally registered ids in ascending order, which is its own wire
      // order, and is then shared instead of copied.
      if (type_list_in_wire_order(catalog, *type)) {
        if (type->endpoints.size() != expected_count) return TelemetryError::unpack("endpoint count mismatch");
        out.schema_list = &type->endpoints;
        return {};
      }
      members = EndpointBitSet::of(type->endpoints.span());
    }
  }

  bool unregistered_member = false;
  out.count = 0;
  members.for_each([&](uint32_t id) {
    if (catalog.find_endpoint(id) == nullptr) unregistered_member = true;
    out.ids[out.count++] = id;
  });
  if (unregistered_member) return TelemetryError::unpack("bad endpoint bit set");
  if (out.count != expected_count) return TelemetryError::unpack("endpoint count mismatch");
  return {};
}

// The last sender name found, per thread. Envelopes arrive in runs from the
// same sender, and a recorded name never changes.
struct LastSender {
  uint32_t address = 0;
  bool known = false;
  SharedText name;
};
thread_local LastSender last_sender;

// The book's name for `address`, remembered when recorded; else its stand-in.
// Out of line, so that the remembered name's check stays short.
[[gnu::noinline]] SharedText look_up_sender_name(uint32_t address, bool* recorded) {
  std::optional<SharedText> name = wire_address_book().find(address);
  if (!name) {
    if (recorded) *recorded = false;
    return wire_address_book().resolve(address);
  }
  LastSender& last = last_sender;
  last.address = address;
  last.name = *name;
  last.known = true;
  return std::move(*name);
}

// The sender name of a source address. `recorded` tells whether the book had
// the name (else it is a stand-in).
SharedText sender_name(uint32_t address, bool* recorded = nullptr) {
  if (recorded) *recorded = true;
  const LastSender& last = last_sender;
  if (last.known && address == last.address) return last.name;
  return look_up_sender_name(address, recorded);
}

// The body before a verified CRC-32 trailer.
Result<ByteView> verified_body(ByteView envelope) {
  if (envelope.size() < kCrcSize) return TelemetryError::unpack("short buffer");
  const ByteView body = envelope.first(envelope.size() - kCrcSize);
  if (load_le<uint32_t>(envelope.data() + body.size()) != crc32(0, body)) {
    return TelemetryError::unpack("crc32 mismatch");
  }
  return body;
}

Result<void> require_bit_set_room(const Prelude& p, const WireCursor& cursor) {
  if (p.has(envelope_flag::kEndpointBits) && cursor.remaining() < kEndpointBitSetSize) {
    return TelemetryError::unpack("short buffer");
  }
  return {};
}

// Endpoints and contract, then the rule that a type the registry does not
// know needs a shape from the contract.
struct Addressing {
  EndpointIds endpoints;
  WireContract contract;
};

Result<void> read_addressing(const SchemaCatalog& catalog, WireCursor& cursor, const Prelude& p,
                             const TypeFacts& facts, Addressing& a) {
  VORL_TRY(read_endpoint_ids(catalog, cursor, p.has(envelope_flag::kEndpointBits), facts.registered, facts.record,
                             p.endpoint_count, a.endpoints));
  if (p.has(envelope_flag::kContract)) {  // most envelopes have none: no empty one to build and move
    VORL_TRY_ASSIGN(a.contract, read_wire_contract(cursor, true));
  }
  if (!a.contract.shape && !facts.registered) return TelemetryError::invalid_type();
  return {};
}

// The type's record that check_type and read_addressing last found, in this
// thread, for an envelope with neither a bit set nor a contract: their whole
// outcome then depends on the tables, the type and the endpoint count alone,
// and envelopes arrive in runs of one type. Kept only when the endpoints are
// the type's own list, keyed like type_list_in_wire_order's answer.
struct PlainTypeMemo {
  uint64_t version = 0;  // 0: nothing kept
  uint64_t ty = 0;
  uint8_t endpoint_count = 0;
  const DataTypeRecord* record = nullptr;
};
thread_local PlainTypeMemo plain_type_memo;

bool has_plain_addressing(const Prelude& p) {
  return !p.has(envelope_flag::kEndpointBits) && !p.has(envelope_flag::kContract);
}

// The remembered outcome, when it is that of these tables and fields.
bool recall_plain_type(const SchemaCatalog& catalog, const Prelude& p, TypeFacts& facts, Addressing& a) {
  const PlainTypeMemo& memo = plain_type_memo;
  const SchemaReaderView& view = schema_reader_view;
  if (memo.version == 0 || memo.version != view.version || view.catalog != &catalog || memo.ty != p.ty ||
      memo.endpoint_count != p.endpoint_count) {
    return false;
  }
  facts.ty = static_cast<uint32_t>(p.ty);
  take_record_facts(*memo.record, facts);
  a.endpoints.schema_list = &memo.record->endpoints;
  return true;
}

void remember_plain_type(const SchemaCatalog& catalog, const Prelude& p, const TypeFacts& facts, const Addressing& a) {
  const SchemaReaderView& view = schema_reader_view;
  if (view.catalog != &catalog || view.version == 0 || a.endpoints.schema_list == nullptr) return;
  plain_type_memo =
      PlainTypeMemo{.version = view.version, .ty = p.ty, .endpoint_count = p.endpoint_count, .record = facts.record};
}

// check_type, the bit set's room and read_addressing, first error first;
// kept out of line so that the remembered outcome's check stays a short leaf.
[[gnu::noinline]] Result<void> read_type_and_addressing_afresh(const SchemaCatalog& catalog, WireCursor& cursor,
                                                               const Prelude& p, TypeFacts& facts, Addressing& a) {
  VORL_TRY(check_type(catalog, p.ty, facts));
  VORL_TRY(require_bit_set_room(p, cursor));
  VORL_TRY(read_addressing(catalog, cursor, p, facts, a));
  if (has_plain_addressing(p)) remember_plain_type(catalog, p, facts, a);
  return {};
}

[[gnu::always_inline]] inline Result<void> read_type_and_addressing(const SchemaCatalog& catalog, WireCursor& cursor,
                                                                    const Prelude& p, TypeFacts& facts, Addressing& a) {
  if (has_plain_addressing(p) && recall_plain_type(catalog, p, facts, a)) return {};
  return read_type_and_addressing_afresh(catalog, cursor, p, facts, a);
}

bool expects_reliable(const TypeFacts& facts, const WireContract& contract) {
  return facts.reliable || contract.reliable;
}

// Reads the reliable section when the envelope has one and refuses control
// frames, which carry no packet.
Result<void> skip_data_reliable_section(WireCursor& cursor, const Prelude& p, const TypeFacts& facts,
                                        const WireContract& contract) {
  if (!expects_reliable(facts, contract)) return {};
  VORL_TRY_ASSIGN(const ReliableHeader header, read_reliable_section(cursor, p.has(envelope_flag::kCompactReliable)));
  if (header.is_control()) return TelemetryError::unpack("reliable control frame");
  return {};
}

// The payload as the sender logged it: where it lies when carried in clear,
// else opened and decompressed as flagged into `opened`, which the view then
// shows. `fields_before_reliable` is what sealing authenticated.
Result<ByteView> read_payload(WireCursor& cursor, const Prelude& p, ByteView fields_before_reliable,
                              SharedBytes& opened) {
  if (p.has(envelope_flag::kEndToEnd)) {
    VORL_TRY_ASSIGN(SharedBytes plaintext, read_e2e_section(cursor, fields_before_reliable, p.payload_length));
    if (p.has(envelope_flag::kCompressed)) {
      VORL_TRY_ASSIGN(opened, decompress_payload(plaintext.span(), p.payload_length));
      return opened.span();
    }
    if (plaintext.size() != p.payload_length) return TelemetryError::unpack("payload length mismatch");
    opened = std::move(plaintext);
    return opened.span();
  }
  if (p.has(envelope_flag::kCompressed)) {
    VORL_TRY_ASSIGN(const ByteView frame, cursor.take(cursor.remaining()));
    VORL_TRY_ASSIGN(opened, decompress_payload(frame, p.payload_length));
    return opened.span();
  }
  return cursor.take(p.payload_length);
}

// Where a header read stops (the reliable section or the payload follows),
// and what it learned on the way that the header does not hold.
struct HeaderWalk {
  WireCursor cursor{ByteView()};
  Prelude prelude;
  bool reliable_expected = false;
  bool sender_recorded = false;
  PacketShape type_shape;
  uint8_t type_priority = 0;
  ReliableMode type_reliable = ReliableMode::None;
};

// The header fields of a body into `header`, for the readers that stop before
// the payload. Both are filled in place: every received packet is read here,
// and moving the header through a Result costs more than reading it.
Result<void> walk_header(const SchemaCatalog& catalog, ByteView body, EnvelopeHeader& header, HeaderWalk& walk) {
  if (body.empty()) return TelemetryError::unpack("short prelude");
  walk.cursor = WireCursor(body);
  const Prelude& p = walk.prelude;
  VORL_TRY(read_prelude(walk.cursor, NonceRule::Ignore, walk.prelude));
  header.sender = sender_name(p.address, &walk.sender_recorded);
  TypeFacts facts;
  Addressing addressing;
  VORL_TRY(read_type_and_addressing(catalog, walk.cursor, p, facts, addressing));
  header.shape = addressing.contract.shape;
  header.endpoints = addressing.endpoints.shared();
  header.destinations = std::move(addressing.contract.destinations);
  header.timestamp_ms = p.timestamp_ms;
  header.ty = facts.ty;
  header.source_address = p.address;
  walk.reliable_expected = expects_reliable(facts, addressing.contract);
  walk.type_shape = facts.shape;
  walk.type_priority = facts.priority;
  walk.type_reliable = facts.reliable_mode;
  return {};
}

// Everything of a packet but the trailer check, on one registry state.
Result<Packet> unpack_body(const SchemaCatalog& catalog, ByteView body) {
  if (body.empty()) return TelemetryError::unpack("short prelude");
  WireCursor cursor(body);
  Prelude p;
  VORL_TRY(read_prelude(cursor, NonceRule::Check, p));
  SharedText sender = sender_name(p.address);
  TypeFacts facts;
  VORL_TRY(check_type(catalog, p.ty, facts));

  const uint64_t bits = p.has(envelope_flag::kEndpointBits) ? kEndpointBitSetSize : 0;
  const bool room = p.has(envelope_flag::kCompressed) ? cursor.remaining() > bits
                                                      : cursor.remaining() >= saturating_add(p.payload_length, bits);
  if (!room) return TelemetryError::unpack("short buffer");

  Addressing addressing;
  VORL_TRY(read_addressing(catalog, cursor, p, facts, addressing));
  const size_t reliable_offset = cursor.position();
  VORL_TRY(skip_data_reliable_section(cursor, p, facts, addressing.contract));
  SharedBytes opened;
  VORL_TRY_ASSIGN(const ByteView payload, read_payload(cursor, p, body.first(reliable_offset), opened));
  return Packet::create(PacketSpec{.ty = facts.ty,
                                   .endpoints = addressing.endpoints.shared(),
                                   .sender = std::move(sender),
                                   .timestamp_ms = p.timestamp_ms,
                                   .nonce = p.nonce,
                                   // Written once, into its place (an opened payload is adopted).
                                   .payload = opened.empty() ? PayloadBuffer(payload) : PayloadBuffer(std::move(opened)),
                                   .shape = addressing.contract.shape,
                                   .destinations = std::move(addressing.contract.destinations)},
                        facts.shape);
}

}  // namespace

Result<SharedArray<uint32_t>> read_endpoints(WireCursor& cursor, bool bit_set, bool type_registered, uint32_t ty,
                                             uint8_t expected_count) {
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) -> Result<SharedArray<uint32_t>> {
    EndpointIds ids;
    VORL_TRY(read_endpoint_ids(catalog, cursor, bit_set, type_registered, catalog.find_data_type(ty), expected_count,
                               ids));
    return ids.shared();
  });
}

Result<WireContract> read_wire_contract(WireCursor& cursor, bool present) {
  WireContract contract;
  if (!present) return contract;
  VORL_TRY_ASSIGN(const uint64_t length, cursor.read_uleb128());
  VORL_TRY_ASSIGN(const ByteView body_bytes, cursor.take(length));
  WireCursor body(body_bytes);
  VORL_TRY_ASSIGN(const uint8_t contents, body.read_u8());
  if (contents & contract_content::kShape) {
    VORL_TRY_ASSIGN(const uint8_t shape, body.read_u8());
    const auto message_class = static_cast<uint8_t>((shape >> 4) & 0x03);
    if (message_class == 3) return TelemetryError::unpack("wire shape class");
    const auto kind = static_cast<MessageDataType>(shape & 0x0F);
    if (shape & 0x40) {
      VORL_TRY_ASSIGN(const uint64_t count, body.read_uleb128());
      contract.shape = PacketShape::static_of(kind, count, static_cast<MessageClass>(message_class));
    } else {
      contract.shape = PacketShape::dynamic_of(kind, static_cast<MessageClass>(message_class));
    }
  }
  if (contents & contract_content::kDestinations) {
    VORL_TRY_ASSIGN(const uint64_t count, body.read_uleb128());
    // The count comes off the wire: it sizes nothing the bytes cannot hold.
    if (count > body.remaining() / 8) return TelemetryError::unpack("short read");
    contract.destinations = SharedArray<uint64_t>::build(static_cast<size_t>(count), [&](uint64_t* keys) {
      for (size_t i = 0; i < count; ++i) keys[i] = body.read_u64().value();
    });
  }
  if (body.remaining() != 0) return TelemetryError::unpack("wire contract trailing bytes");
  contract.reliable = (contents & contract_content::kReliable) != 0;
  return contract;
}

Result<ReliableHeader> read_reliable_fixed(WireCursor& cursor) {
  if (cursor.remaining() < kFixedReliableSize) return TelemetryError::unpack("short read");
  ReliableHeader header;
  header.flags = cursor.read_u8().value();
  header.seq = cursor.read_u32().value();
  header.ack = cursor.read_u32().value();
  return header;
}

Result<ReliableHeader> read_reliable_compact(WireCursor& cursor) {
  VORL_TRY_ASSIGN(const uint8_t first, cursor.read_u8());
  ReliableHeader header;
  header.flags = first & 0x83;
  if (first & 0x04) {
    VORL_TRY_ASSIGN(const uint64_t seq, cursor.read_uleb128());
    if (seq >= kU32Limit) return TelemetryError::unpack("reliable seq too large");
    header.seq = static_cast<uint32_t>(seq);
  }
  if (first & 0x08) {
    VORL_TRY_ASSIGN(const uint64_t ack, cursor.read_uleb128());
    if (ack >= kU32Limit) return TelemetryError::unpack("reliable ack too large");
    header.ack = static_cast<uint32_t>(ack);
  }
  return header;
}

Result<ReliableHeader> read_reliable_section(WireCursor& cursor, bool compact) {
  return compact ? read_reliable_compact(cursor) : read_reliable_fixed(cursor);
}

Result<SharedBytes> read_e2e_section(WireCursor& cursor, ByteView fields_before_reliable, uint64_t declared_length) {
  VORL_TRY_ASSIGN(const uint64_t key_id, cursor.read_uleb128());
  if (key_id >= kU32Limit) return TelemetryError::unpack("e2e key id too large");
  VORL_TRY_ASSIGN(const uint64_t sealed_length, cursor.read_uleb128());
  if (sealed_length > declared_length) return TelemetryError::unpack("bad e2e payload length");
  VORL_TRY_ASSIGN(const uint64_t nonce_length, cursor.read_uleb128());
  if (nonce_length == 0 || nonce_length > kMaxE2eNonceLength) return TelemetryError::unpack("bad e2e nonce length");
  VORL_TRY_ASSIGN(const ByteView nonce, cursor.take(nonce_length));
  VORL_TRY_ASSIGN(const uint64_t tag_length, cursor.read_uleb128());
  if (tag_length == 0 || tag_length > kMaxE2eTagSize) return TelemetryError::unpack("bad e2e tag length");
  VORL_TRY_ASSIGN(const ByteView tag, cursor.take(tag_length));
  const ByteView ciphertext = cursor.take(cursor.remaining()).value();
  // No cipher shrinks its input: a sealed length beyond the ciphertext cannot
  // open to that length, so it sizes no buffer.
  if (sealed_length > ciphertext.size()) return TelemetryError::size_mismatch_error();

  thread_local Bytes associated;
  e2e_associated_data(fields_before_reliable, associated);
  Result<size_t> opened = size_t{0};
  SharedBytes plaintext = SharedBytes::build(static_cast<size_t>(sealed_length), [&](uint8_t* out) {
    opened = crypto_open(static_cast<uint32_t>(key_id), nonce, associated, ciphertext, tag,
                         std::span<uint8_t>(out, static_cast<size_t>(sealed_length)));
  });
  if (sealed_length == 0) {
    uint8_t none = 0;
    opened =
        crypto_open(static_cast<uint32_t>(key_id), nonce, associated, ciphertext, tag, std::span<uint8_t>(&none, 0));
  }
  if (!opened) return std::move(opened).error();
  if (*opened != sealed_length) return TelemetryError::size_mismatch_error();
  return plaintext;
}

Result<Packet> unpack_packet(ByteView envelope) {
  // One consistent registry state for the whole decode.
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) -> Result<Packet> {
    VORL_TRY_ASSIGN(const ByteView body, verified_body(envelope));
    return unpack_body(catalog, body);
  });
}

Result<Packet> unpack_verified_packet(ByteView envelope) {
  if (envelope.size() < kCrcSize) return TelemetryError::unpack("short buffer");
  return schema_registry().read_catalog(
      [&](const SchemaCatalog& catalog) { return unpack_body(catalog, envelope.first(envelope.size() - kCrcSize)); });
}

namespace {

// The packet id and duplicate key of a fully checked envelope.
struct PackedIdentity {
  uint64_t packet_id = 0;
  uint64_t duplicate_key = 0;
};
Result<PackedIdentity> packed_identity(ByteView envelope) {
  // One consistent registry state for the whole decode.
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) -> Result<PackedIdentity> {
    VORL_TRY_ASSIGN(const ByteView body, verified_body(envelope));
    if (body.size() < 2) return TelemetryError::unpack("short prelude");
    WireCursor cursor(body);
    Prelude p;
    VORL_TRY(read_prelude(cursor, NonceRule::Check, p));
    TypeFacts facts;
    Addressing addressing;
    VORL_TRY(read_type_and_addressing(catalog, cursor, p, facts, addressing));
    const size_t reliable_offset = cursor.position();
    VORL_TRY(skip_data_reliable_section(cursor, p, facts, addressing.contract));
    if (!p.has(envelope_flag::kEndToEnd)) {
      const uint64_t needed = p.has(envelope_flag::kCompressed) ? 1 : p.payload_length;
      if (cursor.remaining() < needed) return TelemetryError::unpack("short buffer");
    }
    SharedBytes opened;
    VORL_TRY_ASSIGN(const ByteView payload, read_payload(cursor, p, body.first(reliable_offset), opened));
    const IdentityMixer prefix = packet_identity_prefix(p.address, facts.ty, addressing.endpoints.span());
    return PackedIdentity{.packet_id = packet_identity(prefix, p.timestamp_ms, p.nonce, payload),
                          .duplicate_key = duplicate_key(prefix, p.timestamp_ms, p.nonce, payload)};
  });
}

// `reading` from the envelope, on one registry state; the trailer's or the
// header's error when either is bad.
Result<void> fill_reading(const SchemaCatalog& catalog, ByteView envelope, EnvelopeReading& reading) {
  VORL_TRY_ASSIGN(const ByteView body, verified_body(envelope));
  HeaderWalk walk;
  VORL_TRY(walk_header(catalog, body, reading.header, walk));
  reading.type_priority = walk.type_priority;
  reading.type_reliable = walk.type_reliable;
  if (walk.reliable_expected) {
    Result<ReliableHeader> section = walk.cursor.remaining() == 0
                                         ? Result<ReliableHeader>(TelemetryError::unpack("short buffer"))
                                         : read_reliable_section(walk.cursor, walk.prelude.has(envelope_flag::kCompactReliable));
    if (!section) {
      reading.reliable_error = std::move(section).error();
      return {};  // no packet id without its reliable section
    }
    reading.header.reliable = *section;
    if (section->is_control()) return {};  // a control frame carries no packet
  }
  const Prelude& p = walk.prelude;
  if (p.nonce_too_large) return {};  // no packet has such a nonce
  if (p.has(envelope_flag::kEndToEnd) || p.has(envelope_flag::kCompressed)) {
    reading.needs_full_read = true;  // the payload must be opened first
    return {};
  }
  // The payload's place, checked here rather than taken through a Result.
  if (walk.cursor.remaining() < p.payload_length) return {};
  const size_t payload_offset = walk.cursor.position();  // the body starts the envelope
  const ByteView payload = body.subspan(payload_offset, static_cast<size_t>(p.payload_length));
  reading.payload_offset = payload_offset;
  // The key now, for every reception asks it; the id only when asked.
  reading.identity_prefix = packet_identity_prefix(p.address, reading.header.ty, reading.header.endpoints.span());
  reading.duplicate_key = duplicate_key(reading.identity_prefix, p.timestamp_ms, p.nonce, payload);
  reading.packet_ready = walk.sender_recorded;
  reading.nonce = p.nonce;
  reading.payload_length = payload.size();
  reading.type_shape = walk.type_shape;
  return {};
}

}  // namespace

Result<EnvelopeReading> read_envelope(ByteView envelope) {
  // Every return names `read`, so that it is built in the caller's place.
  Result<EnvelopeReading> read(std::in_place);
  // Reached once: each access through the Result would check it again.
  EnvelopeReading& reading = *read;
  // Read before the tables: a change in between leaves a version no later state has.
  const SchemaRegistry& registry = schema_registry();
  reading.registry_version = registry.version();
  Result<void> filled = registry.read_catalog(
      [&](const SchemaCatalog& catalog) { return fill_reading(catalog, envelope, reading); });
  if (!filled) {
    read = std::move(filled).error();
    return read;
  }
  if (reading.needs_full_read) {
    if (const Result<PackedIdentity> identity = packed_identity(envelope)) {
      reading.opened_packet_id = identity->packet_id;
      reading.duplicate_key = identity->duplicate_key;
    }
  }
  return read;
}

namespace {

// The payload in clear that `reading` placed in `envelope`; nothing when it
// does not lie there (not the envelope it was read from).
std::optional<ByteView> reading_payload(const EnvelopeReading& reading, ByteView envelope) {
  if (reading.payload_offset > envelope.size() || reading.payload_length > envelope.size() - reading.payload_offset)
    return std::nullopt;
  return envelope.subspan(reading.payload_offset, static_cast<size_t>(reading.payload_length));
}

}  // namespace

std::optional<uint64_t> reading_packet_id(const EnvelopeReading& reading, ByteView envelope) {
  if (reading.opened_packet_id || !reading.duplicate_key) return reading.opened_packet_id;
  const std::optional<ByteView> payload = reading_payload(reading, envelope);
  if (!payload) return std::nullopt;
  return packet_identity(reading.identity_prefix, reading.header.timestamp_ms, reading.nonce, *payload);
}

std::optional<Result<Packet>> packet_from_reading(const EnvelopeReading& reading, ByteView envelope) {
  if (!reading.packet_ready || reading.registry_version != schema_registry().version()) return std::nullopt;
  const std::optional<ByteView> payload = reading_payload(reading, envelope);
  if (!payload) return std::nullopt;
  const EnvelopeHeader& header = reading.header;
  return Packet::create_in_optional(PacketSpec{.ty = header.ty,
                                               .endpoints = header.endpoints,
                                               .sender = header.sender,
                                               .timestamp_ms = header.timestamp_ms,
                                               .nonce = reading.nonce,
                                               .shape = header.shape,
                                               .destinations = header.destinations},
                                    *payload, reading.type_shape);
}

Result<EnvelopeHeader> unpack_header(ByteView envelope) {
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) -> Result<EnvelopeHeader> {
    VORL_TRY_ASSIGN(const ByteView body, verified_body(envelope));
    EnvelopeHeader header;
    HeaderWalk walk;
    VORL_TRY(walk_header(catalog, body, header, walk));
    return header;
  });
}

Result<RouteHeader> peek_route_header(ByteView body) {
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) -> Result<RouteHeader> {
    RouteHeader route;
    HeaderWalk walk;
    VORL_TRY(walk_header(catalog, body, route, walk));
    if (walk.reliable_expected) {
      if (walk.cursor.remaining() == 0) return TelemetryError::unpack("short buffer");
      VORL_TRY_ASSIGN(route.reliable, read_reliable_section(walk.cursor, walk.prelude.has(envelope_flag::kCompactReliable)));
    }
    return route;
  });
}

bool envelope_trailer_matches(ByteView envelope) { return verified_body(envelope).ok(); }

Result<RouteHeader> peek_checked_route_header(ByteView envelope) {
  VORL_TRY_ASSIGN(const ByteView body, verified_body(envelope));
  return peek_route_header(body);
}

namespace {

// Walks an envelope (trailer not verified) through its reliable section,
// leaving the cursor where the payload or end-to-end section starts.
struct UncheckedWalk {
  Prelude prelude;
  std::optional<ReliableSectionSpan> reliable;
};

Result<UncheckedWalk> walk_unchecked(const SchemaCatalog& catalog, WireCursor& cursor, ByteView envelope) {
  // The header must leave room for a trailer.
  if (envelope.size() < kCrcSize + 1) return TelemetryError::unpack("short prelude");
  if (envelope.size() == kCrcSize + 1) return TelemetryError::unpack("short read");
  UncheckedWalk walk;
  VORL_TRY(read_prelude(cursor, NonceRule::Ignore, walk.prelude));
  const Prelude& p = walk.prelude;
  if (p.has(envelope_flag::kEndpointBits)) {
    if (cursor.remaining() < kEndpointBitSetSize) return TelemetryError::unpack("short buffer");
    (void)cursor.take(kEndpointBitSetSize);
  }
  VORL_TRY_ASSIGN(const WireContract contract, read_wire_contract(cursor, p.has(envelope_flag::kContract)));
  TypeFacts facts;
  VORL_TRY(check_type(catalog, p.ty, facts));
  if (!contract.shape && !facts.registered) return TelemetryError::invalid_type();
  if (!expects_reliable(facts, contract)) return walk;
  ReliableSectionSpan span;
  span.offset = cursor.position();
  VORL_TRY_ASSIGN(span.header, read_reliable_section(cursor, p.has(envelope_flag::kCompactReliable)));
  span.length = cursor.position() - span.offset;
  walk.reliable = span;
  return walk;
}

}  // namespace

Result<std::optional<ReliableSectionSpan>> peek_header_unchecked(ByteView envelope) {
  return schema_registry().read_catalog(
      [&](const SchemaCatalog& catalog) -> Result<std::optional<ReliableSectionSpan>> {
        WireCursor cursor(envelope);
        VORL_TRY_ASSIGN(const UncheckedWalk walk, walk_unchecked(catalog, cursor, envelope));
        return walk.reliable;
      });
}

Result<std::optional<uint32_t>> sealed_key_id(ByteView envelope) {
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) -> Result<std::optional<uint32_t>> {
    WireCursor cursor(envelope);
    VORL_TRY_ASSIGN(const UncheckedWalk walk, walk_unchecked(catalog, cursor, envelope));
    if (!walk.prelude.has(envelope_flag::kEndToEnd)) return std::optional<uint32_t>();
    VORL_TRY_ASSIGN(const uint64_t key_id, cursor.read_uleb128());
    if (key_id >= kU32Limit) return TelemetryError::unpack("e2e key id too large");
    return std::optional(static_cast<uint32_t>(key_id));
  });
}

bool names_unregistered_schema(ByteView envelope) {
  const Result<ByteView> body = verified_body(envelope);
  if (!body) return false;
  WireCursor cursor(*body);
  Prelude prelude;
  if (!read_prelude(cursor, NonceRule::Ignore, prelude) || prelude.ty >= kWireTypeLimit) return false;
  const SchemaRegistry& registry = schema_registry();
  if (!registry.data_type_exists(static_cast<uint32_t>(prelude.ty))) return true;
  if (!prelude.has(envelope_flag::kEndpointBits)) return false;
  const Result<ByteView> bits = cursor.take(kEndpointBitSetSize);
  if (!bits) return false;
  bool unknown = false;
  EndpointBitSet::from_wire(*bits).for_each([&](uint32_t id) { unknown |= !registry.endpoint_exists(id); });
  return unknown;
}

Result<uint64_t> packed_packet_id(ByteView envelope) {
  VORL_TRY_ASSIGN(const PackedIdentity identity, packed_identity(envelope));
  return identity.packet_id;
}

Result<std::optional<SharedBytes>> rewrite_reliable_header(ByteView envelope, uint8_t flags, uint32_t seq) {
  VORL_TRY_ASSIGN(const std::optional<ReliableSectionSpan> span, peek_header_unchecked(envelope));
  if (!span) return std::optional<SharedBytes>();
  const size_t body_end = envelope.size() >= kCrcSize ? envelope.size() - kCrcSize : 0;
  const size_t old_end = span->offset + span->length;
  if (old_end > body_end) return TelemetryError::unpack("short buffer");

  const ReliableHeader header{.flags = flags, .seq = seq, .ack = 0};
  const bool compact = prefers_compact(header);
  const size_t section = compact ? compact_reliable_size(header) : kFixedReliableSize;
  const size_t covered = span->offset + section + (body_end - old_end);
  return std::optional(SharedBytes::build(covered + kCrcSize, [&](uint8_t* out) {
    std::memcpy(out, envelope.data(), span->offset);
    out[0] = compact ? (out[0] | envelope_flag::kCompactReliable)
                     : (out[0] & static_cast<uint8_t>(~envelope_flag::kCompactReliable));
    uint8_t* at = put_reliable_section(header, compact, out + span->offset);
    if (body_end > old_end) std::memcpy(at, envelope.data() + old_end, body_end - old_end);
    store_le(out + covered, crc32(0, ByteView(out, covered)));
  }));
}

std::optional<SharedText> find_name_by_address(uint32_t address, std::span<const LearnedNodeNames> nodes) {
  for (const LearnedNodeNames& node : nodes) {
    if (sender_address_hash(node.name) == address) return node.name;
    for (const SharedText& sender : node.board_senders) {
      if (sender_address_hash(sender) == address) return sender;
    }
  }
  return std::nullopt;
}

}  // namespace vorl
