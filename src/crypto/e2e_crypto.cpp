/*
 * Seals and opens end-to-end payloads, choosing per call between a registered provider and the
 * software keystream cipher. The provider is read once at the top of each call, so the whole call
 * uses one provider even if it is set or cleared meanwhile; without one, the call uses the
 * software key table. The overloads without sources use the process-wide crypto_key_sources().
 */
#include "crypto/e2e_crypto.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "crypto/e2e_cipher.h"

namespace vorl {

Result<SealedLengths> crypto_seal(const CryptoKeySources& sources, uint32_t key_id, ByteView nonce, ByteView aad,
                                  ByteView plaintext, std::span<uint8_t> ciphertext_out, std::span<uint8_t> tag_out) {
  // A copy of the provider, so the callbacks and user pointer stay fixed for this call.
  if (const std::optional<CryptoProvider> provider = sources.provider.get()) {
    size_t ciphertext_len = 0;
    size_t tag_len = 0;
    const int status = provider->seal(key_id, nonce.data(), nonce.size(), aad.data(), aad.size(), plaintext.data(),
                                      plaintext.size(), ciphertext_out.data(), ciphertext_out.size(), &ciphertext_len,
                                      tag_out.data(), tag_out.size(), &tag_len, provider->user);
    if (status != 0) return TelemetryError::handler("crypto seal");
    // The provider reports its own lengths; one beyond the buffer it was given would make callers
    // read past their data.
    if (ciphertext_len > ciphertext_out.size() || tag_len > tag_out.size()) {
      return TelemetryError::size_mismatch_error();
    }
    return SealedLengths{ciphertext_len, tag_len};
  }

  if (ciphertext_out.size() < plaintext.size() || tag_out.size() < kCryptoTagSize) {
    return TelemetryError::size_mismatch_error();
  }
  // The shared pointer keeps the key's table alive for the whole call, even if keys are replaced
  // or cleared concurrently.
  const std::shared_ptr<const HmacSha256> keyed = sources.software_keys.find(key_id);
  if (!keyed) return TelemetryError::bad_arg();
  hmac_keystream_xor(*keyed, key_id, nonce, aad, plaintext, ciphertext_out);
  // The tag covers only the bytes written, not spare capacity: a 40-byte plaintext in a 64-byte
  // buffer tags 40 bytes and returns {40, 16}.
  const ByteView ciphertext = ciphertext_out.first(plaintext.size());
  const CryptoTag tag = crypto_tag(*keyed, key_id, nonce, aad, ciphertext);
  std::copy(tag.begin(), tag.end(), tag_out.begin());
  return SealedLengths{plaintext.size(), kCryptoTagSize};
}

Result<SealedLengths> crypto_seal(uint32_t key_id, ByteView nonce, ByteView aad, ByteView plaintext,
                                  std::span<uint8_t> ciphertext_out, std::span<uint8_t> tag_out) {
  return crypto_seal(crypto_key_sources(), key_id, nonce, aad, plaintext, ciphertext_out, tag_out);
}

Result<size_t> crypto_open(const CryptoKeySources& sources, uint32_t key_id, ByteView nonce, ByteView aad,
                           ByteView ciphertext, ByteView tag, std::span<uint8_t> plaintext_out) {
  if (const std::optional<CryptoProvider> provider = sources.provider.get()) {
    size_t plaintext_len = 0;
    const int status = provider->open(key_id, nonce.data(), nonce.size(), aad.data(), aad.size(), ciphertext.data(),
                                      ciphertext.size(), tag.data(), tag.size(), plaintext_out.data(),
                                      plaintext_out.size(), &plaintext_len, provider->user);
    if (status != 0) return TelemetryError::handler("crypto open");
    if (plaintext_len > plaintext_out.size()) return TelemetryError::size_mismatch_error();
    return plaintext_len;
  }

  if (tag.size() != kCryptoTagSize || plaintext_out.size() < ciphertext.size()) {
    return TelemetryError::size_mismatch_error();
  }
  const std::shared_ptr<const HmacSha256> keyed = sources.software_keys.find(key_id);
  if (!keyed) return TelemetryError::bad_arg();
  // The tag is checked before anything is decrypted, so a forged message never reaches
  // plaintext_out.
  const CryptoTag expected = crypto_tag(*keyed, key_id, nonce, aad, ciphertext);
  // Constant time: how far a forged tag matches must not show in the timing.
  if (CRYPTO_memcmp(expected.data(), tag.data(), kCryptoTagSize) != 0) return TelemetryError::handler("crypto open");
  hmac_keystream_xor(*keyed, key_id, nonce, aad, ciphertext, plaintext_out);
  return ciphertext.size();
}

Result<size_t> crypto_open(uint32_t key_id, ByteView nonce, ByteView aad, ByteView ciphertext, ByteView tag,
                           std::span<uint8_t> plaintext_out) {
  return crypto_open(crypto_key_sources(), key_id, nonce, aad, ciphertext, tag, plaintext_out);
}

bool crypto_key_source_present(const CryptoKeySources& sources) {
  // Either source counts; neither needs to hold the key a later call asks for.
  return sources.provider.get().has_value() || sources.software_keys.any_used();
}

bool crypto_key_source_present() { return crypto_key_source_present(crypto_key_sources()); }

}  // namespace vorl
