#pragma once

#include <optional>

#include "config/result.h"
#include "config/schema_types.h"
#include "queue/node_item.h"

namespace vorl {

// Hop-by-hop control (types 1 to 3) that is not an end-to-end acknowledgement:
// it concerns one link only and never travels further.
bool is_hop_by_hop_control(const Packet& packet);

// The form of an item for a link that gives it no hop-by-hop number (`mode`
// is the item's type's): hop-by-hop control stays home (nothing), a
// sequenced frame of a reliable type goes unsequenced, everything else as
// it is. End-to-end acknowledgements travel like any packet.
Result<std::optional<RouterItem>> unsequenced_form(const RouterItem& item, ReliableMode mode);

}  // namespace vorl
