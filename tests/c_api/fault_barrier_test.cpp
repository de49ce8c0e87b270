/*
 * Checks the C boundary helpers. guarded passes a lambda's return value through, or runs a void
 * lambda exactly once. An escaping internal fault, bad_alloc or a non-standard throw aborts the
 * process with a message starting "vorlnet: internal fault:". count_result keeps counts up to
 * INT32_MAX and turns larger ones into -18.
 */
#include "c_api/c_boundary.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "base/internal_fault.h"

namespace vorl::capi {
namespace {

TEST(FaultBarrier, PassesResultsThrough) {
  EXPECT_EQ(guarded([] { return int32_t{-13}; }), -13);
  int calls = 0;
  guarded([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(FaultBarrierDeathTest, InternalFaultAbortsWithItsMessage) {
  EXPECT_DEATH(guarded([]() -> int32_t { raise_internal_fault("RouterMutex poisoned"); }),
               "vorlnet: internal fault: RouterMutex poisoned");
}

TEST(FaultBarrierDeathTest, FailedAllocationAndForeignExceptionsAbortToo) {
  EXPECT_DEATH(guarded([]() -> int32_t { throw std::bad_alloc(); }), "vorlnet: internal fault: .*bad_alloc");
  EXPECT_DEATH(guarded([]() -> int32_t { throw 42; }), "vorlnet: internal fault: unknown exception");
}

TEST(CountResult, CountsAboveInt32MaxArePacketTooLarge) {
  EXPECT_EQ(count_result(0), 0);
  EXPECT_EQ(count_result(2147483647u), 2147483647);
  // 2147483648 is one past INT32_MAX, the smallest count that becomes -18.
  EXPECT_EQ(count_result(2147483648u), -18);
  EXPECT_EQ(count_result(UINT64_MAX), -18);
}

}  // namespace
}  // namespace vorl::capi
