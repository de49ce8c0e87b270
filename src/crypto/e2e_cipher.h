#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "crypto/hmac_sha256.h"

namespace vorl {

// Domain labels that start every keystream block's and every tag's MAC input.
// Every node of a network must use the same two, so they never change.
inline constexpr std::string_view kCryptoStreamLabel = "vorlnet/stream/1";
inline constexpr std::string_view kCryptoTagLabel = "vorlnet/tag/1";
static_assert(kCryptoStreamLabel.size() == 16 && kCryptoTagLabel.size() == 13);

inline constexpr size_t kCryptoKeySize = 32;
inline constexpr size_t kCryptoTagSize = 16;
using CryptoTag = std::array<uint8_t, kCryptoTagSize>;

// The keystream cipher and its tag. `keyed` is a MAC pre-keyed with the
// 32-byte key and fed nothing yet; it is only copied.

// Writes input XOR keystream to the first input.size() bytes of `output`,
// which may be the input itself. Block c of the keystream is
// HMAC(key, stream label | key id (4, LE) | nonce | aad | c (8, LE)).
// An output shorter than the input is an internal fault.
void hmac_keystream_xor(const HmacSha256& keyed, uint32_t key_id, ByteView nonce, ByteView aad, ByteView input,
                        std::span<uint8_t> output);

// The first 16 bytes of HMAC(key, tag label | key id (4, LE) | nonce | aad | ciphertext).
CryptoTag crypto_tag(const HmacSha256& keyed, uint32_t key_id, ByteView nonce, ByteView aad, ByteView ciphertext);

}  // namespace vorl
