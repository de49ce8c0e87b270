#pragma once

#include <cstdint>
#include <new>
#include <optional>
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
