#pragma once

#include "python_api/py_ref.h"

namespace vorl::python {

// The `Relay` class, made on first use and kept for the life of the process;
// null with an exception set when it cannot be made.
PyTypeObject* relay_type();

}  // namespace vorl::python
