/*
 * Implements HMAC on the Sha256 hash. The constructor precomputes the keyed inner and outer
 * states, update feeds the inner one, and finalize chains the inner digest into the outer. Key
 * material held in temporaries is wiped.
 */
#include "crypto/hmac_sha256.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace vorl {

HmacSha256::HmacSha256(ByteView key) {
  std::array<uint8_t, kSha256BlockSize> pad{};
  // Keys longer than the 64-byte block are hashed down to 32 bytes; shorter ones stay zero-padded
  // by pad{}.
  if (key.size() > pad.size()) {
    Sha256Digest digest = sha256(key);
    std::memcpy(pad.data(), digest.data(), digest.size());
    OPENSSL_cleanse(digest.data(), digest.size());
  } else if (!key.empty()) {
    std::memcpy(pad.data(), key.data(), key.size());
  }
  for (uint8_t& byte : pad) byte ^= 0x36;
  inner_.update(pad);
  // 0x36 ^ 0x5c: turns the inner pad into the outer one in place.
  for (uint8_t& byte : pad) byte ^= 0x6a;
  outer_.update(pad);
  OPENSSL_cleanse(pad.data(), pad.size());
}

Sha256Digest HmacSha256::finalize() {
  Sha256Digest inner = inner_.finalize();
  outer_.update(inner);
  // The inner digest is wiped once fed to the outer state.
  OPENSSL_cleanse(inner.data(), inner.size());
  return outer_.finalize();
}

Sha256Digest hmac_sha256(ByteView key, std::span<const ByteView> parts) {
  HmacSha256 mac(key);
  for (ByteView part : parts) mac.update(part);
  return mac.finalize();
}

Sha256Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
  return hmac_sha256(key, std::span<const ByteView>(parts.begin(), parts.size()));
}

}  // namespace vorl
