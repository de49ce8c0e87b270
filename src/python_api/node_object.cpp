/*
 * Helpers for the node classes: joining method tables, filling a type spec's method and property
 * slots, and a borrow flag. In that flag, a positive value counts shared borrows and -1 marks one
 * exclusive borrow.
 */
#include "python_api/node_object.h"

#include <vector>

namespace vorl::python {

PyMethodDef* join_method_tables(std::initializer_list<std::span<const PyMethodDef>> tables) {
  // The vector is never freed, so the returned table stays valid for as long as the type uses it.
  auto* joined = new std::vector<PyMethodDef>();
  for (std::span<const PyMethodDef> table : tables) joined->insert(joined->end(), table.begin(), table.end());
  // This null entry ends the table, as Py_tp_methods requires.
  joined->push_back({nullptr, nullptr, 0, nullptr});
  return joined->data();
}

PyTypeObject* make_node_class(PyType_Spec& spec, PyMethodDef* methods, PyGetSetDef* properties) {
  for (PyType_Slot* slot = spec.slots; slot->slot != 0; ++slot) {
    // The slot entries are overwritten in place, so `spec` must already hold Py_tp_methods and
    // Py_tp_getset entries for these pointers to take effect.
    if (slot->slot == Py_tp_methods) slot->pfunc = methods;
    if (slot->slot == Py_tp_getset) slot->pfunc = properties;
  }
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

std::optional<Borrow> Borrow::shared(intptr_t& flag) {
  if (flag < 0) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return std::nullopt;
  }
  ++flag;
  return Borrow(&flag);
}

std::optional<Borrow> Borrow::exclusive(intptr_t& flag) {
  if (flag != 0) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return std::nullopt;
  }
  flag = -1;
  return Borrow(&flag);
}

Borrow::~Borrow() {
  if (flag_ == nullptr) return;
  // A negative flag can only be the single exclusive borrow, so it is reset to 0 rather than
  // decremented.
  if (*flag_ < 0) {
    *flag_ = 0;
  } else {
    --*flag_;
  }
}

}  // namespace vorl::python
