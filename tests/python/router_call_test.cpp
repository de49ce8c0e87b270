#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "embedded_python.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

class RouterCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_interpreter(); }

  static std::string take_runtime_error() {
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return "no RuntimeError";
    return testing::take_exception_text();
  }

  GuardedRouter core_{RouterConfig::from_handlers({}), std::make_unique<SystemClock>()};
};

TEST_F(RouterCallTest, BorrowsConflictByKind) {
  intptr_t flag = 0;
  {
    auto first = Borrow::shared(flag);
    auto second = Borrow::shared(flag);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(Borrow::exclusive(flag));
    EXPECT_EQ(take_runtime_error(), "Already borrowed");
  }
  {
    auto only = Borrow::exclusive(flag);
    ASSERT_TRUE(only);
    EXPECT_FALSE(Borrow::shared(flag));
    EXPECT_EQ(take_runtime_error(), "Already mutably borrowed");
    EXPECT_FALSE(Borrow::exclusive(flag));
    EXPECT_EQ(take_runtime_error(), "Already borrowed");
  }
  EXPECT_EQ(flag, 0);
}

TEST_F(RouterCallTest, CallsFromInsideACallAreRefused) {
  auto outer = CoreCall::enter(core_);
  ASSERT_TRUE(outer);
  EXPECT_FALSE(CoreCall::enter(core_));
  EXPECT_EQ(take_runtime_error(), "router called from its own callback");
}

TEST_F(RouterCallTest, AFaultInsideACallPoisonsTheRouterForGood) {
  EXPECT_THROW(
      {
        auto call = CoreCall::enter(core_);
        ASSERT_TRUE(call);
        throw InternalFault("RouterMutex poisoned");
      },
      InternalFault);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(CoreCall::enter(core_));
    EXPECT_EQ(take_runtime_error(), "router poisoned");
  }
}

}  // namespace
}  // namespace vorl::python
