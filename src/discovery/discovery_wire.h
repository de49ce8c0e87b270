#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "config/result.h"
#include "config/schema_types.h"
#include "packet/packet.h"
#include "wire_format/wire_cursor.h"

// The pieces every discovery payload is made of: little-endian integers,
// discovery strings (a u32 byte length, then UTF-8 without a terminator) and
// lists (a u32 count, then the elements). Readers fail with Unpack and the
// caller's text for its field, so each field of a payload has one text.

namespace vorl {

// Fixed-width fields; Unpack(label) when the bytes left are too few.
Result<uint8_t> read_discovery_u8(WireCursor& cursor, FixedText label);
Result<uint32_t> read_discovery_u32(WireCursor& cursor, FixedText label);
Result<uint64_t> read_discovery_u64(WireCursor& cursor, FixedText label);

// A discovery string, owned. A missing length, a length past the end and
// bytes that are not UTF-8 all fail with Unpack(label). Empty is valid.
Result<std::string> read_discovery_string(WireCursor& cursor, FixedText label);

// An empty list able to hold `count` elements, reserved only when the bytes
// left after the count could hold that many at `min_wire_bytes` each: a count
// a peer writes never sizes an allocation beyond what the payload can fill.
template <typename T>
Result<std::vector<T>> bounded_capacity(const WireCursor& cursor, uint64_t count, uint64_t min_wire_bytes,
                                        FixedText text) {
  if (count > cursor.remaining() / min_wire_bytes) return TelemetryError::unpack(text);
  std::vector<T> list;
  try {
    list.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return TelemetryError::unpack(text);
  }
  return list;
}

inline Result<std::vector<uint32_t>> bounded_capacity_u32(const WireCursor& cursor, uint64_t count, FixedText text) {
  return bounded_capacity<uint32_t>(cursor, count, 4, text);
}
inline Result<std::vector<std::string>> bounded_capacity_strings(const WireCursor& cursor, uint64_t count,
                                                                 FixedText text) {
  return bounded_capacity<std::string>(cursor, count, 4, text);
}
inline Result<std::vector<uint32_t>> bounded_capacity_network_variables(const WireCursor& cursor, uint64_t count) {
  return bounded_capacity<uint32_t>(cursor, count, 4, "discovery address network variable count");
}
inline Result<std::vector<DataTypeRecord>> bounded_capacity_schema_types(const WireCursor& cursor, uint64_t count) {
  return bounded_capacity<DataTypeRecord>(cursor, count, 19, "discovery schema type count");
}

// A list's u32 count and an empty list reserved for it (see bounded_capacity):
// Unpack(text) when the count is missing or more than the bytes left can hold.
template <typename T>
struct CountedList {
  uint32_t count = 0;
  std::vector<T> list;
};
template <typename T>
Result<CountedList<T>> read_list_count(WireCursor& cursor, uint64_t min_wire_bytes, FixedText text) {
  VORL_TRY_ASSIGN(const uint32_t count, read_discovery_u32(cursor, text));
  VORL_TRY_ASSIGN(std::vector<T> list, bounded_capacity<T>(cursor, count, min_wire_bytes, text));
  return CountedList<T>{count, std::move(list)};
}

// A counted list of discovery strings, each read with `label`; empty strings
// are kept or dropped as the caller's field wants.
enum class EmptyStrings : uint8_t { Keep, Drop };
Result<std::vector<std::string>> read_discovery_string_list(WireCursor& cursor, FixedText count_text,
                                                            FixedText label, EmptyStrings empty);

// Set by a reader that refused a payload because it names an endpoint or a
// data type the process registry lacks: the sender's schema would make it
// readable.
struct SchemaGap {
  bool found = false;
};

// Reads `count` endpoint ids, refusing the whole list with "bad discovery
// endpoint" for an id above 255 or one the process registry does not hold
// (noted in `gap`); 201 (discovery itself) is skipped. The ids are appended
// in wire order.
Result<void> read_discovery_endpoint_ids(WireCursor& cursor, uint64_t count, std::vector<uint32_t>& out,
                                         SchemaGap* gap = nullptr);
// The same as a counted list; Unpack(count_text) for its count.
Result<std::vector<uint32_t>> read_discovery_endpoint_list(WireCursor& cursor, FixedText count_text,
                                                           SchemaGap* gap = nullptr);

// Unpack(text) unless the cursor is at the end of the payload.
Result<void> expect_discovery_end(const WireCursor& cursor, FixedText text);
// InvalidType unless the packet has the data type `ty`.
Result<void> expect_discovery_type(const Packet& packet, uint32_t ty);

// Writers. Lengths and counts travel as u32: a larger one fails the write
// with Pack(text) rather than go out as a different value.
Result<void> append_discovery_count(Bytes& out, uint64_t count, FixedText too_large);
Result<void> append_discovery_string(Bytes& out, std::string_view text, FixedText too_long);
// The shape of every discovery packet: endpoint 201 alone, the caller's
// sender and timestamp, a fresh nonce, no shape override, no destinations.
Result<Packet> make_discovery_packet(uint32_t ty, std::string_view sender, uint64_t timestamp_ms, ByteView payload);

}  // namespace vorl
