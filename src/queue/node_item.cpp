#include "queue/node_item.h"

#include <algorithm>
#include <functional>
#include <vector>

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

Result<uint32_t> RouterItem::data_type() const {
  if (const Packet* packet = if_packet()) return packet->ty();
  VORL_TRY_ASSIGN(const EnvelopeHeader header, unpack_header(packed().span()));
  return header.ty;
}

Result<SharedArray<uint32_t>> RouterItem::endpoints() const {
  if (const Packet* packet = if_packet()) {
    VORL_TRY(packet->validate());
    const auto& endpoints = packet->endpoints();
    if (std::ranges::adjacent_find(endpoints, std::greater_equal<>()) == endpoints.end()) return endpoints;
    std::vector<uint32_t> sorted(endpoints.begin(), endpoints.end());
    std::ranges::sort(sorted);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return SharedArray<uint32_t>(std::span<const uint32_t>(sorted));
  }
  VORL_TRY_ASSIGN(EnvelopeHeader header, unpack_header(packed().span()));
  return std::move(header.endpoints);
}

Result<SharedArray<uint64_t>> RouterItem::destinations() const {
  if (const Packet* packet = if_packet()) return packet->destinations();
  VORL_TRY_ASSIGN(EnvelopeHeader header, unpack_header(packed().span()));
  return std::move(header.destinations);
}

Result<uint64_t> RouterItem::packet_id() const {
  if (const Packet* packet = if_packet()) return packet->packet_id();
  return TelemetryError::unpack("missing packet id");
}

uint64_t RouterItem::item_id() const {
  if (const Packet* packet = if_packet()) return packet->packet_id();
  const ByteView bytes = packed().span();
  const Result<uint64_t> id = packed_packet_id(bytes);
  return id ? *id : raw_bytes_id(bytes);
}

}  // namespace vorl
