#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/result.h"
#include "discovery/discovery_wire.h"
#include "discovery/link_capabilities.h"
#include "discovery/topology_board.h"
#include "packet/packet.h"
#include "wire_format/wire_cursor.h"

// Builders and readers of the discovery payloads of fixed layout: ANNOUNCE (7),
// TIMESYNC_SOURCES (8), TOPOLOGY (9), MANAGED_VARIABLE_REQUEST (13), LEAVE
// (15) and LINK_CAPABILITIES (16). They hold no state. Readers return the
// whole record or one error: InvalidType for a packet of another data type,
// else Unpack naming the first field at fault. Lists they return are sorted
// and free of repeats. Endpoint ids are checked against the process registry.

namespace vorl {

// A TOPOLOGY payload. Full: every board the sender reaches through the side.
// Delta: the boards new or changed since the last TOPOLOGY on that side, and
// the sender ids of boards that are gone.
struct TopologyPayload {
  enum class Form : uint8_t { Full, Delta };
  Form form = Form::Full;
  std::vector<TopologyBoard> boards;
  std::vector<std::string> removed;  // Delta only
  friend bool operator==(const TopologyPayload&, const TopologyPayload&) = default;
};

// Payload: the ids as u32 values in the order given, no count (callers pass
// sorted, unique lists).
Result<Packet> build_announce_packet(std::string_view sender, uint64_t timestamp_ms,
                                     std::span<const uint32_t> endpoint_ids);
// Payload: u32 count, then each name as a discovery string, in the order given.
Result<Packet> build_timesync_sources_packet(std::string_view sender, uint64_t timestamp_ms,
                                             std::span<const std::string> sources);
// Full form from a normalised copy of `boards`; Pack for a string a u32
// length cannot describe. An empty list gives the four bytes of a zero
// count, which readers take for the start of a delta.
Result<Packet> build_topology_packet(std::string_view sender, uint64_t timestamp_ms,
                                     const std::vector<TopologyBoard>& boards);
// Delta form: u32 0, the full form of `changed`, then the removed ids as a
// list of discovery strings in the order given.
Result<Packet> build_topology_delta_packet(std::string_view sender, uint64_t timestamp_ms,
                                           const std::vector<TopologyBoard>& changed,
                                           std::span<const std::string> removed);
Result<Packet> build_managed_variable_request_packet(std::string_view sender, uint64_t timestamp_ms,
                                                     uint32_t data_type);
Result<Packet> build_leave_packet(std::string_view sender, uint64_t timestamp_ms);
// A TOPOLOGY_REQUEST (11) or SCHEMA_REQUEST (12): no payload.
Result<Packet> build_discovery_request_packet(uint32_t ty, std::string_view sender, uint64_t timestamp_ms);
Result<Packet> build_link_capabilities_packet(std::string_view sender, uint64_t timestamp_ms,
                                              const LinkCapabilities& link);

// The readers that check ids against the registry note in `gap` a refusal
// for an id it lacks.
// Endpoint ids without 201, ascending and unique; 200 and 202 are kept.
Result<std::vector<uint32_t>> decode_announce_payload(const Packet& packet, SchemaGap* gap = nullptr);
// Non-empty source names in byte order, unique.
Result<std::vector<std::string>> decode_timesync_sources_payload(const Packet& packet);
// Boards normalised (see normalize_boards); removed ids in byte order, unique.
Result<TopologyPayload> decode_topology_payload(const Packet& packet, SchemaGap* gap = nullptr);
// A registered data type id of at most 4095.
Result<uint32_t> decode_managed_variable_request(const Packet& packet);
// The six fields as they stand: only the length is checked.
Result<LinkCapabilities> decode_link_capabilities(const Packet& packet);

// The texts under which a link-capabilities record read at a cursor fails,
// one per field.
struct LinkCapabilityTexts {
  FixedText version;
  FixedText flags;
  FixedText profile;
  FixedText max_frame_bytes;
  FixedText compact_header_target_bytes;
  FixedText max_side_transport_templates;
};
Result<LinkCapabilities> read_link_capabilities(WireCursor& cursor, const LinkCapabilityTexts& texts);

// Reads `count` boards in wire form at the cursor, as read from a TOPOLOGY
// payload; nothing is kept on a failure. Not normalised.
Result<std::vector<TopologyBoard>> decode_topology_boards(WireCursor& cursor, uint64_t count, SchemaGap* gap = nullptr);

}  // namespace vorl
