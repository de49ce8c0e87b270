/*
 * Out-of-line thrower for fixed message texts; it always throws InternalFault.
 */
#include "base/internal_fault.h"

namespace vorl {

void raise_internal_fault(const char* message) { throw InternalFault(message); }

}  // namespace vorl
