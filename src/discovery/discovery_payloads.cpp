/*
 * Builds and reads the discovery payloads other than ADDRESS: ANNOUNCE, TIMESYNC_SOURCES, TOPOLOGY
 * in full and delta form, managed-variable requests, empty LEAVE and request packets, and link
 * capabilities. Builders append little-endian fields to a local Bytes and hand it to
 * make_discovery_packet, so any encoding error means no packet. Decoders first check the data
 * type, read through a WireCursor, refuse trailing bytes or a wrong width, and sort, deduplicate
 * or normalise the lists they return. read_link_capabilities is shared with the ADDRESS decoder,
 * which passes its own error texts.
 */
#include "discovery/discovery_payloads.h"

#include "base/sorted_unique.h"
#include "base/utf8.h"
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "discovery/discovery_wire.h"

namespace vorl {
namespace {

// The smallest board: an empty sender id and three zero counts.
constexpr uint64_t kMinBoardBytes = 16;
// A managed variable is a data type the network-variable tables can hold:
// an id below 4096.
constexpr uint32_t kMaxManagedVariableType = 4095;

// Writes a count, then each string in the given order without sorting; an over-long count or
// string returns at once.
Result<void> append_string_list(Bytes& out, std::span<const std::string> strings, FixedText count_too_large,
                                FixedText string_too_long) {
  VORL_TRY(append_discovery_count(out, strings.size(), count_too_large));
  for (const std::string& text : strings) VORL_TRY(append_discovery_string(out, text, string_too_long));
  return {};
}

// The full form: a normalised copy of the boards, counted.
Result<void> append_topology_boards(Bytes& out, std::vector<TopologyBoard> boards) {
  // Normalises the copy taken by value, so the caller's boards keep their order.
  normalize_boards(boards);
  VORL_TRY(append_discovery_count(out, boards.size(), "discovery topology board count"));
  for (const TopologyBoard& board : boards) {
    VORL_TRY(append_discovery_string(out, board.sender_id, "discovery topology sender id too long"));
    VORL_TRY(append_discovery_count(out, board.endpoints.size(), "discovery topology endpoint count"));
    for (const uint32_t id : board.endpoints) append_le(out, id);
    VORL_TRY(append_string_list(out, board.timesync_sources, "discovery topology timesync source count",
                                "discovery topology source id too long"));
    VORL_TRY(append_string_list(out, board.connections, "discovery topology connection count",
                                "discovery topology connection id too long"));
  }
  return {};
}

// Reads the fields in the order append_topology_boards writes them; an unregistered endpoint marks
// the gap, and empty source and connection names are dropped.
Result<TopologyBoard> decode_topology_board(WireCursor& cursor, SchemaGap* gap) {
  TopologyBoard board;
  VORL_TRY_ASSIGN(board.sender_id, read_discovery_string(cursor, "discovery topology sender id"));
  VORL_TRY_ASSIGN(board.endpoints, read_discovery_endpoint_list(cursor, "discovery topology endpoint count", gap));
  VORL_TRY_ASSIGN(board.timesync_sources,
                  read_discovery_string_list(cursor, "discovery topology timesync source count",
                                             "discovery topology timesync source", EmptyStrings::Drop));
  VORL_TRY_ASSIGN(board.connections, read_discovery_string_list(cursor, "discovery topology connection count",
                                                                "discovery topology connection", EmptyStrings::Drop));
  return board;
}

}  // namespace

// ANNOUNCE has no count: the payload is the raw u32 ids, and the decoder derives the count from
// the width. The ids go out as given; the decoder sorts and deduplicates them.
Result<Packet> build_announce_packet(std::string_view sender, uint64_t timestamp_ms,
                                     std::span<const uint32_t> endpoint_ids) {
  Bytes payload;
  payload.reserve(endpoint_ids.size() * 4);
  for (const uint32_t id : endpoint_ids) append_le(payload, id);
  return make_discovery_packet(kDiscoveryAnnounceType, sender, timestamp_ms, payload);
}

Result<Packet> build_timesync_sources_packet(std::string_view sender, uint64_t timestamp_ms,
                                             std::span<const std::string> sources) {
  Bytes payload;
  VORL_TRY(append_string_list(payload, sources, "discovery timesync source count",
                              "discovery timesync source too long"));
  return make_discovery_packet(kDiscoveryTimesyncSourcesType, sender, timestamp_ms, payload);
}

Result<Packet> build_topology_packet(std::string_view sender, uint64_t timestamp_ms,
                                     const std::vector<TopologyBoard>& boards) {
  Bytes payload;
  VORL_TRY(append_topology_boards(payload, boards));
  return make_discovery_packet(kDiscoveryTopologyType, sender, timestamp_ms, payload);
}

// A delta starts with a zero u32 where a full payload has its board count, then the changed boards
// with their own count, then the removed sender ids. Two changed boards and one removal give 0, 2,
// two boards, 1, one string.
Result<Packet> build_topology_delta_packet(std::string_view sender, uint64_t timestamp_ms,
                                           const std::vector<TopologyBoard>& changed,
                                           std::span<const std::string> removed) {
  Bytes payload;
  append_le(payload, uint32_t{0});
  VORL_TRY(append_topology_boards(payload, changed));
  VORL_TRY(append_string_list(payload, removed, "discovery topology removal count",
                              "discovery schema string too long"));
  return make_discovery_packet(kDiscoveryTopologyType, sender, timestamp_ms, payload);
}

// The data type is written unchecked; decode_managed_variable_request enforces its range and
// registration.
Result<Packet> build_managed_variable_request_packet(std::string_view sender, uint64_t timestamp_ms,
                                                     uint32_t data_type) {
  Bytes payload;
  append_le(payload, data_type);
  return make_discovery_packet(kManagedVariableRequestType, sender, timestamp_ms, payload);
}

Result<Packet> build_leave_packet(std::string_view sender, uint64_t timestamp_ms) {
  return make_discovery_packet(kDiscoveryLeaveType, sender, timestamp_ms, {});
}

Result<Packet> build_discovery_request_packet(uint32_t ty, std::string_view sender, uint64_t timestamp_ms) {
  return make_discovery_packet(ty, sender, timestamp_ms, {});
}

Result<Packet> build_link_capabilities_packet(std::string_view sender, uint64_t timestamp_ms,
                                              const LinkCapabilities& link) {
  Bytes payload;
  append_link_capabilities(payload, link);
  return make_discovery_packet(kDiscoveryLinkCapabilitiesType, sender, timestamp_ms, payload);
}

Result<std::vector<uint32_t>> decode_announce_payload(const Packet& packet, SchemaGap* gap) {
  VORL_TRY(expect_discovery_type(packet, kDiscoveryAnnounceType));
  const ByteView payload = packet.payload();
  // Each id is four bytes, so 12 bytes give 3 ids and 10 bytes are refused before any id is read.
  if (payload.size() % 4 != 0) return TelemetryError::unpack("discovery payload width");
  std::vector<uint32_t> ids;
  ids.reserve(payload.size() / 4);
  WireCursor cursor(payload);
  VORL_TRY(read_discovery_endpoint_ids(cursor, payload.size() / 4, ids, gap));
  sort_unique(ids);
  return ids;
}

Result<std::vector<std::string>> decode_timesync_sources_payload(const Packet& packet) {
  VORL_TRY(expect_discovery_type(packet, kDiscoveryTimesyncSourcesType));
  WireCursor cursor(packet.payload());
  VORL_TRY_ASSIGN(auto sources, read_list_count<std::string>(cursor, 4, "discovery timesync source count"));
  // Each fault of a name has its own text here, unlike the other string lists.
  for (uint32_t i = 0; i < sources.count; ++i) {
    VORL_TRY_ASSIGN(const uint32_t length, read_discovery_u32(cursor, "discovery timesync source len"));
    // The length is checked against the bytes left before take, so the value() below cannot fail.
    if (cursor.remaining() < length) return TelemetryError::unpack("discovery timesync source bytes");
    const std::string_view name = as_text(cursor.take(length).value());
    if (!is_valid_utf8(name)) return TelemetryError::unpack("discovery timesync source utf8");
    // Empty names pass the UTF-8 check and are then skipped, not refused.
    if (!name.empty()) sources.list.emplace_back(name);
  }
  VORL_TRY(expect_discovery_end(cursor, "discovery timesync trailing bytes"));
  sort_dedup_strings(sources.list);
  return std::move(sources.list);
}

Result<std::vector<TopologyBoard>> decode_topology_boards(WireCursor& cursor, uint64_t count, SchemaGap* gap) {
  // The reservation is bounded at kMinBoardBytes per board against the cursor, so a huge count in
  // a short payload cannot force a large allocation.
  VORL_TRY_ASSIGN(auto boards,
                  bounded_capacity<TopologyBoard>(cursor, count, kMinBoardBytes, "discovery topology board count"));
  for (uint64_t i = 0; i < count; ++i) {
    VORL_TRY_ASSIGN(TopologyBoard board, decode_topology_board(cursor, gap));
    boards.push_back(std::move(board));
  }
  return boards;
}

Result<TopologyPayload> decode_topology_payload(const Packet& packet, SchemaGap* gap) {
  VORL_TRY(expect_discovery_type(packet, kDiscoveryTopologyType));
  WireCursor cursor(packet.payload());
  VORL_TRY_ASSIGN(const uint32_t first, read_discovery_u32(cursor, "discovery topology board count"));
  TopologyPayload topology;
  // A non-zero first word is the board count of a full payload; zero marks a delta, whose own
  // counts follow.
  if (first != 0) {
    topology.form = TopologyPayload::Form::Full;
    VORL_TRY_ASSIGN(topology.boards, decode_topology_boards(cursor, first, gap));
  } else {
    topology.form = TopologyPayload::Form::Delta;
    VORL_TRY_ASSIGN(const uint32_t changed, read_discovery_u32(cursor, "discovery topology delta count"));
    VORL_TRY_ASSIGN(topology.boards, decode_topology_boards(cursor, changed, gap));
    // Unlike the board lists, removed sender ids keep empty strings, then are sorted and
    // deduplicated.
    VORL_TRY_ASSIGN(topology.removed,
                    read_discovery_string_list(cursor, "discovery topology removal count",
                                               "discovery topology removed sender id", EmptyStrings::Keep));
    sort_dedup_strings(topology.removed);
  }
  VORL_TRY(expect_discovery_end(cursor, "discovery topology trailing bytes"));
  // Both forms are normalised after reading, as the builders normalise before writing.
  normalize_boards(topology.boards);
  return topology;
}

Result<uint32_t> decode_managed_variable_request(const Packet& packet) {
  VORL_TRY(expect_discovery_type(packet, kManagedVariableRequestType));
  const ByteView payload = packet.payload();
  if (payload.size() != 4) return TelemetryError::unpack("managed variable request width");
  const uint32_t id = load_le<uint32_t>(payload.data());
  // The id must both fit the network-variable tables and be registered, so 4096 is refused even
  // when registered.
  if (id > kMaxManagedVariableType || !schema_registry().data_type_exists(id)) {
    return TelemetryError::unpack("bad managed variable data type");
  }
  return id;
}

// Reads the fields in wire order with widths 1, 4, 1, 4, 4 and 4, 18 bytes in all; each failed
// read names its own field through texts.
Result<LinkCapabilities> read_link_capabilities(WireCursor& cursor, const LinkCapabilityTexts& texts) {
  LinkCapabilities link;
  VORL_TRY_ASSIGN(link.version, read_discovery_u8(cursor, texts.version));
  VORL_TRY_ASSIGN(link.flags, read_discovery_u32(cursor, texts.flags));
  VORL_TRY_ASSIGN(link.profile, read_discovery_u8(cursor, texts.profile));
  VORL_TRY_ASSIGN(link.max_frame_bytes, read_discovery_u32(cursor, texts.max_frame_bytes));
  VORL_TRY_ASSIGN(link.compact_header_target_bytes, read_discovery_u32(cursor, texts.compact_header_target_bytes));
  VORL_TRY_ASSIGN(link.max_side_transport_templates, read_discovery_u32(cursor, texts.max_side_transport_templates));
  return link;
}

Result<LinkCapabilities> decode_link_capabilities(const Packet& packet) {
  VORL_TRY(expect_discovery_type(packet, kDiscoveryLinkCapabilitiesType));
  const ByteView payload = packet.payload();
  constexpr FixedText kWidth = "discovery link capabilities width";
  // The exact width is checked first, so the field reads cannot run short and every text can be
  // the width message.
  if (payload.size() != kLinkCapabilitiesBytes) return TelemetryError::unpack(kWidth);
  WireCursor cursor(payload);
  return read_link_capabilities(cursor, {kWidth, kWidth, kWidth, kWidth, kWidth, kWidth});
}

}  // namespace vorl
