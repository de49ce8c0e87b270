#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "queue/bounded_deque.h"

namespace vorl {

// Takes the next entry of a node's TX queue: the front one, except that after
// eight front pops while a lower priority waited, the oldest entry of the
// lowest priority, so that low priorities are never starved. `starvation`
// counts those front pops. An entry that `blocked` holds back is not taken
// (nothing is popped). `take(item)` is shown the entry's item in its slot and
// moves out what it keeps before the slot goes: a caller that needs a part of
// a large entry moves that part alone. Whether an entry was taken.
template <typename T, typename Blocked, typename Take>
bool take_guarding_starvation(BoundedDeque<T>& queue, uint8_t& starvation, Blocked&& blocked, Take&& take) {
  if (queue.empty()) return false;
  // The queue is sorted by descending priority: the lowest waits at the back.
  const uint8_t front = queue.highest_priority();
  const uint8_t lowest = queue.lowest_priority();
  if (lowest < front && starvation >= 8) {
    starvation = 0;
    return queue.take_oldest_unless(lowest, blocked, take);
  }
  if (!queue.take_oldest_unless(front, blocked, take)) return false;
  starvation = lowest < front ? static_cast<uint8_t>(std::min(starvation + 1, 255)) : 0;
  return true;
}

// The item that `take_with(take)` shows its `take`, moved out whole into one
// optional that every path fills, so that the item is built where the
// caller keeps it; nothing when none was taken.
template <typename T, typename TakeWith>
std::optional<T> moved_out(TakeWith&& take_with) {
  std::optional<T> taken;
  take_with([&](T& item) { taken.emplace(std::move(item)); });
  return taken;
}

// `take_guarding_starvation` with the entry's item moved out whole.
template <typename T, typename Blocked>
std::optional<T> pop_guarding_starvation(BoundedDeque<T>& queue, uint8_t& starvation, Blocked&& blocked) {
  return moved_out<T>([&](auto&& take) { take_guarding_starvation(queue, starvation, blocked, take); });
}

// `take_guarding_starvation`, except that when the entry due is held back,
// the first entry in queue order that is not held back goes instead.
template <typename T, typename Blocked, typename Take>
bool take_next_ready(BoundedDeque<T>& queue, uint8_t& starvation, Blocked&& blocked, Take&& take) {
  if (take_guarding_starvation(queue, starvation, blocked, take)) return true;
  if (queue.empty()) return false;
  using Entry = typename BoundedDeque<T>::Entry;
  std::optional<Entry> first = queue.remove_first_if([&](const Entry& entry) { return !blocked(entry.item); });
  if (!first) return false;
  take(first->item);
  return true;
}

// `take_next_ready` with the entry's item moved out whole.
template <typename T, typename Blocked>
std::optional<T> pop_next_ready(BoundedDeque<T>& queue, uint8_t& starvation, Blocked&& blocked) {
  return moved_out<T>([&](auto&& take) { take_next_ready(queue, starvation, blocked, take); });
}

}  // namespace vorl
