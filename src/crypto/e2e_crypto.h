#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "config/result.h"
#include "crypto/key_sources.h"

namespace vorl {

struct SealedLengths {
  size_t ciphertext_len;
  size_t tag_len;
  friend bool operator==(const SealedLengths&, const SealedLengths&) = default;
};

// Seals with the provider when one is registered, else with the software key
// of key_id (ciphertext as long as the plaintext, 16-byte tag). Failures:
// provider non-zero return: HandlerError "crypto seal"; a length the provider
// reports above its capacity: SizeMismatchError; software: ciphertext capacity
// below the plaintext length or tag capacity below 16: SizeMismatchError,
// checked before the key; no slot for key_id: BadArg. The ciphertext output
// may be the plaintext itself, but must not overlap it otherwise.
Result<SealedLengths> crypto_seal(const CryptoKeySources& sources, uint32_t key_id, ByteView nonce, ByteView aad,
                                  ByteView plaintext, std::span<uint8_t> ciphertext_out, std::span<uint8_t> tag_out);
Result<SealedLengths> crypto_seal(uint32_t key_id, ByteView nonce, ByteView aad, ByteView plaintext,
                                  std::span<uint8_t> ciphertext_out, std::span<uint8_t> tag_out);

// Opens what crypto_seal sealed; the result is the plaintext length. Failures:
// provider non-zero return: HandlerError "crypto open"; a length the provider
// reports above the capacity: SizeMismatchError; software: tag not 16 bytes
// or plaintext capacity below the ciphertext length: SizeMismatchError,
// checked before the key; no slot for key_id: BadArg; a tag that does not
// match: HandlerError "crypto open", with nothing written. The plaintext
// output may be the ciphertext itself, but must not overlap it otherwise.
Result<size_t> crypto_open(const CryptoKeySources& sources, uint32_t key_id, ByteView nonce, ByteView aad,
                           ByteView ciphertext, ByteView tag, std::span<uint8_t> plaintext_out);
Result<size_t> crypto_open(uint32_t key_id, ByteView nonce, ByteView aad, ByteView ciphertext, ByteView tag,
                           std::span<uint8_t> plaintext_out);

// True when a provider is registered or any software slot holds a key.
bool crypto_key_source_present(const CryptoKeySources& sources);
bool crypto_key_source_present();

}  // namespace vorl
