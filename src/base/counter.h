#pragma once

#include <cstdint>

#include "base/checked_math.h"

namespace vorl {

// A statistics counter: u64, every addition saturating.
struct Counter {
  uint64_t value = 0;
  void add(uint64_t amount = 1) { value = saturating_add(value, amount); }
  friend bool operator==(const Counter&, const Counter&) = default;
};

}  // namespace vorl
