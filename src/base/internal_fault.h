#pragma once

#include <stdexcept>
#include <string>

namespace vorl {

// The one exception type of the library. It signals a broken invariant or a
// poisoned lock, never an ordinary failure (those are TelemetryError values).
// Each face catches it: the C face aborts, the Python face raises.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void raise_internal_fault(const char* message);
// For messages that carry numbers and so are built at run time.
[[noreturn]] inline void raise_internal_fault(const std::string& message) { throw InternalFault(message); }

}  // namespace vorl
