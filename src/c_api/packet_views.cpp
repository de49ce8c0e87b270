/*
 * Converts between the host's PacketView records and core Packet values in both directions.
 * packet_from_view checks each borrowed pointer and count, the sender's encoding and the size
 * agreement before make_host_packet builds the packet. view_of_packet goes the other way: it
 * copies no bytes and only points into the packet's own storage.
 */
#include "c_api/packet_views.h"

#include "base/utf8.h"
#include "c_api/c_io.h"
#include "packet/host_packet.h"

namespace vorl::capi {

std::optional<Packet> packet_from_view(const PacketView& view) {
  const std::optional<std::span<const uint32_t>> endpoints = input_array(view.endpoints, view.num_endpoints);
  if (!endpoints) return std::nullopt;
  // A null sender stands for an empty one whatever its length.
  const std::string_view sender =
      view.sender == nullptr ? std::string_view() : std::string_view(view.sender, view.sender_len);
  if (!is_valid_utf8(sender)) return std::nullopt;
  // data_size and payload_len must agree exactly; a view claiming 8 bytes of data over a 4-byte
  // payload is refused.
  if (view.payload_len != view.data_size) return std::nullopt;
  const std::optional<ByteView> payload = input_bytes(view.payload, view.payload_len);
  if (!payload) return std::nullopt;
  Result<Packet> packet = make_host_packet(view.ty, *endpoints, sender, view.timestamp_ms, *payload);
  if (!packet) return std::nullopt;
  return std::move(packet).value();
}

PacketView view_of_packet(const Packet& packet) {
  // An empty payload is reported as a null pointer with length 0, whatever pointer the packet
  // holds.
  const ByteView payload = packet.payload();
  return PacketView{.ty = packet.ty(),
                    .data_size = packet.data_size(),
                    .sender = packet.sender().view().data(),
                    .sender_len = packet.sender().size(),
                    .endpoints = packet.endpoints().data(),
                    .num_endpoints = packet.endpoints().size(),
                    .timestamp_ms = packet.timestamp_ms(),
                    .payload = payload.empty() ? nullptr : payload.data(),
                    .payload_len = payload.size()};
}

}  // namespace vorl::capi
