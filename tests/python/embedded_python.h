#pragma once

#include <string>

#include "python_api/py_ref.h"

namespace vorl::python::testing {

// Starts the interpreter the tests of this executable share; the test
// thread then holds its lock.
inline void start_interpreter() {
  if (!Py_IsInitialized()) Py_InitializeEx(0);
}

// The text of the pending exception, which is cleared ("" when none).
inline std::string take_exception_text() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
  if (value == nullptr) return "";
  PyRef text(PyObject_Str(value));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  return utf8 ? utf8 : "";
}

}  // namespace vorl::python::testing
