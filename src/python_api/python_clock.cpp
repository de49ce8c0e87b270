/*
 * Reads the host's Python clock callable under the interpreter lock, mapping every failure to 0.
 */
#include "python_api/python_clock.h"

#include "python_api/conversions.h"

namespace vorl::python {

uint64_t PythonClock::now_ms() const {
  if (!callable_) return 0;
  InterpreterLock lock;
  PyRef result(PyObject_CallNoArgs(callable_.get()));
  uint64_t value = 0;
  if (!result || !to_u64(result.get(), value)) {
    PyErr_Clear();
    return 0;
  }
  return value;
}

}  // namespace vorl::python
