/*
 * Runs the Python-facing pieces in an embedded interpreter: PythonClock, which reads milliseconds
 * from a Python callable, the six adaptors that turn a callable into frame or packet callbacks,
 * and the conversion between Packet and its Python wrapper. The fixture starts one shared
 * interpreter per suite and runs snippets in a per-test dict through run and holds. TearDown fails
 * the test if an exception is still pending, so each test must take or clear any error it raises.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "embedded_python.h"
#include "python_api/callbacks.h"
#include "python_api/packet.h"
#include "python_api/python_clock.h"

namespace vorl::python {
namespace {

// One interpreter for the whole suite, its lock held by the test thread.
class PythonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_interpreter(); }
  void TearDown() override { EXPECT_EQ(PyErr_Occurred(), nullptr) << "an exception was left behind"; }

  // Runs statements in the test's namespace.
  void run(const std::string& source) {
    // The same dict serves as globals and locals, so names bound here are seen by later run, holds
    // and name calls.
    PyRef result(PyRun_String(source.c_str(), Py_file_input, names_.get(), names_.get()));
    if (!result) PyErr_Print();
    ASSERT_TRUE(result) << source;
  }
  // Whether an expression holds in the test's namespace.
  bool holds(const std::string& expression) {
    PyRef result(PyRun_String(expression.c_str(), Py_eval_input, names_.get(), names_.get()));
    if (!result) PyErr_Print();
    // An error from PyObject_IsTrue (-1) counts as false, as does a failed evaluation.
    return result && PyObject_IsTrue(result.get()) == 1;
  }
  // A borrowed reference, null when the key is absent; it stays valid while names_ holds the
  // object.
  PyObject* name(const char* key) { return PyDict_GetItemString(names_.get(), key); }

  PyRef names_{PyDict_New()};
};

// Only ints from 0 to 2^64 - 1 are read, and True counts as the int 1. Floats, negatives, None,
// 2^64, a raising callable and a non-callable all give 0, and the clock leaves no exception
// pending.
TEST_F(PythonTest, ClockReadsWhatItsCallableReturnsOrZero) {
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"lambda: 1234", 1234}, {"lambda: 2**64 - 1", UINT64_MAX},
      {"lambda: True", 1},    {"lambda: 1.5", 0},
      {"lambda: -1", 0},      {"lambda: None", 0},
      {"lambda: 2**64", 0},   {"lambda: 1 // 0", 0},
      {"'not callable'", 0},
  };
  for (const auto& [source, ms] : cases) {
    run("now = " + source);
    PythonClock clock(name("now"));
    EXPECT_EQ(clock.now_ms(), ms) << source;
    EXPECT_EQ(PyErr_Occurred(), nullptr) << source;
  }
  EXPECT_EQ(PythonClock(nullptr).now_ms(), 0u);
}

// Nanoseconds are milliseconds times 10^6: 18446744073709 ms gives 18446744073709000000, just
// under 2^64 - 1, while one more millisecond overflows and saturates.
TEST_F(PythonTest, ClockNanosecondsSaturate) {
  run("now = lambda: 18446744073709");
  EXPECT_EQ(PythonClock(name("now")).now_ns(), 18446744073709000000u);
  run("now = lambda: 18446744073710");
  EXPECT_EQ(PythonClock(name("now")).now_ns(), UINT64_MAX);
}

TEST_F(PythonTest, AdaptorsHandNewObjectsToTheCallable) {
  run("seen = []\ndef keep(item):\n  seen.append(item)\n");
  PyObject* keep = name("keep");
  const SharedBytes frame{1, 2, 3};
  const uint32_t to_error[] = {202};
  const uint8_t text[] = {'h', 'i'};
  auto packet = Packet::create(0, to_error, "probe", 5, 1, text);
  ASSERT_TRUE(packet.ok());

  // The calls fill seen in this order: 0 and 1 are frames, 2 and 3 packets, 4 a frame, 5 a packet.
  EXPECT_TRUE(router_side_tx(keep)(frame).ok());
  EXPECT_TRUE(packed_handler(keep)(frame).ok());
  EXPECT_TRUE(packet_handler(keep)(*packet).ok());
  EXPECT_TRUE(router_packet_side_tx(keep)(*packet).ok());
  EXPECT_TRUE(relay_side_tx(keep)(frame).ok());
  EXPECT_TRUE(relay_packet_side_tx(keep)(*packet).ok());

  // Each call builds a new bytes object, so equal frames are still distinct objects.
  EXPECT_TRUE(holds("seen[0] == seen[1] == b'\\x01\\x02\\x03' and seen[0] is not seen[1]"));
  EXPECT_TRUE(holds("seen[4] == seen[0] and type(seen[5]).__name__ == 'Packet'"));
  // Packets outlive the call that handed them over.
  EXPECT_TRUE(holds(
      "[(p.sender, p.endpoints, p.data_as_string()) for p in seen[2:4] + seen[5:]] == [('probe', [202], 'hi')] * 3"));
  EXPECT_TRUE(holds("type(seen[2]).__name__ == 'Packet' and seen[2] is not seen[3]"));
}

// A raising callable becomes TelemetryError::io with text fixed per adaptor, and its exception
// goes to sys.unraisablehook rather than staying pending; a non-callable is reported the same way,
// as TypeError.
TEST_F(PythonTest, RaisingCallablesBecomeIoWithTheirKindsText) {
  run("import sys\nreported = []\nsys.unraisablehook = lambda u: reported.append(u.exc_type.__name__)\n"
      "def fail(item):\n  raise ValueError('refused')\n");
  PyObject* fail = name("fail");
  const SharedBytes frame{1};
  const uint32_t to_error[] = {202};
  auto packet = Packet::create(0, to_error, "probe", 5, 1, {});
  ASSERT_TRUE(packet.ok());

  EXPECT_EQ(router_side_tx(fail)(frame).error(), TelemetryError::io("router side tx error"));
  EXPECT_EQ(packed_handler(fail)(frame).error(), TelemetryError::io("packed handler error"));
  EXPECT_EQ(packet_handler(fail)(*packet).error(), TelemetryError::io("packet handler error"));
  EXPECT_EQ(router_packet_side_tx(fail)(*packet).error(), TelemetryError::io("router packet tx error"));
  EXPECT_EQ(relay_side_tx(fail)(frame).error(), TelemetryError::io("relay tx error"));
  EXPECT_EQ(relay_packet_side_tx(fail)(*packet).error(), TelemetryError::io("relay packet tx error"));
  // Not callable at all: fails like a raising callable.
  run("not_callable = 7");
  EXPECT_EQ(router_side_tx(name("not_callable"))(frame).error(), TelemetryError::io("router side tx error"));

  EXPECT_TRUE(holds("reported == ['ValueError'] * 6 + ['TypeError']"));
  // The default hook is restored so later tests report normally.
  run("sys.unraisablehook = sys.__unraisablehook__");
}

TEST_F(PythonTest, AdaptorsTakeTheInterpreterLockOnAnyThread) {
  run("import weakref\nseen = []\nclass Keep:\n  def __call__(self, item):\n    seen.append(item)\n"
      "keep = Keep()\nwatch = weakref.ref(keep)\n");
  // The adaptor keeps its own reference, so deleting the name does not free the callable; the weak
  // reference shows when it finally goes.
  auto tx = router_side_tx(name("keep"));
  run("del keep");
  const SharedBytes frame{9};
  // Starts as an error, so ok() afterwards proves the call ran.
  Result<void> sent = TelemetryError::bad_arg();

  // The test thread releases the interpreter lock, so the worker's call and its release of the
  // callable must take the lock themselves.
  PyThreadState* saved = PyEval_SaveThread();
  std::thread([&] {
    sent = tx(frame);
    tx = nullptr;  // the last reference goes on a thread without the lock
  }).join();
  PyEval_RestoreThread(saved);

  EXPECT_TRUE(sent.ok());
  // watch() being None shows that clearing tx on the worker freed the callable.
  EXPECT_TRUE(holds("seen == [b'\\x09'] and watch() is None"));
}

TEST_F(PythonTest, PacketArgumentsAreBorrowedFromPacketObjects) {
  const uint32_t to_error[] = {202};
  auto packet = Packet::create(0, to_error, "probe", 5, 1, {});
  ASSERT_TRUE(packet.ok());
  PyRef wrapped = wrap_packet(*packet);
  ASSERT_TRUE(wrapped);
  const Packet* held = nullptr;
  // On success, held points at the packet inside the wrapper.
  ASSERT_TRUE(to_packet(wrapped.get(), held));
  EXPECT_EQ(held->sender().view(), "probe");

  PyRef number(PyLong_FromLong(3));
  EXPECT_FALSE(to_packet(number.get(), held));
  // A non-Packet argument fails with TypeError and leaves held untouched by the assertion chain.
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  EXPECT_EQ(testing::take_exception_text(), "'int' object cannot be converted to 'Packet'");
}

}  // namespace
}  // namespace vorl::python
