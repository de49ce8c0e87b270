/*
 * Implements the discovery wire primitives. Each reader pulls from a WireCursor and turns any
 * cursor failure into Unpack with the caller's field text. Each writer appends to a byte buffer
 * and fails with Pack when a length or count exceeds u32. Endpoint lists are checked against the
 * process schema registry as they are read, and every discovery packet is built with endpoint 201
 * alone and a fresh nonce.
 */
#include "discovery/discovery_wire.h"

#include <array>
#include <limits>

#include "base/utf8.h"
#include "config/builtin_schema.h"
#include "config/schema_registry.h"

namespace vorl {
namespace {

// Endpoint ids travel in the one-byte entries of the envelope's endpoint set.
constexpr uint32_t kMaxWireEndpointId = 255;

// A cursor read whose failure is reported under the field's own text.
template <typename T>
Result<T> labelled(Result<T> read, FixedText label) {
  // The cursor's own error is dropped so that the failure names the payload field, not the cursor.
  if (!read) return TelemetryError::unpack(label);
  return read;
}

}  // namespace

Result<uint8_t> read_discovery_u8(WireCursor& cursor, FixedText label) { return labelled(cursor.read_u8(), label); }
Result<uint32_t> read_discovery_u32(WireCursor& cursor, FixedText label) {
  return labelled(cursor.read_u32(), label);
}
Result<uint64_t> read_discovery_u64(WireCursor& cursor, FixedText label) {
  return labelled(cursor.read_u64(), label);
}

Result<std::string> read_discovery_string(WireCursor& cursor, FixedText label) {
  VORL_TRY_ASSIGN(const uint32_t length, read_discovery_u32(cursor, label));
  // take fails when the length exceeds the bytes left, so a peer's length never reads past the
  // payload.
  VORL_TRY_ASSIGN(const ByteView bytes, labelled(cursor.take(length), label));
  const std::string_view text = as_text(bytes);
  if (!is_valid_utf8(text)) return TelemetryError::unpack(label);
  return std::string(text);
}

Result<void> read_discovery_endpoint_ids(WireCursor& cursor, uint64_t count, std::vector<uint32_t>& out,
                                         SchemaGap* gap) {
  const SchemaRegistry& registry = schema_registry();
  for (uint64_t i = 0; i < count; ++i) {
    VORL_TRY_ASSIGN(const uint32_t id, read_discovery_u32(cursor, "bad discovery endpoint"));
    // The range check comes before the registry lookup, so an id above 255 fails without marking a
    // schema gap; only an id the registry lacks sets gap->found.
    if (id > kMaxWireEndpointId) return TelemetryError::unpack("bad discovery endpoint");
    if (!registry.endpoint_exists(id)) {
      if (gap) gap->found = true;
      return TelemetryError::unpack("bad discovery endpoint");
    }
    // 201 must still pass both checks before it is skipped.
    if (id != kDiscoveryEndpoint) out.push_back(id);
  }
  return {};
}

Result<std::vector<uint32_t>> read_discovery_endpoint_list(WireCursor& cursor, FixedText count_text, SchemaGap* gap) {
  // Each id takes 4 bytes, so a count above remaining / 4 fails before any reserve.
  VORL_TRY_ASSIGN(auto ids, read_list_count<uint32_t>(cursor, 4, count_text));
  VORL_TRY(read_discovery_endpoint_ids(cursor, ids.count, ids.list, gap));
  return std::move(ids.list);
}

Result<std::vector<std::string>> read_discovery_string_list(WireCursor& cursor, FixedText count_text,
                                                            FixedText label, EmptyStrings empty) {
  VORL_TRY_ASSIGN(auto strings, read_list_count<std::string>(cursor, 4, count_text));
  for (uint32_t i = 0; i < strings.count; ++i) {
    VORL_TRY_ASSIGN(std::string text, read_discovery_string(cursor, label));
    // A dropped empty string is still read, so the cursor stays aligned with the next field.
    if (!text.empty() || empty == EmptyStrings::Keep) strings.list.push_back(std::move(text));
  }
  return std::move(strings.list);
}

Result<void> expect_discovery_end(const WireCursor& cursor, FixedText text) {
  if (cursor.remaining() != 0) return TelemetryError::unpack(text);
  return {};
}

Result<void> expect_discovery_type(const Packet& packet, uint32_t ty) {
  if (packet.ty() != ty) return TelemetryError::invalid_type();
  return {};
}

Result<void> append_discovery_count(Bytes& out, uint64_t count, FixedText too_large) {
  // A count of 2^32, for example, fails with Pack instead of going out cast to 0.
  if (count > std::numeric_limits<uint32_t>::max()) return TelemetryError::pack(too_large);
  append_le(out, static_cast<uint32_t>(count));
  return {};
}

Result<void> append_discovery_string(Bytes& out, std::string_view text, FixedText too_long) {
  VORL_TRY(append_discovery_count(out, text.size(), too_long));
  out.insert(out.end(), text.begin(), text.end());
  return {};
}

Result<Packet> make_discovery_packet(uint32_t ty, std::string_view sender, uint64_t timestamp_ms, ByteView payload) {
  constexpr std::array<uint32_t, 1> kEndpoints = {kDiscoveryEndpoint};
  return Packet::create(ty, kEndpoints, sender, timestamp_ms, next_packet_nonce(), payload);
}

}  // namespace vorl
