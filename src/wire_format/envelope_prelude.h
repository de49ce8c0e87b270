#pragma once

#include <cstdint>

#include "config/result.h"
#include "wire_format/wire_cursor.h"

namespace vorl {

// The fixed fields at the front of every envelope.
struct Prelude {
  uint8_t flags = 0;
  uint8_t endpoint_count = 0;
  uint64_t ty = 0;
  uint64_t payload_length = 0;
  uint64_t timestamp_ms = 0;
  uint16_t nonce = 0;
  bool nonce_too_large = false;  // only when read with NonceRule::Ignore
  uint32_t address = 0;

  bool has(uint8_t flag) const { return (flags & flag) != 0; }
};

// Whether a nonce above 16 bits refuses the envelope (packet readers) or is
// only noted (header readers).
enum class NonceRule { Check, Ignore };

// Flags, endpoint count, type, payload length, timestamp, nonce and source
// address, into `p` (filled in place: moving a Result of it costs more than
// the reads); the cursor is left after the address. Errors, first found
// first: "packet nonce too large" for a nonce read in full (NonceRule::Check),
// the first field the bytes cannot give, "source address too large".
Result<void> read_prelude(WireCursor& cursor, NonceRule nonce_rule, Prelude& p);

// The same, every field read through the cursor's checked reads: what
// read_prelude falls back to near the end of the bytes. Tests hold the two
// readers to the same results.
Result<void> read_prelude_by_field(WireCursor& cursor, NonceRule nonce_rule, Prelude& p);

}  // namespace vorl
