/*
 * Works out how an item looks on a link that numbers nothing hop by hop. A decoded packet is
 * judged by its type alone. A packed item is judged by its reliable header, which is rewritten to
 * carry the unsequenced flag and keep its sequence number.
 */
#include "reliable/unsequenced_form.h"

#include "config/builtin_schema.h"
#include "reliable/end_to_end.h"
#include "wire_format/envelope_reader.h"

namespace vorl {

bool is_hop_by_hop_control(const Packet& packet) {
  return packet.ty() >= kReliableAckType && packet.ty() <= kReliablePartialAckType && !is_e2e_ack_packet(packet);
}

Result<std::optional<RouterItem>> unsequenced_form(const RouterItem& item, ReliableMode mode) {
  if (const Packet* packet = item.if_packet()) {
    if (is_hop_by_hop_control(*packet)) return std::optional<RouterItem>();
    return std::optional<RouterItem>(item);
  }
  VORL_TRY_ASSIGN(const std::optional<ReliableHeader> section, item.reliable_section());
  // A frame with no reliable section, or whose type has no reliable mode, needs no rewrite.
  if (!section || mode == ReliableMode::None) return std::optional<RouterItem>(item);
  if (section->is_control()) return std::optional<RouterItem>();  // an acknowledgement frame of this link
  if (section->flags & ReliableHeader::kUnsequenced) return std::optional<RouterItem>(item);
  VORL_TRY_ASSIGN(const std::optional<SharedBytes> unsequenced,
                  rewrite_reliable_header(item.packed().span(), ReliableHeader::kUnsequenced, section->seq));
  // When the rewrite returns no bytes, the original item goes out unchanged.
  return std::optional<RouterItem>(unsequenced ? RouterItem(*unsequenced) : item);
}

}  // namespace vorl
