#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/shared_array.h"
#include "config/result.h"
#include "packet/packet.h"
#include "wire_format/envelope_format.h"
#include "wire_format/wire_cursor.h"

namespace vorl {

// The header fields of an envelope.
struct EnvelopeHeader {
  std::optional<PacketShape> shape;  // from the contract
  SharedArray<uint32_t> endpoints;
  SharedText sender;
  SharedArray<uint64_t> destinations;
  uint64_t timestamp_ms = 0;
  uint32_t ty = 0;
  uint32_t source_address = 0;
};

// The header with the reliable section, for routing and reliable bookkeeping.
struct RouteHeader : EnvelopeHeader {
  std::optional<ReliableHeader> reliable;
};

// Where an envelope's reliable section lies.
struct ReliableSectionSpan {
  size_t offset = 0;  // from the envelope's first byte
  size_t length = 0;
  ReliableHeader header;
};

struct WireContract {
  std::optional<PacketShape> shape;
  SharedArray<uint64_t> destinations;
  bool reliable = false;
};

// The full decode of an envelope (with its CRC-32 trailer) into a packet.
Result<Packet> unpack_packet(ByteView envelope);
// The same for an envelope whose trailer the caller has already verified.
Result<Packet> unpack_verified_packet(ByteView envelope);

// One read of a received envelope, the trailer checked once: the header as
// `peek_checked_route_header` gives it (or, when only its reliable section is
// unreadable, as `unpack_header` does, with the section's error), and the
// identity of the packet it carries, when it carries a readable one.
struct EnvelopeReading {
  // Provided, so that a reading made in place inside its Result is not first
  // cleared byte by byte: its members start as written below.
  EnvelopeReading() {}

  RouteHeader header;
  std::optional<TelemetryError> reliable_error;
  // The carried packet's duplicate key. Its packet id is finished from
  // `identity_prefix` only when asked (`reading_packet_id`): the id is
  // costly and few receptions need it. A payload not in clear is opened
  // once, and its id kept in `opened_packet_id`.
  std::optional<uint64_t> duplicate_key;
  IdentityMixer identity_prefix{0};
  std::optional<uint64_t> opened_packet_id;
  // Where a payload carried in clear starts (0: opened only by a full read).
  size_t payload_offset = 0;
  bool needs_full_read = false;
  // With `packet_ready`, the rest of the packet: `packet_from_reading` builds
  // it without a second decode while the registry stays at `registry_version`.
  bool packet_ready = false;
  uint16_t nonce = 0;
  uint64_t payload_length = 0;
  PacketShape type_shape;  // the registered shape, Dynamic Binary when unregistered
  uint64_t registry_version = 0;
  // What the registry said of the type when the header was read (version
  // `registry_version`): its priority and reliable mode, the defaults of an
  // unregistered type otherwise.
  uint8_t type_priority = 0;
  ReliableMode type_reliable = ReliableMode::None;
};
// The trailer's or the header's error when either is bad.
Result<EnvelopeReading> read_envelope(ByteView envelope);
// The packet id `packed_packet_id` gives for the envelope that `reading` was
// read from, when it gives one.
std::optional<uint64_t> reading_packet_id(const EnvelopeReading& reading, ByteView envelope);
// The packet `unpack_verified_packet` gives for the envelope that `reading`
// was read from, built from the reading; nothing when it cannot serve (a
// payload not in clear, an unknown sender name, a registry changed since).
std::optional<Result<Packet>> packet_from_reading(const EnvelopeReading& reading, ByteView envelope);

// The header fields only, the trailer verified; the payload is not read.
Result<EnvelopeHeader> unpack_header(ByteView envelope);
// The header of a body whose trailer the caller has verified and removed.
Result<RouteHeader> peek_route_header(ByteView body);
// Whether an envelope of at least 4 bytes ends in the CRC-32 of the rest.
bool envelope_trailer_matches(ByteView envelope);
// The header of a whole envelope: "short buffer" under 4 bytes, "crc32
// mismatch" when the trailer disagrees, else `peek_route_header`'s result.
Result<RouteHeader> peek_checked_route_header(ByteView envelope);
// Where the reliable section is, without verifying the trailer; nothing when
// the envelope has none.
Result<std::optional<ReliableSectionSpan>> peek_header_unchecked(ByteView envelope);
// The key id an envelope's payload is sealed under; nothing when it travels
// in clear. The trailer is not verified.
Result<std::optional<uint32_t>> sealed_key_id(ByteView envelope);
// Whether the envelope names what the process registry does not hold: a
// data type a wire may carry, or an endpoint of its bit set. The sender's
// schema would make it readable. False for bytes that are no envelope.
bool names_unregistered_schema(ByteView envelope);
// The fully checked envelope's packet id, equal to the `packet_id` of the
// packet `unpack_packet` builds when its sender name is known.
Result<uint64_t> packed_packet_id(ByteView envelope);
// The envelope with its reliable section replaced by {flags, seq, ack 0}, in
// the form that fits best, and a new CRC; nothing when it has no section.
Result<std::optional<SharedBytes>> rewrite_reliable_header(ByteView envelope, uint8_t flags, uint32_t seq);

// Section readers, at a cursor placed on their section.
Result<SharedArray<uint32_t>> read_endpoints(WireCursor& cursor, bool bit_set, bool type_registered, uint32_t ty,
                                             uint8_t expected_count);
Result<WireContract> read_wire_contract(WireCursor& cursor, bool present);
Result<ReliableHeader> read_reliable_fixed(WireCursor& cursor);
Result<ReliableHeader> read_reliable_compact(WireCursor& cursor);
Result<ReliableHeader> read_reliable_section(WireCursor& cursor, bool compact);
// Opens the end-to-end section that runs to the end of the cursor's bytes.
// `fields_before_reliable` are the envelope's bytes authenticated with it.
Result<SharedBytes> read_e2e_section(WireCursor& cursor, ByteView fields_before_reliable, uint64_t declared_length);

// A learned node: its name and the sender ids of the topology it reported.
struct LearnedNodeNames {
  SharedText name;
  std::span<const SharedText> board_senders;
};
// The first name, in the given (name-ordered) table, whose sender address is
// `address`: each node's own name first, then its boards' sender ids.
std::optional<SharedText> find_name_by_address(uint32_t address, std::span<const LearnedNodeNames> nodes);

}  // namespace vorl
