#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "node/side.h"

namespace vorl {

// A node's side slots: a side's id is its index; a removed side leaves an
// empty slot, and empty slots at the end are dropped so the ids of the other
// sides never change.
using SideSlots = std::vector<std::optional<Side>>;

// A side in use, or null. Inline: every send and route check asks it.
inline const Side* live_side(const SideSlots& slots, uint64_t id) {
  return id < slots.size() && slots[id] ? &*slots[id] : nullptr;
}
inline Side* live_side(SideSlots& slots, uint64_t id) { return id < slots.size() && slots[id] ? &*slots[id] : nullptr; }
std::vector<uint64_t> live_side_ids(const SideSlots& slots);
// Puts the side into the lowest empty slot, else a new one at the end; its id.
uint64_t occupy_free_slot(SideSlots& slots, Side side);
// Empties a slot in use and drops the empty slots at the end.
void free_slot(SideSlots& slots, uint64_t id);

}  // namespace vorl
