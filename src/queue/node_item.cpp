#include "queue/node_item.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/sorted_unique.h"
#include "wire_format/envelope_reader.h"

namespace vorl {

uint64_t raw_bytes_id(ByteView bytes) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint8_t b : bytes) {
    const uint64_t t = (h ^ b) * 0x9E3779B1ull;
    h = t ^ (t >> 27);
  }
  return h;
}

struct RouterItem::PackedFacts {
  EnvelopeHeader header;  // endpoints ascending, without repeats
  std::optional<ReliableHeader> reliable;
  std::optional<TelemetryError> reliable_error;  // the section is there but unreadable
  std::optional<uint64_t> id;
};

namespace {

SharedArray<uint32_t> ascending_unique(const SharedArray<uint32_t>& ids) {
  if (std::ranges::adjacent_find(ids, std::greater_equal<>()) == ids.end()) return ids;
  const std::vector<uint32_t> sorted = sorted_unique(ids.span());
  return SharedArray<uint32_t>(std::span<const uint32_t>(sorted));
}

}  // namespace

Result<const RouterItem::PackedFacts*> RouterItem::packed_facts() const {
  if (facts_) return facts_.get();
  const ByteView bytes = packed().span();
  PackedFacts facts;
  // One walk gives the header and the reliable section; only when the
  // section is unreadable is the header read again on its own.
  if (Result<RouteHeader> route = peek_checked_route_header(bytes)) {
    facts.reliable = route->reliable;
    facts.header = std::move(*route);
  } else {
    VORL_TRY_ASSIGN(facts.header, unpack_header(bytes));
    facts.reliable_error = std::move(route).error();
  }
  facts.header.endpoints = ascending_unique(facts.header.endpoints);
  if (const Result<uint64_t> id = packed_packet_id(bytes)) facts.id = *id;
  facts_ = std::make_shared<const PackedFacts>(std::move(facts));
  return facts_.get();
}

Result<const EnvelopeHeader*> RouterItem::packed_header() const {
  VORL_TRY_ASSIGN(const PackedFacts* facts, packed_facts());
  return &facts->header;
}

Result<std::optional<ReliableHeader>> RouterItem::reliable_section() const {
  VORL_TRY_ASSIGN(const PackedFacts* facts, packed_facts());
  if (facts->reliable_error) return *facts->reliable_error;
  return facts->reliable;
}

Result<uint32_t> RouterItem::data_type() const {
  if (const Packet* packet = if_packet()) return packet->ty();
  VORL_TRY_ASSIGN(const PackedFacts* facts, packed_facts());
  return facts->header.ty;
}

Result<SharedArray<uint32_t>> RouterItem::endpoints() const {
  if (const Packet* packet = if_packet()) {
    VORL_TRY(packet->validate());
    return ascending_unique(packet->endpoints());
  }
  VORL_TRY_ASSIGN(const PackedFacts* facts, packed_facts());
  return facts->header.endpoints;
}

Result<SharedArray<uint64_t>> RouterItem::destinations() const {
  if (const Packet* packet = if_packet()) return packet->destinations();
  VORL_TRY_ASSIGN(const PackedFacts* facts, packed_facts());
  return facts->header.destinations;
}

Result<uint64_t> RouterItem::packet_id() const {
  if (const Packet* packet = if_packet()) return packet->packet_id();
  return TelemetryError::unpack("missing packet id");
}

std::optional<uint64_t> RouterItem::readable_id() const {
  if (const Packet* packet = if_packet()) return packet->packet_id();
  if (const Result<const PackedFacts*> facts = packed_facts()) return (*facts)->id;
  const Result<uint64_t> id = packed_packet_id(packed().span());
  return id ? std::optional<uint64_t>(*id) : std::nullopt;
}

uint64_t RouterItem::item_id() const {
  if (const std::optional<uint64_t> id = readable_id()) return *id;
  return raw_bytes_id(packed().span());
}

}  // namespace vorl
