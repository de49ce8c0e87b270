/*
 * Defines the `vorlnet` extension with multi-phase initialization: `PyInit_vorlnet` returns the
 * module definition, and its exec slot adds the three classes, then the functions, then the enums.
 * Every addition also lists its name in `__all__`.
 */
#include "python_api/module.h"

#include "python_api/errors.h"
#include "python_api/packet.h"
#include "python_api/relay.h"
#include "python_api/router.h"

namespace vorl::python {

bool add_to_module(PyObject* module, std::string_view name, PyRef value) {
  if (!value) return false;
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing `__all__` is recovered from; any other lookup error is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  PyRef text(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
  return PyObject_SetAttr(module, text.get(), value.get()) == 0;
}

namespace {

using TypeGetter = PyTypeObject* (*)();

int module_exec(PyObject* module) {
  return guard_status([&] {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "vorlnet: exec step needs a module object");
      return -1;
    }
    const struct {
      const char* name;
      TypeGetter type;
    } classes[] = {{"Router", router_type}, {"Packet", packet_type}, {"Relay", relay_type}};
    for (const auto& entry : classes) {
      // The type getters give borrowed pointers, so `PyRef::borrow` is used for the reference that
      // the module attribute holds.
      if (!add_to_module(module, entry.name, PyRef::borrow(reinterpret_cast<PyObject*>(entry.type())))) return -1;
    }
    // Functions are added before enums, so their names come first in `__all__`.
    if (!add_functions(module) || !add_enums(module)) return -1;
    return 0;
  });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "vorlnet",
    "Initializes the `vorlnet` Python extension module.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vorl::python

PyMODINIT_FUNC PyInit_vorlnet() { return PyModuleDef_Init(&vorl::python::kModule); }
