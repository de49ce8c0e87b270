#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "python_api/py_ref.h"

namespace vorl::python {

// The layout of a Python `Router` or `Relay` object: the header every Python
// object starts with, then the class's own state, built in place.
template <typename Object>
struct PyNode {
  PyObject ob_base;
  alignas(Object) unsigned char storage[sizeof(Object)];

  static Object& of(PyObject* self) {
    return *std::launder(reinterpret_cast<Object*>(reinterpret_cast<PyNode*>(self)->storage));
  }
};

// A class's `tp_dealloc`: releases our references only; the core node goes
// with its last owner, without a leave announcement and without sending its
// queues.
template <typename Object>
void node_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyNode<Object>::of(self).~Object();
  type->tp_free(self);
  Py_DECREF(type);
}

// The method tables joined in turn into one, ending with the empty entry;
// kept for the life of the process, as the class is.
PyMethodDef* join_method_tables(std::initializer_list<std::span<const PyMethodDef>> tables);

// Makes a class from `spec` after filling its methods and properties slots.
PyTypeObject* make_node_class(PyType_Spec& spec, PyMethodDef* methods, PyGetSetDef* properties);

// One method call's borrow of a Python object: shared for the methods that
// leave its callable lists alone, exclusive for those that change them.
// A conflicting borrow is refused with RuntimeError "Already borrowed"
// (exclusive asked) or "Already mutably borrowed" (shared asked).
class Borrow {
 public:
  static std::optional<Borrow> shared(intptr_t& flag);
  static std::optional<Borrow> exclusive(intptr_t& flag);
  Borrow(Borrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  Borrow& operator=(Borrow&&) = delete;
  ~Borrow();

 private:
  explicit Borrow(intptr_t* flag) : flag_(flag) {}
  intptr_t* flag_;
};

}  // namespace vorl::python
