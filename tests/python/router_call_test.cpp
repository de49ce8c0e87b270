#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "python_api/router_object.h"

namespace vorl::python {
namespace {

class RouterCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }

  // The text of the pending RuntimeError, which is cleared.
  static std::string take_runtime_error() {
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return "no RuntimeError";
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
    PyRef text(PyObject_Str(value));
    return PyUnicode_AsUTF8(text.get());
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
