#pragma once

#include <optional>
#include <span>

#include "packet/packet.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {

// The packet a host's view stands for, with a fresh nonce; nothing when the
// view does not convert (unregistered type or endpoint, a null pointer with
// a count, a sender that is not UTF-8, `data_size` other than `payload_len`,
// a payload the type's shape refuses). No detail: the caller answers every
// reason with one code.
std::optional<Packet> packet_from_view(const PacketView& view);

// A view borrowing `packet` (its sender, endpoints and payload) for as long
// as the packet lives unchanged.
PacketView view_of_packet(const Packet& packet);

}  // namespace vorl::capi
