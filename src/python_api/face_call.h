#pragma once

#include <cstddef>
#include <utility>

#include "python_api/arguments.h"
#include "python_api/errors.h"

namespace vorl::python {

// The skeleton of a method that Router and Relay objects run alike. What
// differs between the classes comes from a face type:
//   Face::borrow(self)    the call's shared borrow of the object, or nothing
//                         with the borrow's RuntimeError set;
//   Face::run(self, work) runs work(node) on the core node under whatever
//                         lock the class holds around core calls, or gives
//                         null with that lock's RuntimeError set.

// Arguments matched to `names` (the first `required` without default), the
// object borrowed shared, then `body(argv)`, whose result is the method's.
template <typename Face, size_t N, typename Body>
PyObject* face_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                    const char* const (&names)[N], size_t required, Body&& body) {
  return guard_call([&]() -> PyObject* {
    PyObject* argv[N];
    if (!match_arguments(Signature{function, names, required}, args, kwargs, argv)) return nullptr;
    auto borrow = Face::borrow(self);
    if (!borrow) return nullptr;
    return std::forward<Body>(body)(argv);
  });
}

// The same for a method without arguments.
template <typename Face, typename Body>
PyObject* face_call(PyObject* self, Body&& body) {
  return guard_call([&]() -> PyObject* {
    auto borrow = Face::borrow(self);
    if (!borrow) return nullptr;
    return std::forward<Body>(body)();
  });
}

}  // namespace vorl::python
