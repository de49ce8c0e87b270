// The crypto provider, the software key slots, sealing and opening, and
// managed credentials.
#include <algorithm>
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "crypto/e2e_crypto.h"
#include "crypto/key_sources.h"
#include "crypto/managed_credential.h"
#include "vorlnet/vorlnet.h"

using vorl::capi::guarded;
using vorl::capi::kBadArg;
using vorl::capi::kOk;
using vorl::capi::status_of;

extern "C" {

// The callbacks and user pointer go straight to the provider slot, and status_of turns whatever
// the slot returns into a status code.
int32_t vorl_crypto_register_provider(CryptoSealFn seal, CryptoOpenFn open, void* user) {
  return guarded([&] { return status_of(vorl::crypto_key_sources().provider.set(seal, open, user)); });
}

void vorl_crypto_clear_provider(void) {
  guarded([] { vorl::crypto_key_sources().provider.clear(); });
}

int32_t vorl_crypto_register_software_key(uint32_t key_id, const uint8_t* key, size_t key_len) {
  return guarded([&]() -> int32_t {
    // A null key or a zero length is refused here before the key store sees it, so an empty key
    // can never be registered through this call.
    if (key == nullptr || key_len == 0) return kBadArg;
    return status_of(vorl::crypto_key_sources().software_keys.register_key(key_id, {key, key_len}));
  });
}

void vorl_crypto_clear_software_keys(void) {
  guarded([] { vorl::crypto_key_sources().software_keys.clear(); });
}

int32_t vorl_crypto_seal(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad, size_t aad_len,
                         const uint8_t* plaintext, size_t plaintext_len, uint8_t* ciphertext_out,
                         size_t ciphertext_cap, size_t* ciphertext_len, uint8_t* tag_out, size_t tag_cap,
                         size_t* tag_len) {
  return guarded([&]() -> int32_t {
    const std::optional<vorl::ByteView> nonce_bytes = vorl::capi::input_bytes(nonce, nonce_len);
    const std::optional<vorl::ByteView> aad_bytes = vorl::capi::input_bytes(aad, aad_len);
    // Nonce and associated data may be null when their length is 0, since input_bytes reads that
    // as an empty input.
    if (!nonce_bytes || !aad_bytes) return kBadArg;
    // The outputs are required even when empty.
    if (ciphertext_out == nullptr || ciphertext_len == nullptr || tag_out == nullptr || tag_len == nullptr) {
      return kBadArg;
    }
    const std::optional<vorl::ByteView> plain = vorl::capi::input_bytes(plaintext, plaintext_len);
    if (!plain) return kBadArg;
    const vorl::Result<vorl::SealedLengths> sealed =
        vorl::crypto_seal(key_id, *nonce_bytes, *aad_bytes, *plain, {ciphertext_out, ciphertext_cap}, {tag_out, tag_cap});
    // On failure the status comes from the error and neither length out-parameter is written, so
    // callers must not read them after a nonzero return.
    if (!sealed) return status_of(sealed);
    *ciphertext_len = sealed->ciphertext_len;
    *tag_len = sealed->tag_len;
    return kOk;
  });
}

int32_t vorl_crypto_open(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad, size_t aad_len,
                         const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* tag, size_t tag_len,
                         uint8_t* out, size_t out_cap, size_t* out_len) {
  return guarded([&]() -> int32_t {
    const std::optional<vorl::ByteView> nonce_bytes = vorl::capi::input_bytes(nonce, nonce_len);
    const std::optional<vorl::ByteView> aad_bytes = vorl::capi::input_bytes(aad, aad_len);
    const std::optional<vorl::ByteView> sealed = vorl::capi::input_bytes(ciphertext, ciphertext_len);
    // Nonce, associated data and ciphertext each accept null with length 0 as empty; a null with a
    // nonzero length gives -10.
    if (!nonce_bytes || !aad_bytes || !sealed) return kBadArg;
    // The plaintext buffer and its length slot are required even when out_cap is 0.
    if (out == nullptr || out_len == nullptr) return kBadArg;
    const std::optional<vorl::ByteView> tag_bytes = vorl::capi::input_bytes(tag, tag_len);
    if (!tag_bytes) return kBadArg;
    const vorl::Result<size_t> opened =
        vorl::crypto_open(key_id, *nonce_bytes, *aad_bytes, *sealed, *tag_bytes, {out, out_cap});
    // out_len is written only after crypto_open succeeds; on any error it keeps the caller's
    // value.
    if (!opened) return status_of(opened);
    *out_len = *opened;
    return kOk;
  });
}

int32_t vorl_crypto_issue_managed_credential(const uint8_t* master_key, size_t master_key_len, uint64_t value_a,
                                             uint32_t value_b, uint64_t value_c, uint64_t valid_from,
                                             uint64_t valid_until, uint32_t value_d, uint8_t* out, size_t out_cap,
                                             size_t* out_len) {
  return guarded([&]() -> int32_t {
    // The master key must be non-null and non-empty and both output pointers present, else -10
    // before anything is issued.
    if (master_key_len == 0 || master_key == nullptr || out == nullptr || out_len == nullptr) return kBadArg;
    // A buffer shorter than kManagedCredentialSize is refused with -10 before issuing, so this
    // call never reports a needed size to retry with.
    if (out_cap < vorl::kManagedCredentialSize) return kBadArg;
    // Each argument fills the field of the same name; no field value is checked at this boundary.
    const vorl::Result<vorl::ManagedCredential> credential = vorl::issue_managed_credential(
        {master_key, master_key_len}, vorl::ManagedCredentialFields{.value_a = value_a,
                                                                    .value_b = value_b,
                                                                    .value_c = value_c,
                                                                    .valid_from = valid_from,
                                                                    .valid_until = valid_until,
                                                                    .value_d = value_d});
    if (!credential) return status_of(credential);
    // Copies the credential's own size into out and reports that size through out_len.
    std::copy(credential->begin(), credential->end(), out);
    *out_len = credential->size();
    return kOk;
  });
}

int32_t vorl_crypto_verify_managed_credential(const uint8_t* master_key, size_t master_key_len,
                                              const uint8_t* credential, size_t credential_len, uint64_t now,
                                              ManagedCredentialInfo* out) {
  return guarded([&]() -> int32_t {
    // The master key goes through input_bytes, so null with length 0 passes as an empty key and is
    // left to verify_managed_credential.
    const std::optional<vorl::ByteView> key = vorl::capi::input_bytes(master_key, master_key_len);
    if (!key) return kBadArg;
    // The credential must be exactly kManagedCredentialSize bytes; any other length, even a longer
    // buffer holding one, gives -10.
    if (credential == nullptr || credential_len != vorl::kManagedCredentialSize || out == nullptr) return kBadArg;
    const vorl::Result<vorl::ManagedCredentialFields> fields =
        vorl::verify_managed_credential(*key, {credential, credential_len}, now);
    // out is filled field by field only on success; on failure it is left untouched.
    if (!fields) return status_of(fields);
    out->value_a = fields->value_a;
    out->value_b = fields->value_b;
    out->value_c = fields->value_c;
    out->valid_from = fields->valid_from;
    out->valid_until = fields->valid_until;
    out->value_d = fields->value_d;
    return kOk;
  });
}

}  // extern "C"
