#include "wire_format/envelope_writer.h"

#include <algorithm>

#include "config/schema_registry.h"
#include "crypto/e2e_crypto.h"
#include "wire_format/crc32.h"
#include "wire_format/payload_compression.h"
#include "wire_format/uleb128.h"
#include "wire_format/wire_address_book.h"

namespace vorl {
namespace {

constexpr uint8_t kMaxEndpointCount = 255;

// A sender's wire address with its field bytes: the same for every packet a
// node sends, so it is encoded once per sender, not once per envelope.
struct SenderAddress {
  uint8_t size = 0;  // 1 to 5
  uint8_t encoded[kMaxUleb128Size] = {};

  static SenderAddress of(uint32_t address) {
    SenderAddress sender;
    sender.size = static_cast<uint8_t>(encode_uleb128(address, sender.encoded));
    return sender;
  }
  uint8_t* put(uint8_t* out) const {
    if (size == 5) {  // most addresses: any value from 2^28 on
      std::memcpy(out, encoded, 5);
      return out + 5;
    }
    std::copy_n(encoded, size, out);
    return out + size;
  }
};

// Every length and choice of one envelope, worked out before a byte is
// written so that the output buffer is allocated once at its exact size.
struct EnvelopePlan {
  const Packet& packet;
  const EnvelopeOptions& options;
  const EndpointBitSet& endpoint_set;
  const SenderAddress& address;
  bool write_bits = false;
  bool compact_reliable = false;
  size_t contract_size = 0;  // body bytes; 0 when no contract is written
  uint8_t flags = 0;
  size_t reliable_offset = 0;  // where the reliable section (or what follows the header) starts
  size_t header_size = 0;      // every field before the payload
};

size_t contract_body_size(const EnvelopeOptions& options) {
  if (!options.contract_shape && options.destinations.empty()) return 0;
  size_t size = 1;
  if (options.contract_shape) {
    size += 1;
    if (options.contract_shape->is_static()) size += uleb128_size(options.contract_shape->element_count);
  }
  if (!options.destinations.empty())
    size += uleb128_size(options.destinations.size()) + 8 * options.destinations.size();
  return size;
}

// What the schema says of a packet's type for its envelope, from one read of
// the catalogue.
struct SchemaFacts {
  bool reliable = false;
  bool endpoints_match = false;  // the packet's endpoint set is the type's
};

bool same_endpoint_set(const EndpointBitSet& given, std::span<const uint32_t> ids, const DataTypeRecord* type) {
  if (type == nullptr) return given == EndpointBitSet{};
  // The same list (a packet made with its type's endpoints) is the same set.
  if (std::ranges::equal(ids, type->endpoints.span())) return true;
  return given == EndpointBitSet::of(type->endpoints.span());
}

SchemaFacts schema_facts(const Packet& packet, const EndpointBitSet& given) {
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) {
    const DataTypeRecord* type = catalog.find_data_type(packet.ty());
    return SchemaFacts{.reliable = type != nullptr && type->reliable != ReliableMode::None,
                       .endpoints_match = same_endpoint_set(given, packet.endpoints().span(), type)};
  });
}

// The endpoint set of a packet and what the schema says of it. A node packs
// packets of one type and endpoint list over and over, so each thread keeps
// the last ones it worked out while the registry stays as it is.
struct PacketFacts {
  EndpointBitSet endpoint_set;
  SchemaFacts schema;
};

// The result stays valid until the thread's next call.
const PacketFacts& packet_facts(const Packet& packet) {
  struct Kept {
    bool known = false;
    uint64_t registry_version = 0;
    uint32_t ty = 0;
    SharedArray<uint32_t> endpoints;  // held, so that its block never stands for another list
    PacketFacts facts;
  };
  thread_local Kept kept;
  // Read before the tables: a change in between leaves a version no later state has.
  const uint64_t version = schema_registry().version();
  if (kept.known && kept.registry_version == version && kept.ty == packet.ty() &&
      kept.endpoints.shares_with(packet.endpoints())) {
    return kept.facts;
  }
  kept.known = false;  // until every field below is set
  kept.facts.endpoint_set = EndpointBitSet::of(packet.endpoints().span());
  kept.facts.schema = schema_facts(packet, kept.facts.endpoint_set);
  kept.registry_version = version;
  kept.ty = packet.ty();
  kept.endpoints = packet.endpoints();
  kept.known = true;
  return kept.facts;
}

// This and write_header are inlined where they are called, so that on the
// per-packet path the plan's fields stay in registers, not in memory.
[[gnu::always_inline]] inline EnvelopePlan plan_envelope(const Packet& packet, const EnvelopeOptions& options,
                                                         const SenderAddress& address, bool compressed,
                                                         const EndpointBitSet& endpoint_set, bool endpoints_match) {
  EnvelopePlan plan{packet, options, endpoint_set, address};
  plan.contract_size = contract_body_size(options);
  plan.write_bits = plan.contract_size != 0 || !endpoints_match;
  plan.compact_reliable = options.reliable && prefers_compact(*options.reliable);

  plan.flags = static_cast<uint8_t>(
      (compressed ? envelope_flag::kCompressed : 0) | (plan.contract_size != 0 ? envelope_flag::kContract : 0) |
      (packet.nonce() != 0 ? envelope_flag::kNonce : 0) | (options.e2e_key_id ? envelope_flag::kEndToEnd : 0) |
      (plan.write_bits ? envelope_flag::kEndpointBits : 0) |
      (plan.compact_reliable ? envelope_flag::kCompactReliable : 0));
  plan.reliable_offset = 2 + uleb128_size(packet.ty()) + uleb128_size(packet.data_size()) +
                         uleb128_size(packet.timestamp_ms()) +
                         (packet.nonce() != 0 ? uleb128_size(packet.nonce()) : 0) + address.size +
                         (plan.write_bits ? kEndpointBitSetSize : 0) +
                         (plan.contract_size != 0 ? uleb128_size(plan.contract_size) + plan.contract_size : 0);
  plan.header_size = plan.reliable_offset + (!options.reliable       ? 0
                                             : plan.compact_reliable ? compact_reliable_size(*options.reliable)
                                                                     : kFixedReliableSize);
  return plan;
}

uint8_t* put_uleb(uint8_t* out, uint64_t value) { return out + encode_uleb128(value, out); }

// Fields 1 to 10, in layout order.
[[gnu::always_inline]] inline uint8_t* write_header(const EnvelopePlan& plan, uint8_t* out) {
  const Packet& packet = plan.packet;
  *out++ = plan.flags;
  *out++ = static_cast<uint8_t>(plan.endpoint_set.count);
  out = put_uleb(out, packet.ty());
  out = put_uleb(out, packet.data_size());
  out = put_uleb(out, packet.timestamp_ms());
  if (packet.nonce() != 0) out = put_uleb(out, packet.nonce());
  out = plan.address.put(out);
  if (plan.write_bits) {
    std::memcpy(out, plan.endpoint_set.bits.data(), kEndpointBitSetSize);
    out += kEndpointBitSetSize;
  }
  if (plan.contract_size != 0) {
    const EnvelopeOptions& options = plan.options;
    out = put_uleb(out, plan.contract_size);
    *out++ = static_cast<uint8_t>((options.destinations.empty() ? 0 : contract_content::kDestinations) |
                                  (options.contract_shape ? contract_content::kShape : 0) |
                                  (options.reliable ? contract_content::kReliable : 0));
    if (options.contract_shape) {
      *out++ = shape_byte(*options.contract_shape);
      if (options.contract_shape->is_static()) out = put_uleb(out, options.contract_shape->element_count);
    }
    if (!options.destinations.empty()) {
      out = put_uleb(out, options.destinations.size());
      for (uint64_t key : options.destinations) {
        store_le(out, key);
        out += 8;
      }
    }
  }
  if (plan.options.reliable) out = put_reliable_section(*plan.options.reliable, plan.compact_reliable, out);
  return out;
}

void put_crc(uint8_t* data, size_t covered) { store_le(data + covered, crc32(0, ByteView(data, covered))); }

// The payload sealed into an end-to-end section. Scratch buffers are kept
// per thread, so a warm sealing path allocates only the result.
Result<SharedBytes> pack_sealed(const EnvelopePlan& plan, ByteView plaintext) {
  thread_local Bytes header;
  thread_local Bytes associated;
  thread_local Bytes ciphertext;
  header.resize(plan.header_size);
  write_header(plan, header.data());
  e2e_associated_data(ByteView(header).first(plan.reliable_offset), associated);
  ciphertext.resize(plaintext.size());
  uint8_t tag[kMaxE2eTagSize];

  const Packet& packet = plan.packet;
  const uint32_t key_id = *plan.options.e2e_key_id;
  const auto nonce = e2e_nonce(packet.ty(), packet.timestamp_ms(), packet.nonce());
  VORL_TRY_ASSIGN(const SealedLengths sealed,
                  crypto_seal(key_id, nonce, associated, plaintext, ciphertext, std::span<uint8_t>(tag)));
  if (sealed.ciphertext_len > plaintext.size() || sealed.tag_len > kMaxE2eTagSize) {
    return TelemetryError::size_mismatch_error();
  }

  const size_t section = uleb128_size(key_id) + uleb128_size(plaintext.size()) + uleb128_size(kE2eNonceSize) +
                         kE2eNonceSize + uleb128_size(sealed.tag_len) + sealed.tag_len + sealed.ciphertext_len;
  const size_t covered = plan.header_size + section;
  return SharedBytes::build(covered + kCrcSize, [&](uint8_t* out) {
    uint8_t* at = out;
    std::memcpy(at, header.data(), plan.header_size);
    at += plan.header_size;
    at = put_uleb(at, key_id);
    at = put_uleb(at, plaintext.size());
    at = put_uleb(at, kE2eNonceSize);
    std::memcpy(at, nonce.data(), kE2eNonceSize);
    at += kE2eNonceSize;
    at = put_uleb(at, sealed.tag_len);
    std::memcpy(at, tag, sealed.tag_len);
    at += sealed.tag_len;
    if (sealed.ciphertext_len != 0) std::memcpy(at, ciphertext.data(), sealed.ciphertext_len);
    put_crc(out, covered);
  });
}

EnvelopeOptions plaintext_options(const Packet& packet, std::optional<ReliableHeader> reliable) {
  return EnvelopeOptions{
      .reliable = reliable, .contract_shape = packet.shape_override(), .destinations = packet.destinations().span()};
}

// The sender's wire address, recorded in the address book. A node packs its
// own sender text over and over, so the last one is remembered per thread
// (the book never forgets a name once recorded).
const SenderAddress& recorded_sender_address(const SharedText& sender) {
  thread_local SharedText last_sender;
  thread_local SenderAddress last_address;
  thread_local bool known = false;
  if (known && sender.shares_with(last_sender)) return last_address;
  const uint32_t address = sender_address_hash(sender);
  wire_address_book().record(address, sender);
  last_sender = sender;
  last_address = SenderAddress::of(address);
  known = true;
  return last_address;
}

std::optional<ReliableHeader> schema_reliable_header(const SchemaFacts& facts) {
  if (!facts.reliable) return std::nullopt;
  return ReliableHeader{.flags = ReliableHeader::kUnsequenced};
}

Result<SharedBytes> pack_planned(const Packet& packet, const EnvelopeOptions& options, const SenderAddress& address,
                                 const EndpointBitSet& endpoint_set, bool endpoints_match) {
  const CompressedPayload body = compress_payload(packet.payload());
  const EnvelopePlan plan = plan_envelope(packet, options, address, body.compressed(), endpoint_set, endpoints_match);
  if (plan.endpoint_set.count > kMaxEndpointCount) return TelemetryError::pack("too many wire endpoints");
  if (options.e2e_key_id) return pack_sealed(plan, body.bytes());

  const size_t covered = plan.header_size + body.bytes().size();
  const auto fill = [&](uint8_t* out) {
    uint8_t* at = write_header(plan, out);
    if (!body.bytes().empty()) std::memcpy(at, body.bytes().data(), body.bytes().size());
    put_crc(out, covered);
  };
  // Most envelopes live only as long as one send: each thread reuses one
  // small block for them while no one keeps the last.
  if (covered + kCrcSize <= kReusedBlockLimit) {
    thread_local SharedBytes spare;
    return SharedBytes::build_reusing(spare, covered + kCrcSize, fill);
  }
  return SharedBytes::build(covered + kCrcSize, fill);
}

// A plaintext envelope of the packet's own contract, reliable section as its type says.
Result<SharedBytes> pack_plaintext(const Packet& packet, std::optional<ReliableHeader> reliable) {
  // Recorded first, so that the name is known whatever happens below.
  const SenderAddress& address = recorded_sender_address(packet.sender());
  const PacketFacts& facts = packet_facts(packet);
  if (!reliable) reliable = schema_reliable_header(facts.schema);
  return pack_planned(packet, plaintext_options(packet, reliable), address, facts.endpoint_set,
                      facts.schema.endpoints_match);
}

}  // namespace

bool endpoints_match_schema(uint32_t ty, std::span<const uint32_t> endpoints) {
  const EndpointBitSet given = EndpointBitSet::of(endpoints);
  return schema_registry().read_catalog(
      [&](const SchemaCatalog& catalog) { return same_endpoint_set(given, endpoints, catalog.find_data_type(ty)); });
}

Result<SharedBytes> pack_envelope(const Packet& packet, const EnvelopeOptions& options) {
  // Recorded first, so that the name is known even if sealing fails below.
  const SenderAddress& address = recorded_sender_address(packet.sender());
  const PacketFacts& facts = packet_facts(packet);
  return pack_planned(packet, options, address, facts.endpoint_set, facts.schema.endpoints_match);
}

Result<SharedBytes> pack_packet(const Packet& packet) { return pack_plaintext(packet, std::nullopt); }

Result<SharedBytes> pack_packet_with_reliable(const Packet& packet, const ReliableHeader& reliable) {
  return pack_plaintext(packet, reliable);
}

namespace {

struct PlaintextSize {
  uint64_t length;
  unsigned wire_endpoints;
};

PlaintextSize plaintext_size(const Packet& packet) {
  const PacketFacts& facts = packet_facts(packet);
  const EnvelopeOptions options = plaintext_options(packet, schema_reliable_header(facts.schema));
  const CompressedPayload body = compress_payload(packet.payload());
  const SenderAddress address = SenderAddress::of(sender_address_hash(packet.sender()));
  const EnvelopePlan plan =
      plan_envelope(packet, options, address, body.compressed(), facts.endpoint_set, facts.schema.endpoints_match);
  return {plan.header_size + body.bytes().size() + kCrcSize, plan.endpoint_set.count};
}

}  // namespace

uint64_t packed_len(const Packet& packet) { return plaintext_size(packet).length; }

Result<uint64_t> checked_packed_len(const Packet& packet) {
  const PlaintextSize size = plaintext_size(packet);
  if (size.wire_endpoints > kMaxEndpointCount) return TelemetryError::pack("too many wire endpoints");
  return size.length;
}

Result<uint64_t> checked_packed_capacity(const Packet& packet) {
  VORL_TRY_ASSIGN(const uint64_t length, checked_packed_len(packet));
  // A nonce of 0 takes no field; the flag that announces one sits in a byte
  // that is written either way.
  const uint64_t nonce_bytes = packet.nonce() != 0 ? uleb128_size(packet.nonce()) : 0;
  return length - nonce_bytes + uleb128_size(UINT16_MAX);
}

}  // namespace vorl
