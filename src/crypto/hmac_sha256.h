#pragma once

#include <initializer_list>
#include <span>

#include "base/bytes.h"
#include "crypto/sha256.h"

namespace vorl {

// HMAC-SHA-256 (RFC 2104) fed piece by piece. Constructing it absorbs the
// padded key into both hash states once; copying it afterwards gives a fresh
// MAC under the same key without touching the key again. Both states are
// wiped when the object goes away.
class HmacSha256 {
 public:
  // Any key length; keys longer than one block are hashed first.
  explicit HmacSha256(ByteView key);

  void update(ByteView bytes) { inner_.update(bytes); }
  // The MAC of everything fed so far. The object is spent afterwards: copy a
  // pre-keyed one instead of reusing it.
  Sha256Digest finalize();

 private:
  Sha256 inner_;
  Sha256 outer_;
};

// The MAC of the concatenation of `parts`.
Sha256Digest hmac_sha256(ByteView key, std::span<const ByteView> parts);
Sha256Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);

}  // namespace vorl
