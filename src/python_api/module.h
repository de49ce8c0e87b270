#pragma once

#include <string_view>

#include "python_api/py_ref.h"

namespace vorl::python {

// One addition to the module: the name is appended to `__all__` (made on the
// first addition), then the attribute is set. A name added twice is listed
// twice and keeps the later value. False with an exception set on failure.
bool add_to_module(PyObject* module, std::string_view name, PyRef value);

// The additions of the module's exec step, in their order.
bool add_functions(PyObject* module);
bool add_enums(PyObject* module);

}  // namespace vorl::python
