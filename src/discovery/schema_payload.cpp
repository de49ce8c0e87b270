/*
 * Writes and reads the SCHEMA discovery payload: a u32 version, a counted list of endpoint
 * records, then a counted list of data type records. Writing always uses version 3 from a registry
 * snapshot, leaves descriptions empty and skips types whose static element count exceeds u32.
 * Reading accepts versions 1 to 3, where version 2 adds descriptions and version 3 the e2e
 * encryption policy byte. It bounds every list count by the bytes left and rejects trailing bytes.
 */
#include "discovery/schema_payload.h"

#include <algorithm>
#include <limits>

#include "config/builtin_schema.h"
#include "discovery/discovery_wire.h"

namespace vorl {
namespace {

constexpr uint32_t kWrittenVersion = 3;
// Every version bounds its endpoint list by this (and its type list by 19
// bytes an entry), though a version-1 endpoint entry may be as short as 9
// bytes: what this library writes always passes.
constexpr uint64_t kMinEndpointEntryBytes = 13;
constexpr FixedText kStringTooLong = "discovery schema string too long";

Result<void> append_endpoint(Bytes& out, const EndpointRecord& endpoint) {
  append_le(out, endpoint.id);
  // Flags are one byte, 1 for link-local only; the reader treats any nonzero byte as set.
  append_le(out, static_cast<uint8_t>(endpoint.link_local_only ? 1 : 0));
  VORL_TRY(append_discovery_string(out, endpoint.name, kStringTooLong));
  // A zero u32 length is an empty discovery string, which a version 2+ reader takes as the
  // description.
  append_le(out, uint32_t{0});  // description
  return {};
}

Result<void> append_type(Bytes& out, const DataTypeRecord& type) {
  append_le(out, type.id);
  VORL_TRY(append_discovery_string(out, type.name, kStringTooLong));
  append_le(out, uint32_t{0});  // description
  append_le(out, static_cast<uint8_t>(type.shape.kind));
  // Types reach here only through the announceable filter in encode_schema_payload, so this count
  // fits.
  VORL_TRY(append_discovery_count(out, type.shape.static_count(), "discovery schema element count too large"));
  append_le(out, static_cast<uint8_t>(type.shape.element_kind));
  append_le(out, static_cast<uint8_t>(type.shape.message_class));
  append_le(out, static_cast<uint8_t>(type.reliable));
  append_le(out, type.priority);
  append_le(out, static_cast<uint8_t>(type.e2e_encryption));
  VORL_TRY(append_discovery_count(out, type.endpoints.size(), "discovery schema type endpoint count"));
  // Each endpoint id goes out as a raw u32 after its count, matching the reader's 4-byte entries.
  for (const uint32_t id : type.endpoints) append_le(out, id);
  return {};
}

// A static type whose element count a u32 cannot hold is left out of the
// payload: no peer could learn it as it is, and the rest of the schema still
// goes out. It stays usable here and on links whose peers know it already.
bool announceable(const DataTypeRecord& type) {
  // A static count of 2^32, for example, makes the type unannounceable, while 2^32 - 1 still goes
  // out.
  return type.shape.static_count() <= std::numeric_limits<uint32_t>::max();
}

// A byte that must not exceed `max`, under one text for both faults.
Result<uint8_t> read_enum_byte(WireCursor& cursor, uint8_t max, FixedText text) {
  VORL_TRY_ASSIGN(const uint8_t value, read_discovery_u8(cursor, text));
  // With max 2, a byte of 3 fails under the same text as a missing byte would.
  if (value > max) return TelemetryError::unpack(text);
  return value;
}

Result<EndpointRecord> read_endpoint(WireCursor& cursor, uint32_t version) {
  EndpointRecord endpoint;
  VORL_TRY_ASSIGN(endpoint.id, read_discovery_u32(cursor, "discovery schema endpoint id"));
  VORL_TRY_ASSIGN(const uint8_t flags, read_discovery_u8(cursor, "discovery schema endpoint flags"));
  endpoint.link_local_only = flags != 0;
  VORL_TRY_ASSIGN(const std::string name, read_discovery_string(cursor, "discovery schema endpoint name"));
  endpoint.name = SharedText(name);
  if (version >= 2) {
    VORL_TRY_ASSIGN(const std::string description,
                    read_discovery_string(cursor, "discovery schema endpoint description"));
    endpoint.description = SharedText(description);
  }
  return endpoint;
}

Result<DataTypeRecord> read_type(WireCursor& cursor, uint32_t version) {
  DataTypeRecord type;
  VORL_TRY_ASSIGN(type.id, read_discovery_u32(cursor, "discovery schema type id"));
  VORL_TRY_ASSIGN(const std::string name, read_discovery_string(cursor, "discovery schema type name"));
  type.name = SharedText(name);
  if (version >= 2) {
    VORL_TRY_ASSIGN(const std::string description, read_discovery_string(cursor, "discovery schema type description"));
    type.description = SharedText(description);
  }
  VORL_TRY_ASSIGN(const uint8_t kind, read_discovery_u8(cursor, "discovery schema element kind"));
  VORL_TRY_ASSIGN(const uint32_t count, read_discovery_u32(cursor, "discovery schema element count"));
  VORL_TRY_ASSIGN(const uint8_t element,
                  read_enum_byte(cursor, kMessageDataTypeCount - 1, "discovery schema data type"));
  VORL_TRY_ASSIGN(const uint8_t message_class, read_enum_byte(cursor, 2, "discovery schema class"));
  // The element kind is judged only once the bytes after it are known good.
  const auto element_kind = static_cast<MessageDataType>(element);
  const auto klass = static_cast<MessageClass>(message_class);
  if (kind == static_cast<uint8_t>(ShapeKind::Static)) {
    // The read count is used only for a static shape; a dynamic shape reads it and discards it.
    type.shape = PacketShape::static_of(element_kind, count, klass);
  } else if (kind == static_cast<uint8_t>(ShapeKind::Dynamic)) {
    type.shape = PacketShape::dynamic_of(element_kind, klass);
  } else {
    return TelemetryError::unpack("discovery schema element kind");
  }
  VORL_TRY_ASSIGN(const uint8_t reliable, read_enum_byte(cursor, 2, "discovery schema reliable"));
  type.reliable = static_cast<ReliableMode>(reliable);
  VORL_TRY_ASSIGN(type.priority, read_discovery_u8(cursor, "discovery schema priority"));
  // Versions 1 and 2 carry no policy byte, so e2e_encryption keeps the DataTypeRecord default.
  if (version >= 3) {
    VORL_TRY_ASSIGN(const uint8_t policy, read_enum_byte(cursor, 2, "discovery schema e2e cryptography"));
    type.e2e_encryption = static_cast<E2eEncryptionPolicy>(policy);
  }
  VORL_TRY_ASSIGN(auto endpoints, read_list_count<uint32_t>(cursor, 4, "discovery schema type endpoint count"));
  // read_list_count made sure count * 4 bytes remain, so none of these reads can fail and value()
  // is taken directly.
  for (uint32_t i = 0; i < endpoints.count; ++i) endpoints.list.push_back(cursor.read_u32().value());
  type.endpoints = SharedArray<uint32_t>(std::span<const uint32_t>(endpoints.list));
  return type;
}

}  // namespace

Result<Packet> build_schema_packet(std::string_view sender, uint64_t timestamp_ms) {
  // Encodes the registry's current endpoint snapshot, so the payload reflects the schema at send
  // time.
  return encode_schema_payload(sender, timestamp_ms, schema_registry().endpoint_snapshot());
}

Result<Packet> encode_schema_payload(std::string_view sender, uint64_t timestamp_ms, const SchemaSnapshot& snapshot) {
  Bytes payload;
  append_le(payload, kWrittenVersion);
  VORL_TRY(append_discovery_count(payload, snapshot.endpoints.size(), "discovery schema endpoint count"));
  for (const EndpointRecord& endpoint : snapshot.endpoints) VORL_TRY(append_endpoint(payload, endpoint));
  // The type count written must equal the records appended, so the same predicate filters both.
  const auto announced = std::ranges::count_if(snapshot.data_types, announceable);
  VORL_TRY(append_discovery_count(payload, static_cast<uint64_t>(announced), "discovery schema type count"));
  for (const DataTypeRecord& type : snapshot.data_types) {
    if (announceable(type)) VORL_TRY(append_type(payload, type));
  }
  return make_discovery_packet(kDiscoverySchemaType, sender, timestamp_ms, payload);
}

Result<SchemaPayload> decode_schema_payload(const Packet& packet) {
  VORL_TRY(expect_discovery_type(packet, kDiscoverySchemaType));
  WireCursor cursor(packet.payload());
  VORL_TRY_ASSIGN(const uint32_t version, read_discovery_u32(cursor, "discovery schema version"));
  // Version 0 and versions above 3 are refused before any list is read.
  if (version < 1 || version > 3) return TelemetryError::unpack("discovery schema version");

  SchemaPayload schema;
  VORL_TRY_ASSIGN(auto endpoints,
                  read_list_count<EndpointRecord>(cursor, kMinEndpointEntryBytes, "discovery schema endpoint count"));
  schema.endpoints = std::move(endpoints.list);
  for (uint32_t i = 0; i < endpoints.count; ++i) {
    VORL_TRY_ASSIGN(EndpointRecord endpoint, read_endpoint(cursor, version));
    schema.endpoints.push_back(std::move(endpoint));
  }

  VORL_TRY_ASSIGN(const uint32_t type_count, read_discovery_u32(cursor, "discovery schema type count"));
  // Types need at least 19 bytes each; a count that the bytes left cannot hold fails here.
  VORL_TRY_ASSIGN(schema.types, bounded_capacity_schema_types(cursor, type_count));
  for (uint32_t i = 0; i < type_count; ++i) {
    VORL_TRY_ASSIGN(DataTypeRecord type, read_type(cursor, version));
    schema.types.push_back(std::move(type));
  }
  // Any byte after the last type record fails the whole payload, so a miscounted list is not
  // accepted.
  VORL_TRY(expect_discovery_end(cursor, "discovery schema trailing bytes"));
  return schema;
}

}  // namespace vorl
