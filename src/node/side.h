#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "base/bytes.h"
#include "base/shared_array.h"
#include "config/result.h"
#include "packet/packet.h"
#include "side_transport/side_transport_settings.h"

namespace vorl {

// How a side's link takes what the router sends: the frames of packed
// envelopes, the same with the item's queue priority, or the packet itself.
enum class SideTxKind : uint8_t { Packed = 0, PackedWithPriority = 1, Packet = 2 };

using PackedSideTx = std::function<Result<void>(const SharedBytes& frame)>;
using PrioritizedPackedSideTx = std::function<Result<void>(const SharedBytes& frame, uint8_t priority)>;
using PacketSideTx = std::function<Result<void>(const Packet& packet)>;

// A side's transmit callback; the side owns one reference, and a send takes
// another so that the callback runs without the router's lock.
using SideTx = std::variant<std::shared_ptr<const PackedSideTx>, std::shared_ptr<const PrioritizedPackedSideTx>,
                            std::shared_ptr<const PacketSideTx>>;

inline SideTxKind side_tx_kind(const SideTx& tx) { return static_cast<SideTxKind>(tx.index()); }

// How a packed side frames its link: plain, small packets, or a profile.
struct AddSideOptions {
  enum class Kind : uint8_t { Plain = 0, SmallPackets = 1, Profile = 2 };
  Kind kind = Kind::Plain;
  SideTransportProfile profile = SideTransportProfile::Canonical;
  uint64_t max_frame_bytes = 0;
  uint64_t compact_header_target_bytes = 0;
  uint64_t max_side_transport_templates = kDefaultSideTemplates;

  SideTransportSettings settings() const;
};

// One link slot of a router.
struct Side {
  SideTx tx;
  SideTransportSettings framing;
  bool reliable_enabled = false;
  bool link_local_enabled = false;  // never set on a router
  bool ingress_enabled = true;
  bool egress_enabled = true;
  SharedText name;

  SideTxKind kind() const { return side_tx_kind(tx); }
};

}  // namespace vorl
