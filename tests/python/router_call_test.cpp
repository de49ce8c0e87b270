/*
 * Tests the guards on calls from Python into a router or relay core: Borrow's shared and exclusive
 * borrows of a counter, CoreCall::enter refusing nested calls and poisoned cores, the Python
 * router methods on a poisoned router, and CallbackWindow on a relay. Each refusal raises a Python
 * exception, which the tests read and clear through take_runtime_error or take_exception_text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "embedded_python.h"
#include "python_api/router.h"
#include "python_api/relay_object.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

class RouterCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_interpreter(); }

  // Clears and returns the pending RuntimeError's text; any other pending exception stays in place
  // and the marker text makes the comparison fail.
  static std::string take_runtime_error() {
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return "no RuntimeError";
    return testing::take_exception_text();
  }

  // A fresh router core per test, with no handlers and the system clock.
  GuardedRouter core_{RouterConfig::from_handlers({}), std::make_unique<SystemClock>()};
};

// Shared borrows stack, an exclusive one is refused while any borrow is held, and a shared one is
// refused while an exclusive one is held; the flag is back at 0 once the borrows leave scope.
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
  // A second enter on the same core while the first is held counts as a call from a callback.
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
  // Two attempts show the poison stays: every later enter fails the same way.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(CoreCall::enter(core_));
    EXPECT_EQ(take_runtime_error(), "router poisoned");
  }
}

// A poisoned router refuses every method, except that the clearing ones do
// nothing and return None; conversion errors still come first.
TEST_F(RouterCallTest, APoisonedRouterOnlyLetsTheClearingMethodsThrough) {
  PyRef router(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(router_type())));
  ASSERT_TRUE(router);
  // Poison is set directly on the core instead of through a fault.
  PyRouter::of(router.get()).core->poisoned = true;
  for (const char* clear : {"clear_queues", "clear_rx_queue", "clear_tx_queue"}) {
    PyRef done(PyObject_CallMethod(router.get(), clear, nullptr));
    EXPECT_EQ(done.get(), Py_None) << clear;
  }
  PyRef periodic(PyObject_CallMethod(router.get(), "periodic", "i", 10));
  EXPECT_FALSE(periodic);
  EXPECT_EQ(take_runtime_error(), "router poisoned");
  // Argument conversion is checked before poison, so a bad mode raises ValueError rather than the
  // poison error.
  PyRef route(PyObject_CallMethod(router.get(), "set_source_route_mode", "Oi", Py_None, 9));
  EXPECT_FALSE(route);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
  EXPECT_EQ(testing::take_exception_text(), "invalid route selection mode");
  PyRef log(PyObject_CallMethod(router.get(), "log_bytes", "iy", 5, "ab"));
  EXPECT_FALSE(log);
  EXPECT_EQ(take_runtime_error(), "router poisoned");
  PyRef wrong_bytes(PyByteArray_FromStringAndSize("ab", 2));
  // A bytearray where bytes are expected fails with TypeError before the poison check.
  PyRef received(PyObject_CallMethod(router.get(), "receive_packed", "O", wrong_bytes.get()));
  EXPECT_FALSE(received);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  // Cleared, since its text is not compared, so no exception outlives the test.
  PyErr_Clear();
}

// A relay's wrapper lock: a fault inside a call leaves it usable (the relay's
// own lock carries the poison), and a side callable's window lets it go for
// the callable only, on the thread that holds it.
TEST(RelayCallTest, TheWrapperLockOpensForSideCallablesAndNeverPoisons) {
  // Relays share the suite's interpreter; this test has no fixture to start it.
  testing::start_interpreter();
  GuardedRelay core(std::make_unique<SystemClock>(), "RELAY", MemoryConfig{});
  EXPECT_THROW(
      {
        auto call = CoreCall::enter(core);
        ASSERT_TRUE(call);
        throw InternalFault("RouterMutex poisoned");
      },
      InternalFault);
  auto outer = CoreCall::enter(core);
  ASSERT_TRUE(outer);
  EXPECT_FALSE(CoreCall::enter(core));
  EXPECT_EQ(testing::take_exception_text(), "relay called from its own callback");
  {
    // Inside the window the side callable may enter its own relay on this thread.
    CallbackWindow window(&core);
    auto inner = CoreCall::enter(core);  // the side callable calls its relay
    EXPECT_TRUE(inner);
  }
  // After the window closes, the lock is held again by the test thread, as the outer call left it.
  EXPECT_EQ(core.holder.load(), std::this_thread::get_id());
  EXPECT_FALSE(core.mutex.try_lock());
  // Another thread's window leaves the lock alone.
  std::thread([&] {
    CallbackWindow elsewhere(&core);
    EXPECT_FALSE(core.mutex.try_lock());
  }).join();
}

}  // namespace
}  // namespace vorl::python
