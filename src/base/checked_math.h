/*
 * Unsigned 64-bit arithmetic that never wraps. Sums and products clamp to the largest value and
 * differences clamp to zero. checked_mul instead reports an overflow as an empty optional.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace vorl {

inline constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kU64Max : sum;
}

// Example: saturating_sub(3, 5) gives 0.
constexpr uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kU64Max : product;
}

constexpr std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace vorl
