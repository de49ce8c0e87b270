#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/builtin_schema.h"
#include "config/result.h"
#include "packet/packet.h"
#include "queue/node_item.h"

namespace vorl {

// End-to-end acknowledgements are VORLNET_RELIABLE_ACK packets whose sender
// reads "E2EACK:" followed by the acknowledger's sender id and whose payload
// is the 8-byte id of the acknowledged packet.
inline constexpr std::string_view kE2eAckSenderPrefix = "E2EACK:";

// Whether a sender text is an end-to-end acknowledgement's: "E2EACK", alone
// (the prefix without its colon) or followed by the acknowledger's sender id.
inline bool is_e2e_ack_sender(std::string_view sender) {
  return sender.starts_with(kE2eAckSenderPrefix) ||
         sender == kE2eAckSenderPrefix.substr(0, kE2eAckSenderPrefix.size() - 1);
}

// Topology boards of these names never stand for a destination node.
inline bool is_never_destination(std::string_view sender) { return sender == "RELAY" || is_e2e_ack_sender(sender); }

// Hop-by-hop control (a link's acknowledgement or request), told from an
// end-to-end acknowledgement by its header: it is consumed where it arrives
// and answers only its link, so duplicate suppression need not remember it.
inline bool is_hop_control_header(uint32_t ty, bool has_destinations, std::string_view sender) {
  return ty >= kReliableAckType && ty <= kReliablePartialAckType && !has_destinations && !is_e2e_ack_sender(sender);
}

// The same test of a received item; an unreadable frame is not control.
bool is_hop_control_item(const RouterItem& item);

// The acknowledger's node key, from a sender text "E2EACK:<sender id>".
std::optional<uint64_t> e2e_ack_target(std::string_view sender);
// Type 1, an 8-byte payload, and destinations or an "E2EACK:" sender. The
// destination list names the acknowledger in every process; the sender text
// only where the acknowledger's "E2EACK:" name was packed.
bool is_e2e_ack_packet(const Packet& packet);
// The acknowledging node's key: the first destination, else the key from
// an "E2EACK:" sender.
std::optional<uint64_t> e2e_acknowledger(const Packet& packet);
// The acknowledged packet id when the item is an end-to-end acknowledgement.
// A packed hop-by-hop acknowledgement is recognised without being decoded.
Result<std::optional<uint64_t>> parse_e2e_ack_payload(const RouterItem& item);

}  // namespace vorl
