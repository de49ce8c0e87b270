/*
 * Checks that a router object whose core is marked poisoned refuses every Python-facing method and
 * property with RuntimeError "router poisoned", while argument validation still runs first and
 * raises ValueError. The fixture starts the interpreter once per suite, builds a fresh router for
 * each test and sets its poisoned flag. TearDown fails the test if a call left a pending Python
 * exception, so each expected failure has to be consumed through failure().
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "embedded_python.h"
#include "python_api/router.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

class PoisonedRouterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_interpreter(); }
  void SetUp() override {
    // Calling the type object with no arguments builds an instance. A null result means
    // construction raised, and the assertion stops SetUp before the next line dereferences that
    // null.
    router_ = PyRef(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(router_type())));
    ASSERT_TRUE(router_);
    PyRouter::of(router_.get()).core->poisoned = true;
  }
  void TearDown() override { EXPECT_EQ(PyErr_Occurred(), nullptr) << "an exception was left behind"; }

  // The text of the exception a call left, with its type checked.
  static std::string failure(PyObject* type) {
    // On a mismatched type, PyErr_Print reports and clears the pending exception, so TearDown does
    // not fail as well. The sentinel text then makes the caller's comparison fail.
    if (!PyErr_ExceptionMatches(type)) {
      PyErr_Print();
      return "another exception";
    }
    return testing::take_exception_text();
  }

  PyRef router_;
};

TEST_F(PoisonedRouterTest, EveryServiceSaysSo) {
  // An unregistered data type (5000) still finds the poisoned lock first.
  const std::pair<const char*, PyRef> calls[] = {
      {"network_time", PyRef(PyTuple_New(0))},
      {"network_time_ms", PyRef(PyTuple_New(0))},
      {"configure_timesync", PyRef(PyTuple_New(0))},
      {"set_local_network_time_hm", PyRef(Py_BuildValue("(ii)", 1, 2))},
      {"set_local_network_datetime", PyRef(Py_BuildValue("(iiiiii)", 2024, 1, 2, 3, 4, 5))},
      {"enable_network_variable", PyRef(Py_BuildValue("(iOO)", 5000, Py_True, Py_True))},
      {"get_network_variable", PyRef(Py_BuildValue("(iO)", 5000, Py_None))},
      {"cached_network_variable", PyRef(Py_BuildValue("(i)", 5000))},
      {"on_network_variable_update", PyRef(Py_BuildValue("(iO)", 5000, Py_None))},
      {"set_sender_id", PyRef(Py_BuildValue("(s)", "x"))},
      {"configure_address", PyRef(Py_BuildValue("(ii)", 1, 2))},
      {"export_runtime_stats", PyRef(PyTuple_New(0))},
      {"export_topology", PyRef(PyTuple_New(0))},
      {"client_stats", PyRef(Py_BuildValue("(s)", "x"))},
      {"export_memory_layout_json", PyRef(PyTuple_New(0))},
  };
  for (const auto& [name, args] : calls) {
    PyRef method(PyObject_GetAttrString(router_.get(), name));
    ASSERT_TRUE(method && args) << name;
    // A null return is how the call signals failure; failure() then reads and consumes the pending
    // exception.
    EXPECT_FALSE(PyRef(PyObject_Call(method.get(), args.get(), nullptr))) << name;
    EXPECT_EQ(failure(PyExc_RuntimeError), "router poisoned") << name;
  }
  // Property reads must hit the same poisoned check as method calls.
  for (const char* property : {"sender_id", "current_address"}) {
    EXPECT_FALSE(PyRef(PyObject_GetAttrString(router_.get(), property))) << property;
    EXPECT_EQ(failure(PyExc_RuntimeError), "router poisoned") << property;
  }
}

// Address mode 3 and timesync role 3 are rejected with ValueError, not RuntimeError, which shows
// that validation happens before the poisoned check.
TEST_F(PoisonedRouterTest, ArgumentChecksComeBeforeTheLock) {
  PyRef address(PyObject_CallMethod(router_.get(), "configure_address", "ii", 3, 5));
  EXPECT_FALSE(address);
  EXPECT_EQ(failure(PyExc_ValueError), "bad address_mode");
  PyRef role(PyObject_CallMethod(router_.get(), "configure_timesync", "Oi", Py_False, 3));
  EXPECT_FALSE(role);
  EXPECT_EQ(failure(PyExc_ValueError), "bad timesync role");
}

}  // namespace
}  // namespace vorl::python
