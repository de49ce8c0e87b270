#pragma once

#include <cstddef>
#include <span>

#include "python_api/py_ref.h"

namespace vorl::python {

// The parameters of one function or method: every one may be given by
// position or by keyword; the first `required` have no default.
struct Signature {
  const char* function;
  std::span<const char* const> names;
  size_t required = 0;
};

// A function taking (self, args, kwargs) as a method table stores it.
inline PyCFunction with_keywords(PyCFunctionWithKeywords function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Matches a call's arguments to `signature`: `out[i]` becomes the borrowed
// argument of parameter i, or null when it was left out. False, with a
// TypeError set, for a surplus or doubled argument, an unknown keyword or a
// missing required one.
bool match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out);

// Adds the note "while processing '<name>'" to the current exception, so that
// a conversion error names its argument. Interpreters without notes get none.
void note_argument(const char* name);

// Converts one matched argument with `convert(object, out)` (which sets an
// exception and returns false on failure); the failure is marked with the
// argument's name.
template <typename T, typename Convert>
bool convert_argument(PyObject* object, const char* name, Convert&& convert, T& out) {
  if (convert(object, out)) return true;
  note_argument(name);
  return false;
}

// The same for an argument with a default: left out, `out` keeps the
// default the caller put in it (None is converted like any other value).
template <typename T, typename Convert>
bool convert_defaulted_argument(PyObject* object, const char* name, Convert&& convert, T& out) {
  return object == nullptr || convert_argument(object, name, convert, out);
}

// The same for an argument whose default is None: None, too, keeps `out`.
template <typename T, typename Convert>
bool convert_optional_argument(PyObject* object, const char* name, Convert&& convert, T& out) {
  return object == Py_None || convert_defaulted_argument(object, name, convert, out);
}

}  // namespace vorl::python
