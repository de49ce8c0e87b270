/*
 * Checks Result: VORL_TRY and VORL_TRY_ASSIGN return the first error from a chain of calls, a
 * Result can own a move-only value, and reading the side it does not hold throws InternalFault.
 */
#include "config/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorl {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return TelemetryError::bad_arg();
  return c - '0';
}

Result<int> sum_digits(const std::string& text) {
  int sum = 0;
  for (char c : text) {
    // On a non-digit the macro returns that error at once, so "1x3" fails at 'x' and the 3 is
    // never added.
    VORL_TRY_ASSIGN(int digit, parse_digit(c));
    sum += digit;
  }
  return sum;
}

Result<void> require_even(const std::string& text) {
  // VORL_TRY only checks the result and drops the value, so the digits are summed a second time on
  // the next line.
  VORL_TRY(sum_digits(text));
  VORL_TRY_ASSIGN(auto sum, sum_digits(text));
  if (sum % 2 != 0) return TelemetryError::generic("odd");
  return {};
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*sum_digits("123"), 6);
  EXPECT_EQ(sum_digits("1x3").error(), TelemetryError::bad_arg());
  EXPECT_TRUE(require_even("13").ok());
  EXPECT_EQ(require_even("12").error(), TelemetryError::generic("odd"));
  EXPECT_EQ(require_even("z").error(), TelemetryError::bad_arg());
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(4));
  ASSERT_TRUE(r);
  std::unique_ptr<int> owned = std::move(r).value();
  EXPECT_EQ(*owned, 4);
}

TEST(Result, ReadingTheWrongSideIsAnInternalFault) {
  Result<int> failed = TelemetryError::invalid_type();
  EXPECT_THROW((void)failed.value(), InternalFault);
  Result<int> fine = 3;
  EXPECT_THROW((void)fine.error(), InternalFault);
  EXPECT_EQ(failed.value_or(9), 9);
}

}  // namespace
}  // namespace vorl
