/*
 * Checks SHA-256 and HMAC-SHA256 against published vectors, both whole and fed in irregular
 * pieces. Copying a running state carries the message so far, and finalize leaves the object ready
 * for a new message. HMAC input is a list of parts treated as one message, and a pre-keyed HMAC
 * can be copied into independent MACs. Keys up to one 64-byte block are used as they are, and
 * longer keys are hashed first.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hmac_sha256.h"

namespace vorl {
namespace {

// Lowercase, two digits per byte, high nibble first; 0x3c becomes "3c".
std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

Bytes repeated(uint8_t byte, size_t count) { return Bytes(count, byte); }

struct DigestCase {
  const char* name;
  std::string message;
  const char* digest;
};

// FIPS 180-4 example messages.
TEST(Sha256, MatchesPublishedVectorsWhetherFedWholeOrInPieces) {
  const DigestCase cases[] = {
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(sha256(as_bytes(c.message))), c.digest);
    // Pieces that straddle block boundaries in every way.
    Sha256 state;
    std::string_view rest = c.message;
    // Piece sizes run 1, 8, 15, 22 and so on until 127, then 134 and back to 10, so splits land at
    // many offsets within and across 64-byte blocks.
    for (size_t piece = 1; !rest.empty(); piece = piece % 131 + 7) {
      // The last piece is clipped by substr to whatever remains.
      const std::string_view part = rest.substr(0, piece);
      state.update(as_bytes(part));
      rest.remove_prefix(part.size());
    }
    EXPECT_EQ(hex(state.finalize()), c.digest);
  }
}

TEST(Sha256, CopyCarriesTheRunningStateAndFinalizeStartsOver) {
  Sha256 prefix;
  prefix.update(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkl"));
  // The copy and the original continue from the same 36-byte prefix, so both must give the
  // two-block digest.
  Sha256 copy = prefix;
  copy.update(as_bytes("jklmklmnlmnomnopnopq"));
  EXPECT_EQ(hex(copy.finalize()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  prefix.update(as_bytes("jklmklmnlmnomnopnopq"));
  EXPECT_EQ(hex(prefix.finalize()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // After finalize the same object hashes a new message.
  copy.update(as_bytes("abc"));
  EXPECT_EQ(hex(copy.finalize()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct MacCase {
  const char* name;
  Bytes key;
  std::string data;
  const char* mac;  // a prefix of the full MAC for the truncated case
};

// RFC 4231 test cases 1 to 7; case 5 publishes only the first 128 bits.
TEST(HmacSha256, MatchesPublishedVectors) {
  const Bytes case4_key = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
                           0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
  const MacCase cases[] = {
      {"1", repeated(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeated(0xaa, 20), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", case4_key, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5", repeated(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"6", repeated(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeated(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const MacCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.mac;
    // Comparing only the expected length lets the truncated vector sit beside full ones.
    EXPECT_EQ(hex(hmac_sha256(c.key, {as_bytes(c.data)})).substr(0, expected.size()), expected);
    // The list of parts is one concatenated message.
    const std::string_view data = c.data;
    // The message is cut at one third, "Hi There" (8 bytes) at byte 2, with an empty part in
    // between that must add nothing.
    const size_t cut = data.size() / 3;
    EXPECT_EQ(hex(hmac_sha256(c.key, {as_bytes(data.substr(0, cut)), ByteView{}, as_bytes(data.substr(cut))}))
                  .substr(0, expected.size()),
              expected);
  }
}

TEST(HmacSha256, PreKeyedCopiesAreIndependentMacsUnderTheSameKey) {
  // Keyed once; each copy below carries the keyed state without re-keying.
  const HmacSha256 keyed(as_bytes("Jefe"));
  HmacSha256 first = keyed;
  first.update(as_bytes("what do ya want "));
  HmacSha256 second = first;  // a copy mid-message shares the prefix
  first.update(as_bytes("for nothing?"));
  second.update(as_bytes("for something?"));
  EXPECT_EQ(hex(first.finalize()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(second.finalize(), hmac_sha256(as_bytes("Jefe"), {as_bytes("what do ya want for something?")}));
  HmacSha256 third = keyed;  // the original is untouched by its copies
  third.update(as_bytes("what do ya want for nothing?"));
  EXPECT_EQ(hex(third.finalize()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HmacSha256, KeysOfExactlyOneBlockAreUsedAsTheyAre) {
  // 64 bytes: padded with nothing and not hashed; 65 bytes: hashed.
  const Bytes block_key = repeated(0x42, 64);
  const Bytes longer_key = repeated(0x42, 65);
  const Sha256Digest hashed = sha256(longer_key);
  EXPECT_EQ(hmac_sha256(longer_key, {as_bytes("m")}), hmac_sha256(hashed, {as_bytes("m")}));
  EXPECT_NE(hmac_sha256(block_key, {as_bytes("m")}), hmac_sha256(sha256(block_key), {as_bytes("m")}));
}

}  // namespace
}  // namespace vorl
