/*
 * Recognises end-to-end acknowledgement packets and reads the id they acknowledge. An
 * acknowledgement is type 1 with an 8-byte payload holding that id in little-endian order. It is
 * addressed either by a destination list or by a sender name made of kE2eAckSenderPrefix followed
 * by a node name. Packed items are screened by type and reliable section before any unpacking.
 */
#include "reliable/end_to_end.h"

#include "config/builtin_schema.h"
#include "packet/node_key.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

std::optional<uint64_t> acknowledged_id(const Packet& packet) {
  if (!is_e2e_ack_packet(packet)) return std::nullopt;
  // The 8-byte payload size was checked just above, so the load stays in range.
  return load_le<uint64_t>(packet.payload().data());
}

}  // namespace

std::optional<uint64_t> e2e_ack_target(std::string_view sender) {
  // A sender that is the prefix alone, with nothing after it, names no target.
  if (!sender.starts_with(kE2eAckSenderPrefix) || sender.size() == kE2eAckSenderPrefix.size()) return std::nullopt;
  return node_key(sender.substr(kE2eAckSenderPrefix.size()));
}

bool is_e2e_ack_packet(const Packet& packet) {
  return packet.ty() == 1 && packet.data_size() == 8 &&
         (!packet.destinations().empty() || e2e_ack_target(packet.sender()).has_value());
}

std::optional<uint64_t> e2e_acknowledger(const Packet& packet) {
  const SharedArray<uint64_t>& destinations = packet.destinations();
  // The first destination takes precedence over any name encoded in the sender.
  if (!destinations.empty()) return destinations[0];
  return e2e_ack_target(packet.sender().view());
}

Result<std::optional<uint64_t>> parse_e2e_ack_payload(const RouterItem& item) {
  if (const Packet* packet = item.if_packet()) return acknowledged_id(*packet);
  // Only type 1 acknowledges, and a hop-by-hop control frame is not an
  // end-to-end acknowledgement: neither needs decoding.
  if (const Result<uint32_t> ty = item.data_type(); ty && *ty != kReliableAckType) return std::optional<uint64_t>();
  if (const Result<std::optional<ReliableHeader>> section = item.reliable_section();
      section && *section && (*section)->is_control()) {
    return std::optional<uint64_t>();
  }
  VORL_TRY_ASSIGN(const Packet packet, item.unpack());
  return acknowledged_id(packet);
}

bool is_hop_control_item(const RouterItem& item) {
  if (const Packet* packet = item.if_packet()) {
    return is_hop_control_header(packet->ty(), !packet->destinations().empty(), packet->sender().view());
  }
  const Result<const EnvelopeHeader*> header = item.packed_header();
  return header && is_hop_control_header((*header)->ty, !(*header)->destinations.empty(), (*header)->sender.view());
}

}  // namespace vorl
