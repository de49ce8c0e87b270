/*
 * Tests issuing and verifying managed credentials. Issuing writes an 8-byte magic followed by the
 * fields in little-endian order at fixed offsets, and verification returns the same fields when
 * the time lies inside the window. Keys of other lengths act like their SHA-256 digest and keys
 * under 16 bytes are refused. Verification checks the validity window before the tag.
 */
#include "crypto/managed_credential.h"

#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "support/byte_pattern.h"

namespace vorl {
namespace {

// The window runs from 100 to 200, so 150 is inside and 201 is past the end.
const ManagedCredentialFields kFields{
    .value_a = 0x0102030405060708, .value_b = 9, .value_c = 10, .valid_from = 100, .valid_until = 200, .value_d = 11};

TEST(ManagedCredential, RecordLayoutIsLittleEndianAfterTheMagic) {
  const Bytes key = testing::byte_pattern(32, 1, 3);
  const ManagedCredential record = issue_managed_credential(key, kFields).value();
  // The fields follow the magic with no padding: u64 at 8, u32 at 16, then u64s at 20, 28 and 36,
  // and a u32 at 44.
  EXPECT_EQ(as_text(ByteView(record).first(8)), std::string_view("VORLCR1\0", 8));
  EXPECT_EQ(load_le<uint64_t>(record.data() + 8), kFields.value_a);
  EXPECT_EQ(load_le<uint32_t>(record.data() + 16), kFields.value_b);
  EXPECT_EQ(load_le<uint64_t>(record.data() + 20), kFields.value_c);
  EXPECT_EQ(load_le<uint64_t>(record.data() + 28), kFields.valid_from);
  EXPECT_EQ(load_le<uint64_t>(record.data() + 36), kFields.valid_until);
  EXPECT_EQ(load_le<uint32_t>(record.data() + 44), kFields.value_d);
  EXPECT_EQ(verify_managed_credential(key, record, 150).value(), kFields);
}

TEST(ManagedCredential, KeysOfOtherLengthsStandForTheirDigest) {
  const Bytes key = testing::byte_pattern(20, 2, 5);
  const Sha256Digest digest = sha256(key);
  const ManagedCredential record = issue_managed_credential(key, kFields).value();
  EXPECT_EQ(issue_managed_credential(digest, kFields).value(), record);
  EXPECT_EQ(issue_managed_credential(Bytes(15, 1), kFields).error(), TelemetryError::bad_arg());
}

TEST(ManagedCredential, WindowIsCheckedBeforeTheTag) {
  const Bytes key = testing::byte_pattern(32, 1, 3);
  ManagedCredential record = issue_managed_credential(key, kFields).value();
  // Alters byte 60, past the last field, which ends at byte 48, so a check at a valid time reports
  // a tag mismatch.
  record[60] ^= 1;
  // Time 201 fails on the window even though the record is also altered, which shows the window is
  // checked first.
  const TelemetryError outside = verify_managed_credential(key, record, 201).error();
  const TelemetryError forged = verify_managed_credential(key, record, 150).error();
  EXPECT_EQ(outside.text(), "credential outside validity window");
  EXPECT_EQ(forged.text(), "credential tag mismatch");
  EXPECT_EQ(outside.kind(), ErrorKind::HandlerError);
  EXPECT_EQ(forged.kind(), ErrorKind::HandlerError);
}

}  // namespace
}  // namespace vorl
