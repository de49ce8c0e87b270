#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "config/result.h"

namespace vorl {

// A credential an issuer hands to a node: four values the library gives no
// meaning to and a validity window, authenticated with HMAC-SHA-256 under a
// master key shared by issuer and verifier.
struct ManagedCredentialFields {
  uint64_t value_a = 0;
  uint32_t value_b = 0;
  uint64_t value_c = 0;
  uint64_t valid_from = 0;   // first instant of validity, in the caller's unit
  uint64_t valid_until = 0;  // last instant of validity, inclusive
  uint32_t value_d = 0;
  friend bool operator==(const ManagedCredentialFields&, const ManagedCredentialFields&) = default;
};

// The record: magic "VORLCR1\0", the fields packed little-endian without
// gaps (48 bytes in all), then the 32-byte tag over those 48 bytes.
inline constexpr size_t kManagedCredentialSize = 80;
inline constexpr size_t kManagedCredentialMinKeySize = 16;
using ManagedCredential = std::array<uint8_t, kManagedCredentialSize>;

// BadArg for a master key shorter than 16 bytes. The window is written as
// given; nothing requires valid_from <= valid_until.
Result<ManagedCredential> issue_managed_credential(ByteView master_key, const ManagedCredentialFields& fields);

// The fields of a credential that is genuine and valid at `now`. BadArg for a
// master key shorter than 16 bytes, a record that is not 80 bytes or lacks
// the magic; HandlerError "credential outside validity window" when `now` is
// outside the window (checked before the tag); HandlerError "credential tag
// mismatch" when the tag differs (compared in constant time).
Result<ManagedCredentialFields> verify_managed_credential(ByteView master_key, ByteView credential, uint64_t now);

}  // namespace vorl
