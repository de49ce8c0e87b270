#include "python_api/relay.h"

namespace vorl::python {
namespace {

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
    {0, nullptr},
};

// Instances come with the relay node itself; until then the class only
// documents itself.
PyType_Spec kSpec = {
    "builtins.Relay", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots,
};

}  // namespace

PyTypeObject* relay_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
  return type;
}

}  // namespace vorl::python
