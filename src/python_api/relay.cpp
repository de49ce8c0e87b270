/*
 * Builds the Python `Relay` class. relay_new turns the constructor's keyword arguments into a
 * clock callable and a MemoryConfig, creates the shared GuardedRelay core, then constructs a
 * RelayObject in place inside the newly allocated object. The method tables are joined once, and
 * relay_type makes the class on first use from kSpec, filling its methods and properties slots.
 */
#include "python_api/relay.h"

#include <memory>
#include <new>
#include <vector>

#include "python_api/arguments.h"
#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "python_api/node_calls.h"
#include "python_api/export_methods.h"
#include "python_api/python_clock.h"
#include "python_api/relay_object.h"
#include "python_api/route_methods.h"
#include "python_api/side_methods.h"

namespace vorl::python {
namespace {

// --- construction

constexpr const char* kParameters[] = {
    "now_ms", "max_queue_budget", "max_recent_rx_ids", "starting_queue_size", "queue_grow_step",
};

// The name of the packets a relay builds itself, until the host sets another.
constexpr std::string_view kRelaySenderId = "RELAY";

PyObject* relay_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    PyObject* argv[std::size(kParameters)];
    if (!match_arguments(Signature{"Relay", kParameters, 0}, args, kwargs, argv)) return nullptr;
    // A None now_ms is treated the same as giving no clock callable at all.
    PyObject* now_ms = argv[0] == Py_None ? nullptr : argv[0];
    MemoryConfig memory;
    // queue_grow_step is converted as a float and the other three as u64. The first conversion
    // that fails returns with its exception already set.
    if (!convert_optional_argument(argv[1], kParameters[1], to_u64, memory.max_queue_budget) ||
        !convert_optional_argument(argv[2], kParameters[2], to_u64, memory.max_recent_rx_ids) ||
        !convert_optional_argument(argv[3], kParameters[3], to_u64, memory.starting_queue_size) ||
        !convert_optional_argument(argv[4], kParameters[4], to_f64, memory.queue_grow_step)) {
      return nullptr;
    }
    // Limits that each convert fine may still be invalid together, so is_valid is checked before
    // any core is built.
    if (!memory.is_valid()) {
      PyErr_SetString(PyExc_ValueError, "bad memory limits");
      return nullptr;
    }
    // Without a callable the clock reads 0 for the relay's whole life.
    auto core = std::make_shared<GuardedRelay>(std::make_unique<PythonClock>(now_ms), kRelaySenderId, memory);
    PyRef self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // The RelayObject is constructed only after tp_alloc succeeds, so node_dealloc always finds a
    // live object to destroy.
    auto* object = new (reinterpret_cast<PyRelay*>(self.get())->storage) RelayObject();
    object->core = std::move(core);
    // The object keeps its own reference to the callable, in addition to the one held by the
    // clock.
    if (now_ms != nullptr) object->now_ms = PyRef::borrow(now_ms);
    return self.release();
  });
}

// The class's methods, each family's table in turn.
PyMethodDef* relay_methods() {
  // Joined once and kept in a static, because the class keeps pointing at the joined table.
  static PyMethodDef* const methods =
      join_method_tables({SideMethods<RelayFace>::kTable, RouteMethods<RelayFace>::kTable, relay_traffic_methods(),
                          relay_processing_methods(), relay_identity_methods(), ExportMethods<RelayFace>::kTable,
                          DiscoveryMethods<RelayFace>::kTable});
  return methods;
}

const char kDoc[] =
    "Relay(now_ms=None, max_queue_budget=None, max_recent_rx_ids=None, starting_queue_size=None, "
    "queue_grow_step=None)\n--\n\n"
    "Python-visible relay wrapper.\n"
    "\n"
    "The Relay:\n"
    "  - fans out packed packets from one side to all others\n"
    "  - has RX/TX queues and time-budgeted processing\n"
    "  - uses the same Clock abstraction as Router.";

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(relay_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(node_dealloc<RelayObject>)},
    {Py_tp_methods, nullptr},  // filled when the class is made
    {Py_tp_getset, nullptr},   // filled when the class is made
    {0, nullptr},
};

PyType_Spec kSpec = {
    "builtins.Relay", sizeof(PyRelay), 0, Py_TPFLAGS_DEFAULT, kSlots,
};

}  // namespace

PyTypeObject* relay_type() {
  static PyTypeObject* type = nullptr;
  // A failure leaves type null, so the next call tries again.
  if (type == nullptr) type = make_node_class(kSpec, relay_methods(), relay_properties());
  return type;
}

}  // namespace vorl::python
