#pragma once

#include <ostream>

#include "config/telemetry_error.h"

namespace vorl {

// Lets test failures show errors by their debug text.
inline void PrintTo(const TelemetryError& error, std::ostream* out) { *out << error.debug_string(); }

}  // namespace vorl
