#pragma once

// Pieces of the send paths shared by the files that implement them.
#include <optional>
#include <span>
#include <utility>

#include "router/router.h"

namespace vorl {

// What a send needs of a side, copied so that the callback runs unlocked.
struct Router::SideCopy {
  // Written out: an implicit constructor would have the compiler zero the
  // framing settings' whole storage (over 500 bytes) on every send.
  SideCopy() {}

  SideTx tx;
  // Kept only for a side that frames its envelopes (templates or chunks):
  // the others hand each envelope over as it is.
  std::optional<SideTransportSettings> framing;
  bool reliable = false;

  // Assigned in place: an empty settings value made to be moved from costs
  // the zeroing of its whole storage.
  void copy_framing(const Side& side) {
    if (side.framing.frames_envelopes()) {
      framing = side.framing;
    } else {
      framing.reset();
    }
  }
};

// The sides of a send neither tracked end to end nor gated for time
// synchronisation, with the first one copied in the same hold.
struct Router::PlainRoute {
  PlainRoute() {}  // see SideCopy's
  SideList sides;
  SideCopy first;
  bool first_copied = false;
  // The selection's clock reading, which starts the first send. Kept here,
  // written long before the send reads it: an argument built just before
  // the call would be stored in parts and read back whole, which stalls.
  std::optional<uint64_t> now_ms;
};

// An item's endpoints and destinations, read in place; a packet is validated first.
struct ItemLists {
  std::span<const uint32_t> endpoints;
  std::span<const uint64_t> destinations;
};
inline Result<ItemLists> item_lists(const RouterItem& item) {
  if (const Packet* packet = item.if_packet()) {
    VORL_TRY(packet->validate());
    return ItemLists{packet->endpoints().span(), packet->destinations().span()};
  }
  VORL_TRY_ASSIGN(const EnvelopeHeader* header, item.packed_header());
  return ItemLists{header->endpoints.span(), header->destinations.span()};
}

}  // namespace vorl
