/*
 * Keeps side ids equal to slot indexes by reusing the lowest empty slot and trimming only empty
 * slots at the end.
 */
#include "node/side_slots.h"

#include <algorithm>

namespace vorl {

std::vector<uint64_t> live_side_ids(const SideSlots& slots) {
  std::vector<uint64_t> ids;
  for (uint64_t id = 0; id < slots.size(); ++id) {
    if (slots[id]) ids.push_back(id);
  }
  return ids;
}

uint64_t occupy_free_slot(SideSlots& slots, Side side) {
  auto slot = std::ranges::find_if(slots, [](const std::optional<Side>& s) { return !s.has_value(); });
  // The index is taken before any push, so a full vector gives the new side the id equal to the
  // old size.
  const uint64_t id = static_cast<uint64_t>(slot - slots.begin());
  if (slot == slots.end()) {
    slots.push_back(std::move(side));
  } else {
    *slot = std::move(side);
  }
  return id;
}

void free_slot(SideSlots& slots, uint64_t id) {
  // An id out of range changes nothing here, but the trailing empty slots are still trimmed. For
  // example, [A, empty, C] with slot 2 freed becomes [A].
  if (id < slots.size()) slots[id].reset();
  while (!slots.empty() && !slots.back()) slots.pop_back();
}

}  // namespace vorl
