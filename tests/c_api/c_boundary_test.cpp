/*
 * Tests the C boundary helpers. guarded passes a body's result or effect through, and ends the
 * process with a message starting "vorlnet: internal fault" for any escaping exception, whether an
 * internal fault, bad_alloc or a non-std type. count_result narrows a 64-bit count to int32,
 * giving -18 above INT32_MAX. The handle helpers are driven through FakeCell, which holds only a
 * shared_ptr.
 */
#include "c_api/c_boundary.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "base/internal_fault.h"
#include "c_api/node_handles.h"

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
  EXPECT_EQ(count_result(2147483648u), -18);
  EXPECT_EQ(count_result(UINT64_MAX), -18);
}

// A stand-in node: the plumbing only holds and releases references.
struct FakeCell {
  std::shared_ptr<int> node;
};

TEST(NodeHandles, NullHandleIsBadArgWithoutRunningTheBody) {
  int calls = 0;
  EXPECT_EQ(with_node(static_cast<FakeCell*>(nullptr), [&](int&) { return ++calls; }), -10);
  EXPECT_EQ(calls, 0);
}

TEST(NodeHandles, HandleHoldsOneReferenceUntilReleased) {
  auto node = std::make_shared<int>(41);
  FakeCell* handle = make_handle<FakeCell>(node);
  // The handle owns its own shared_ptr copy, so the count stays 2 until release_handle drops it.
  // Releasing a null handle is expected to do nothing.
  EXPECT_EQ(node.use_count(), 2);
  EXPECT_EQ(with_node(handle, [](int& value) { return ++value; }), 42);
  release_handle(handle);
  EXPECT_EQ(node.use_count(), 1);
  release_handle(static_cast<FakeCell*>(nullptr));
}

}  // namespace
}  // namespace vorl::capi
