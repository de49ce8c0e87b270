#include "reliable/end_to_end.h"

#include "packet/node_key.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

std::optional<uint64_t> acknowledged_id(const Packet& packet) {
  if (!is_e2e_ack_packet(packet)) return std::nullopt;
  return load_le<uint64_t>(packet.payload().data());
}

// A packed frame whose reliable section marks it as a hop-by-hop control frame.
bool is_packed_control_frame(ByteView frame) {
  const Result<RouteHeader> header = peek_checked_route_header(frame);
  return header && header->reliable && header->reliable->is_control();
}

}  // namespace

std::optional<uint64_t> e2e_ack_target(std::string_view sender) {
  if (!sender.starts_with(kE2eAckSenderPrefix) || sender.size() == kE2eAckSenderPrefix.size()) return std::nullopt;
  return node_key(sender.substr(kE2eAckSenderPrefix.size()));
}

bool is_e2e_ack_packet(const Packet& packet) {
  return packet.ty() == 1 && packet.data_size() == 8 &&
         (!packet.destinations().empty() || e2e_ack_target(packet.sender()).has_value());
}

Result<std::optional<uint64_t>> parse_e2e_ack_payload(const RouterItem& item) {
  if (const Packet* packet = item.if_packet()) return acknowledged_id(*packet);
  if (is_packed_control_frame(item.packed().span())) return std::optional<uint64_t>();
  VORL_TRY_ASSIGN(const Packet packet, unpack_packet(item.packed().span()));
  return acknowledged_id(packet);
}

}  // namespace vorl
