/*
 * Sends multibyte integers through the shared checked reader, moving this cursor's position.
 */
#include "wire_format/wire_cursor.h"

#include "wire_format/uleb128.h"

namespace vorl {

Result<uint64_t> WireCursor::read_multibyte_uleb128() { return read_uleb128_at(bytes_, position_); }

}  // namespace vorl
