/*
 * Issues and checks fixed 80-byte credentials. Issuing writes the magic and six fields
 * little-endian at fixed offsets, then appends an HMAC-SHA-256 tag over those first 48 bytes.
 * Verifying reads the same offsets back, checks the validity window and only then recomputes the
 * tag and compares it. Both sides go through credential_tag, so the offsets and label here define
 * the format: moving one makes every credential already issued fail to verify.
 */
#include "crypto/managed_credential.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string_view>

#include "crypto/hmac_sha256.h"
#include "crypto/key_sources.h"

namespace vorl {
namespace {

constexpr std::string_view kMagic{"VORLCR1\0", 8};
// Separates credential tags from every other MAC made under the same key.
constexpr std::string_view kTagLabel = "vorlnet credential mac";
// The label is part of the tagged input, so any change to its text changes every tag.
static_assert(kTagLabel.size() == 22);

// The offsets follow the field widths: magic 0 to 8, value_a to 16, value_b (4 bytes) to 20,
// value_c to 28, valid_from to 36, valid_until to 44, value_d (4 bytes) to 48, where the tag
// starts.
constexpr size_t kValueAAt = 8;
constexpr size_t kValueBAt = 16;
constexpr size_t kValueCAt = 20;
constexpr size_t kValidFromAt = 28;
constexpr size_t kValidUntilAt = 36;
constexpr size_t kValueDAt = 44;
constexpr size_t kTagAt = 48;

// The label is absorbed before the record, so the tag covers the label plus record bytes 0 to 47;
// record must hold at least 48 bytes.
Sha256Digest credential_tag(ByteView master_key, const uint8_t* record) {
  HmacSha256 mac = keyed_mac_for(master_key);
  mac.update(as_bytes(kTagLabel));
  mac.update(ByteView(record, kTagAt));
  return mac.finalize();
}

}  // namespace

Result<ManagedCredential> issue_managed_credential(ByteView master_key, const ManagedCredentialFields& fields) {
  if (master_key.size() < kManagedCredentialMinKeySize) return TelemetryError::bad_arg();
  ManagedCredential record{};
  std::memcpy(record.data(), kMagic.data(), kMagic.size());
  store_le(record.data() + kValueAAt, fields.value_a);
  store_le(record.data() + kValueBAt, fields.value_b);
  store_le(record.data() + kValueCAt, fields.value_c);
  store_le(record.data() + kValidFromAt, fields.valid_from);
  store_le(record.data() + kValidUntilAt, fields.valid_until);
  store_le(record.data() + kValueDAt, fields.value_d);
  // Computed only after every field is written, since the tag covers all of them.
  const Sha256Digest tag = credential_tag(master_key, record.data());
  std::memcpy(record.data() + kTagAt, tag.data(), tag.size());
  return record;
}

Result<ManagedCredentialFields> verify_managed_credential(ByteView master_key, ByteView credential, uint64_t now) {
  if (master_key.size() < kManagedCredentialMinKeySize || credential.size() != kManagedCredentialSize) {
    return TelemetryError::bad_arg();
  }
  if (std::memcmp(credential.data(), kMagic.data(), kMagic.size()) != 0) return TelemetryError::bad_arg();
  const uint8_t* record = credential.data();
  const ManagedCredentialFields fields{.value_a = load_le<uint64_t>(record + kValueAAt),
                                       .value_b = load_le<uint32_t>(record + kValueBAt),
                                       .value_c = load_le<uint64_t>(record + kValueCAt),
                                       .valid_from = load_le<uint64_t>(record + kValidFromAt),
                                       .valid_until = load_le<uint64_t>(record + kValidUntilAt),
                                       .value_d = load_le<uint32_t>(record + kValueDAt)};
  // Both ends are inclusive: with a window of 100 to 200, now 100 and 200 pass and 201 fails. A
  // window whose valid_from is above valid_until never passes.
  if (now < fields.valid_from || now > fields.valid_until) {
    return TelemetryError::handler("credential outside validity window");
  }
  const Sha256Digest expected = credential_tag(master_key, record);
  // A constant-time comparison, so the time taken does not depend on how many leading tag bytes
  // match.
  if (CRYPTO_memcmp(expected.data(), record + kTagAt, expected.size()) != 0) {
    return TelemetryError::handler("credential tag mismatch");
  }
  return fields;
}

}  // namespace vorl
