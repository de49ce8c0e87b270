#pragma once

#include <cstddef>
#include <utility>

#include "python_api/arguments.h"
#include "python_api/errors.h"
#include "python_api/node_object.h"

namespace vorl::python {

// The skeleton of a method that Router and Relay objects run alike. What
// differs between the classes comes from a face type:
//   Face::borrow(self)    the call's shared borrow of the object, or nothing
//                         with the borrow's RuntimeError set;
//   Face::object(self)    the object's fields, its `borrow` flag among them;
//   Face::run(self, work) runs work(node) on the core node under whatever
//                         lock the class holds around core calls, or gives
//                         null with that lock's RuntimeError set.

namespace face_call_detail {

enum class BorrowKind { Shared, Exclusive };

// Arguments matched to `names` (the first `required` without default), the
// object borrowed as `Kind` says, then `body(argv)`, whose result is the
// method's.
template <typename Face, BorrowKind Kind, size_t N, typename Body>
PyObject* borrowed_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                        const char* const (&names)[N], size_t required, Body&& body) {
  return guard_call([&]() -> PyObject* {
    PyObject* argv[N];
    if (!match_arguments(Signature{function, names, required}, args, kwargs, argv)) return nullptr;
    auto borrow = Kind == BorrowKind::Exclusive ? Borrow::exclusive(Face::object(self).borrow) : Face::borrow(self);
    if (!borrow) return nullptr;
    return std::forward<Body>(body)(argv);
  });
}

}  // namespace face_call_detail

// Arguments matched to `names` (the first `required` without default), the
// object borrowed shared, then `body(argv)`, whose result is the method's.
template <typename Face, size_t N, typename Body>
PyObject* face_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                    const char* const (&names)[N], size_t required, Body&& body) {
  return face_call_detail::borrowed_call<Face, face_call_detail::BorrowKind::Shared>(
      self, args, kwargs, function, names, required, std::forward<Body>(body));
}

// The same with the object borrowed exclusively, for the methods that change
// what the object itself keeps (its callables).
template <typename Face, size_t N, typename Body>
PyObject* face_call_exclusive(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                              const char* const (&names)[N], size_t required, Body&& body) {
  return face_call_detail::borrowed_call<Face, face_call_detail::BorrowKind::Exclusive>(
      self, args, kwargs, function, names, required, std::forward<Body>(body));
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
