/*
 * Turns failures into Python exceptions. A core `TelemetryError` becomes a RuntimeError whose
 * message is the error's debug text, and a C++ exception caught at the boundary becomes
 * MemoryError or SystemError. Callers return null to the interpreter afterwards.
 */
#include "python_api/errors.h"

#include <string>

#include "config/schema_registry.h"

namespace vorl::python {

PyRef telemetry_error_to_py(const TelemetryError& error) {
  const std::string text = "Telemetry error: " + error.debug_string();
  PyRef message(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!message) return {};
  // The exception instance is built by calling `RuntimeError(message)`; null with an exception set
  // when that fails.
  return PyRef(PyObject_CallOneArg(PyExc_RuntimeError, message.get()));
}

PyObject* raise_telemetry_error(const TelemetryError& error) {
  PyRef exception = telemetry_error_to_py(error);
  // If building the instance failed, the exception from that failure stays current instead.
  if (exception) PyErr_SetObject(PyExc_RuntimeError, exception.get());
  return nullptr;
}

PyObject* none_or_raise(const Result<void>& result) {
  if (!result) return raise_telemetry_error(result.error());
  Py_RETURN_NONE;
}

bool require_registered_type(uint32_t ty) {
  if (schema_registry().data_type_exists(ty)) return true;
  raise_telemetry_error(TelemetryError::invalid_type());
  return false;
}

void raise_cpp_exception(std::exception_ptr caught) {
  try {
    // Rethrowing lets the catch clauses sort by type; `bad_alloc` must come before
    // `std::exception`, from which it derives.
    std::rethrow_exception(caught);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    PyErr_SetString(PyExc_SystemError, fault.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
  }
}

}  // namespace vorl::python
