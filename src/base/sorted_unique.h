#pragma once

#include <algorithm>
#include <span>
#include <vector>

namespace vorl {

// Sorts ascending and drops repeats, in place.
template <typename T>
void sort_unique(std::vector<T>& values) {
  std::ranges::sort(values);
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The values ascending, each once.
template <typename T>
std::vector<T> sorted_unique(std::span<const T> values) {
  std::vector<T> out(values.begin(), values.end());
  sort_unique(out);
  return out;
}

}  // namespace vorl
