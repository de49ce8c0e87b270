/*
 * Checks that saturating add, sub and mul clamp at kU64Max or zero, and that checked_mul returns
 * empty on overflow.
 */
#include "base/checked_math.h"

#include <gtest/gtest.h>

namespace vorl {
namespace {

TEST(CheckedMath, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(saturating_add(kU64Max - 1, 1), kU64Max);
  EXPECT_EQ(saturating_add(kU64Max, kU64Max), kU64Max);
  EXPECT_EQ(saturating_sub(3, 5), 0u);
  EXPECT_EQ(saturating_mul(1ull << 32, 1ull << 32), kU64Max);
  // 2^31 times 2^32 is exactly 2^63, which still fits, so no clamping happens.
  EXPECT_EQ(saturating_mul(1ull << 31, 1ull << 32), 1ull << 63);
  EXPECT_FALSE(checked_mul(1ull << 40, 1ull << 24).has_value());
  EXPECT_EQ(checked_mul(0, kU64Max), 0u);
}

}  // namespace
}  // namespace vorl
