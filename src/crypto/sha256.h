#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace vorl {

inline constexpr size_t kSha256DigestSize = 32;
inline constexpr size_t kSha256BlockSize = 64;
using Sha256Digest = std::array<uint8_t, kSha256DigestSize>;

// One SHA-256 computation fed piece by piece. A copy carries the running
// state, so a common prefix is absorbed once and then reused by copying.
// The state is wiped when the object goes away: it often holds key material.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = default;
  Sha256& operator=(const Sha256&) = default;
  ~Sha256();

  void update(ByteView bytes);
  // The digest of everything fed so far; the object starts a new message afterwards.
  Sha256Digest finalize();

 private:
  // libcrypto's context, kept opaque so that its headers stay out of ours.
  static constexpr size_t kStateSize = 112;
  static constexpr size_t kStateAlign = 8;
  alignas(kStateAlign) unsigned char state_[kStateSize];
};

Sha256Digest sha256(ByteView bytes);

}  // namespace vorl
