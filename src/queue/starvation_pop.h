#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "queue/bounded_deque.h"

namespace vorl {

// Takes the next entry of a node's TX queue: the front one, except that after
// eight front pops while a lower priority waited, the oldest entry of the
// lowest priority, so that low priorities are never starved. `starvation`
// counts those front pops. An entry that `blocked` holds back is not taken
// (nothing is popped).
template <typename T, typename Blocked>
std::optional<T> pop_guarding_starvation(BoundedDeque<T>& queue, uint8_t& starvation, Blocked&& blocked) {
  if (queue.empty()) return std::nullopt;
  // The queue is sorted by descending priority: the lowest waits at the back.
  const uint8_t front = queue.highest_priority();
  const uint8_t lowest = queue.lowest_priority();
  if (lowest < front && starvation >= 8) {
    starvation = 0;
    if (blocked(queue.oldest_of(lowest).item)) return std::nullopt;
    return queue.pop_oldest_item_of(lowest);
  }
  if (blocked(queue.oldest_of(front).item)) return std::nullopt;
  starvation = lowest < front ? static_cast<uint8_t>(std::min(starvation + 1, 255)) : 0;
  return queue.pop_oldest_item_of(front);
}

// The same, except that when the entry due is held back, the first entry in
// queue order that is not held back goes instead.
template <typename T, typename Blocked>
std::optional<T> pop_next_ready(BoundedDeque<T>& queue, uint8_t& starvation, Blocked&& blocked) {
  // One optional returned by every path, so that the entry is built where
  // the caller keeps it.
  std::optional<T> ready = pop_guarding_starvation(queue, starvation, blocked);
  if (ready || queue.empty()) return ready;
  using Entry = typename BoundedDeque<T>::Entry;
  std::optional<Entry> first = queue.remove_first_if([&](const Entry& entry) { return !blocked(entry.item); });
  if (first) ready.emplace(std::move(first->item));
  return ready;
}

}  // namespace vorl
