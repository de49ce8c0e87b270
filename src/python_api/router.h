#pragma once

#include "python_api/py_ref.h"

namespace vorl::python {

// The `Router` class, made on first use and kept for the life of the process;
// null with an exception set when it cannot be made.
PyTypeObject* router_type();

}  // namespace vorl::python
