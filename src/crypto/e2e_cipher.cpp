#include "crypto/e2e_cipher.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/internal_fault.h"

namespace vorl {
namespace {

// The MAC with the input shared by every block of one call already absorbed.
HmacSha256 absorb_prefix(const HmacSha256& keyed, std::string_view label, uint32_t key_id, ByteView nonce,
                         ByteView aad) {
  HmacSha256 mac = keyed;
  uint8_t id[4];
  store_le(id, key_id);
  mac.update(as_bytes(label));
  mac.update(id);
  mac.update(nonce);
  mac.update(aad);
  return mac;
}

}  // namespace

void hmac_keystream_xor(const HmacSha256& keyed, uint32_t key_id, ByteView nonce, ByteView aad, ByteView input,
                        std::span<uint8_t> output) {
  if (output.size() < input.size()) raise_internal_fault("keystream output shorter than its input");
  if (input.empty()) return;
  const HmacSha256 prefix = absorb_prefix(keyed, kCryptoStreamLabel, key_id, nonce, aad);
  // One working MAC reassigned per block: the state is wiped once per call
  // when it goes, not once per block.
  HmacSha256 mac = prefix;
  Sha256Digest block;
  uint64_t counter = 0;
  for (size_t at = 0; at < input.size(); at += block.size(), ++counter) {
    if (counter != 0) mac = prefix;
    uint8_t encoded[8];
    store_le(encoded, counter);
    mac.update(encoded);
    block = mac.finalize();
    const size_t count = std::min(block.size(), input.size() - at);
    for (size_t i = 0; i < count; ++i) output[at + i] = static_cast<uint8_t>(input[at + i] ^ block[i]);
  }
  OPENSSL_cleanse(block.data(), block.size());
}

CryptoTag crypto_tag(const HmacSha256& keyed, uint32_t key_id, ByteView nonce, ByteView aad, ByteView ciphertext) {
  HmacSha256 mac = absorb_prefix(keyed, kCryptoTagLabel, key_id, nonce, aad);
  mac.update(ciphertext);
  const Sha256Digest full = mac.finalize();
  CryptoTag tag;
  std::copy_n(full.begin(), tag.size(), tag.begin());
  return tag;
}

}  // namespace vorl
