#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "base/internal_fault.h"
#include "config/result.h"
#include "config/telemetry_error.h"
#include "python_api/py_ref.h"

namespace vorl::python {

// The RuntimeError a core error becomes: "Telemetry error: " and the error's
// debug text. Every core error reaches Python through it, unchanged.
PyRef telemetry_error_to_py(const TelemetryError& error);
// Sets that RuntimeError as the current exception; returns null for the
// caller to hand back to the interpreter.
PyObject* raise_telemetry_error(const TelemetryError& error);
// None for success, else that RuntimeError.
PyObject* none_or_raise(const Result<void>& result);
// True for a data type the schema registry holds, else false with the
// RuntimeError of the core error InvalidType set.
bool require_registered_type(uint32_t ty);
// `to_py` of the value for success, else that RuntimeError.
template <typename T, typename ToPy>
PyObject* result_to_py(Result<T> result, ToPy&& to_py) {
  if (!result) return raise_telemetry_error(result.error());
  return to_py(*result);
}

// Sets the Python exception standing for a C++ exception that ended a call:
// MemoryError for a failed allocation, SystemError with the message for an
// internal fault or anything else.
void raise_cpp_exception(std::exception_ptr caught);

// Runs one entry from Python (method, function, slot) so that no C++
// exception unwinds into the interpreter. `fn` returns a new reference or
// null with an exception set; so does this.
template <typename Fn>
PyObject* guard_call(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    raise_cpp_exception(std::current_exception());
    return nullptr;
  }
}

// The same for entries that report failure by -1.
template <typename Fn>
int guard_status(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    raise_cpp_exception(std::current_exception());
    return -1;
  }
}

}  // namespace vorl::python
