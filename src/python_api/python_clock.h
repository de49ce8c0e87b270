#pragma once

#include <cstdint>

#include "clock/clock.h"
#include "python_api/callbacks.h"

namespace vorl::python {

// A node's clock read from a Python callable returning milliseconds. No
// callable, a call that raises and a result that is not a u64 all read 0;
// nothing is reported. Nanoseconds are derived from one call (`Clock::now`).
class PythonClock final : public Clock {
 public:
  // Keeps its own reference to `callable`, which may be null.
  explicit PythonClock(PyObject* callable) : callable_(hold_callable(callable)) {}

  uint64_t now_ms() const override;

 private:
  HeldCallable callable_;
};

}  // namespace vorl::python
