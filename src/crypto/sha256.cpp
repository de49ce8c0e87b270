// The low-level context API is deprecated in OpenSSL 3 but is the cheap one:
// its state is a plain struct that can be copied without an allocation.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/sha256.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <new>
#include <type_traits>

namespace vorl {
namespace {

SHA256_CTX* context(unsigned char* state) { return std::launder(reinterpret_cast<SHA256_CTX*>(state)); }

}  // namespace

Sha256::Sha256() {
  static_assert(sizeof(SHA256_CTX) == kStateSize, "Sha256 storage does not match libcrypto's context");
  static_assert(alignof(SHA256_CTX) <= kStateAlign, "Sha256 storage is under-aligned for libcrypto's context");
  static_assert(std::is_trivially_copyable_v<SHA256_CTX>, "Sha256 copies libcrypto's context bytewise");
  SHA256_Init(::new (static_cast<void*>(state_)) SHA256_CTX);
}

Sha256::~Sha256() { OPENSSL_cleanse(state_, sizeof state_); }

void Sha256::update(ByteView bytes) {
  if (!bytes.empty()) SHA256_Update(context(state_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finalize() {
  Sha256Digest digest;
  SHA256_Final(digest.data(), context(state_));
  SHA256_Init(context(state_));
  return digest;
}

Sha256Digest sha256(ByteView bytes) {
  Sha256 state;
  state.update(bytes);
  return state.finalize();
}

}  // namespace vorl
