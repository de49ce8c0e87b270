#include "python_api/node_object.h"

namespace vorl::python {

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
  if (*flag_ < 0) {
    *flag_ = 0;
  } else {
    --*flag_;
  }
}

}  // namespace vorl::python
