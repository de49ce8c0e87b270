/*
 * Tests the end-to-end seal and open functions, first on the software path against a reference
 * built directly from HMAC-SHA256, then with a callback provider. In the reference, each 32-byte
 * keystream block is a MAC that ends in a block counter, and the tag is a 16-byte MAC prefix over
 * the ciphertext. The fixture registers one 32-byte key under kKeyId in its own CryptoKeySources,
 * and every fixture test seals through that. Installing the logging provider with provider.set
 * routes both calls to it until provider.clear restores the software key. The last test uses the
 * process-wide sources, expects them to start with no key source present, and clears its key
 * before it ends.
 */
#include "crypto/e2e_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "crypto/e2e_cipher.h"
#include "crypto/hmac_sha256.h"
#include "support/byte_pattern.h"

// A provider for the tests: "seals" by copying the plaintext and writing the
// tag "TAG!", "opens" by copying the ciphertext, and records what it was given.
struct ProviderLog {
  int seal_calls = 0;
  int open_calls = 0;
  uint32_t key_id = 0;
  vorl::Bytes nonce;
  vorl::Bytes aad;
  vorl::Bytes tag;
  // Both callbacks overwrite this before doing anything else, so the starting value 99 can never
  // be mistaken for a 0 read afterwards; a 0 proves the caller zeroed the length cells before the
  // call.
  size_t cells_on_entry = 99;            // sum of the length cells when called
  size_t capacity = 0;                   // first output capacity given
  int status = 0;                        // what the callbacks return
  // When set, these replace the length a callback would truthfully report, so a test can claim
  // more bytes than the buffer it was given.
  std::optional<size_t> ciphertext_len;  // lengths to report instead of the true ones
  std::optional<size_t> tag_len;
  std::optional<size_t> plaintext_len;
};

extern "C" {
// Records every argument first and then returns log.status if it is nonzero, leaving the outputs
// and length cells as the caller left them. Otherwise it copies the plaintext, writes up to four
// tag bytes and reports lengths, which default to the plaintext size and 4.
static int log_seal(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad, size_t aad_len,
                    const uint8_t* plaintext, size_t plaintext_len, uint8_t* ciphertext_out, size_t ciphertext_cap,
                    size_t* ciphertext_len, uint8_t* tag_out, size_t tag_cap, size_t* tag_len, void* user) {
  ProviderLog& log = *static_cast<ProviderLog*>(user);
  ++log.seal_calls;
  log.key_id = key_id;
  log.nonce.assign(nonce, nonce + nonce_len);
  log.aad.assign(aad, aad + aad_len);
  // Read before anything is written, so this captures the values the caller put in the cells, not
  // the callback's own.
  log.cells_on_entry = *ciphertext_len + *tag_len;
  log.capacity = ciphertext_cap;
  if (log.status != 0) return log.status;
  // Clipping to the capacity keeps the copy inside the buffer even when a test then reports a
  // larger length through the override.
  std::memcpy(ciphertext_out, plaintext, std::min(plaintext_len, ciphertext_cap));
  std::memcpy(tag_out, "TAG!", std::min<size_t>(4, tag_cap));
  *ciphertext_len = log.ciphertext_len.value_or(plaintext_len);
  *tag_len = log.tag_len.value_or(4);
  return 0;
}
// Records the arguments including the tag, then either fails with log.status or copies the
// ciphertext back as plaintext, clipped to the capacity.
static int log_open(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad, size_t aad_len,
                    const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* tag, size_t tag_len,
                    uint8_t* plaintext_out, size_t plaintext_cap, size_t* plaintext_len, void* user) {
  ProviderLog& log = *static_cast<ProviderLog*>(user);
  ++log.open_calls;
  log.key_id = key_id;
  log.nonce.assign(nonce, nonce + nonce_len);
  log.aad.assign(aad, aad + aad_len);
  log.tag.assign(tag, tag + tag_len);
  log.cells_on_entry = *plaintext_len;
  log.capacity = plaintext_cap;
  if (log.status != 0) return log.status;
  std::memcpy(plaintext_out, ciphertext, std::min(ciphertext_len, plaintext_cap));
  *plaintext_len = log.plaintext_len.value_or(ciphertext_len);
  return 0;
}
}

namespace vorl {
namespace {

Bytes pattern(size_t size, uint8_t seed) { return testing::byte_pattern(size, seed, 13); }

constexpr uint32_t kKeyId = 7;
constexpr uint32_t kUnknownId = 99;
// Output buffers are prefilled with this byte so a test can tell which bytes a call actually
// wrote.
constexpr uint8_t kUntouched = 0xee;

// The keystream and tag written out from their definition, one plain MAC per block.
Bytes reference_ciphertext(ByteView key, uint32_t key_id, ByteView nonce, ByteView aad, ByteView plaintext) {
  uint8_t id[4];
  store_le(id, key_id);
  Bytes out(plaintext.begin(), plaintext.end());
  for (uint64_t counter = 0; counter * 32 < out.size(); ++counter) {
    uint8_t encoded[8];
    store_le(encoded, counter);
    const Sha256Digest block = hmac_sha256(key, {as_bytes(kCryptoStreamLabel), id, nonce, aad, encoded});
    for (size_t i = 0; i < 32 && counter * 32 + i < out.size(); ++i) out[counter * 32 + i] ^= block[i];
  }
  return out;
}
// The tag is computed over the ciphertext rather than the plaintext and keeps only the first 16 of
// the 32 MAC bytes.
Bytes reference_tag(ByteView key, uint32_t key_id, ByteView nonce, ByteView aad, ByteView ciphertext) {
  uint8_t id[4];
  store_le(id, key_id);
  const Sha256Digest mac = hmac_sha256(key, {as_bytes(kCryptoTagLabel), id, nonce, aad, ciphertext});
  return Bytes(mac.begin(), mac.begin() + 16);
}

class CryptoSealOpen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sources_.software_keys.register_key(kKeyId, key_).ok()); }

  struct Sealed {
    Bytes ciphertext;
    Bytes tag;
  };
  // Buffers are exactly plaintext-sized and 16 bytes and are prefilled. They are returned even
  // when sealing fails, so any later comparison fails visibly instead of the helper aborting.
  Sealed seal(ByteView plaintext, ByteView aad) {
    Sealed sealed{Bytes(plaintext.size(), kUntouched), Bytes(16, kUntouched)};
    const Result<SealedLengths> lengths =
        crypto_seal(sources_, kKeyId, nonce_, aad, plaintext, sealed.ciphertext, sealed.tag);
    EXPECT_TRUE(lengths.ok());
    if (lengths.ok()) {
      EXPECT_EQ(*lengths, (SealedLengths{plaintext.size(), 16}));
    }
    return sealed;
  }

  const Bytes key_ = pattern(32, 1);
  const Bytes nonce_ = pattern(12, 2);
  const Bytes aad_ = pattern(5, 3);
  CryptoKeySources sources_;
};

TEST_F(CryptoSealOpen, RoundTripsAndMatchesTheBlockByBlockDefinition) {
  // Covers an empty message, one byte, exactly one block, one byte past a block, 100 bytes (three
  // blocks plus 4) and 32 full blocks.
  for (size_t size : {0, 1, 32, 33, 100, 1024}) {
    SCOPED_TRACE(size);
    const Bytes plaintext = pattern(size, 4);
    const Sealed sealed = seal(plaintext, aad_);
    EXPECT_EQ(sealed.ciphertext, reference_ciphertext(key_, kKeyId, nonce_, aad_, plaintext));
    EXPECT_EQ(sealed.tag, reference_tag(key_, kKeyId, nonce_, aad_, sealed.ciphertext));

    Bytes opened(size + 3, kUntouched);  // a larger buffer keeps its tail
    const Result<size_t> length = crypto_open(sources_, kKeyId, nonce_, aad_, sealed.ciphertext, sealed.tag, opened);
    ASSERT_TRUE(length.ok());
    EXPECT_EQ(*length, size);
    EXPECT_EQ(Bytes(opened.begin(), opened.begin() + size), plaintext);
    EXPECT_EQ(Bytes(opened.begin() + size, opened.end()), Bytes(3, kUntouched));
  }
}

// The same vector is both the source and the destination. The results must match an out-of-place
// seal, so both calls have to tolerate aliased buffers.
TEST_F(CryptoSealOpen, SealsAndOpensInPlace) {
  const Bytes plaintext = pattern(70, 5);
  const Sealed sealed = seal(plaintext, aad_);
  Bytes buffer = plaintext;
  Bytes tag(16);
  ASSERT_TRUE(crypto_seal(sources_, kKeyId, nonce_, aad_, buffer, buffer, tag).ok());
  EXPECT_EQ(buffer, sealed.ciphertext);
  EXPECT_EQ(tag, sealed.tag);
  ASSERT_TRUE(crypto_open(sources_, kKeyId, nonce_, aad_, buffer, tag, buffer).ok());
  EXPECT_EQ(buffer, plaintext);
}

// Each variant changes exactly one input. The check covers the whole first block, the single byte
// of the counter-1 block, and the tag, so a keystream that skipped an input in any block would
// fail here.
TEST_F(CryptoSealOpen, KeystreamDependsOnEveryInputInEveryBlock) {
  const Bytes plaintext = pattern(33, 6);  // two blocks, counters 0 and 1
  const Sealed base = seal(plaintext, aad_);
  Bytes other_aad = aad_;
  other_aad[0] ^= 1;
  const Bytes other_key = pattern(32, 50);
  CryptoKeySources other_sources;
  // Registering the same key bytes under another id isolates the id as the only difference in the
  // "key id, same key" variant.
  ASSERT_TRUE(other_sources.software_keys.register_key(kKeyId + 1, key_).ok());
  ASSERT_TRUE(other_sources.software_keys.register_key(kKeyId, other_key).ok());

  struct Variant {
    const char* name;
    Sealed sealed;
  };
  auto seal_with = [&](const CryptoKeySources& s, uint32_t id, ByteView nonce, ByteView aad) {
    Sealed sealed{Bytes(33), Bytes(16)};
    EXPECT_TRUE(crypto_seal(s, id, nonce, aad, plaintext, sealed.ciphertext, sealed.tag).ok());
    return sealed;
  };
  Bytes other_nonce = nonce_;
  // Flips the top bit of the last nonce byte, the far end from the aad change at byte 0.
  other_nonce[11] ^= 0x80;
  const Variant variants[] = {
      {"aad", seal_with(sources_, kKeyId, nonce_, other_aad)},
      {"nonce", seal_with(sources_, kKeyId, other_nonce, aad_)},
      {"key id, same key", seal_with(other_sources, kKeyId + 1, nonce_, aad_)},
      {"key", seal_with(other_sources, kKeyId, nonce_, aad_)},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    EXPECT_NE(Bytes(v.sealed.ciphertext.begin(), v.sealed.ciphertext.begin() + 32),
              Bytes(base.ciphertext.begin(), base.ciphertext.begin() + 32));
    // Byte 32 is the only byte produced by counter 1 in a 33-byte message.
    EXPECT_NE(v.sealed.ciphertext[32], base.ciphertext[32]);
    EXPECT_NE(v.sealed.tag, base.tag);
  }
}

// For every field, a low bit in the first byte and a high bit in the last byte are flipped. Open
// must refuse with the same handler error each time and leave all 33 output bytes untouched, so
// verification has to finish before any plaintext is written.
TEST_F(CryptoSealOpen, AnyFlippedBitIsRefusedAndNothingIsWritten) {
  const Bytes plaintext = pattern(33, 7);
  const Sealed sealed = seal(plaintext, aad_);
  enum Field { kCiphertext, kNonce, kAad, kTag };
  for (Field field : {kCiphertext, kNonce, kAad, kTag}) {
    for (int bit : {0, 7}) {
      Bytes ciphertext = sealed.ciphertext;
      Bytes nonce = nonce_;
      Bytes aad = aad_;
      Bytes tag = sealed.tag;
      // The reference binds to one of the fresh copies, so only the selected field changes on each
      // pass.
      Bytes& target = field == kCiphertext ? ciphertext : field == kNonce ? nonce : field == kAad ? aad : tag;
      SCOPED_TRACE(::testing::Message() << "field " << field << " bit " << bit);
      (bit == 0 ? target.front() : target.back()) ^= static_cast<uint8_t>(1u << bit);
      Bytes opened(33, kUntouched);
      EXPECT_EQ(crypto_open(sources_, kKeyId, nonce, aad, ciphertext, tag, opened).error(),
                TelemetryError::handler("crypto open"));
      EXPECT_EQ(opened, Bytes(33, kUntouched));
    }
  }
}

struct SealRefusal {
  const char* name;
  uint32_t key_id;
  size_t ciphertext_cap;
  size_t tag_cap;
  TelemetryError error;
};

// An unknown id combined with a short buffer still yields size_mismatch_error, so buffer sizes are
// checked before the key lookup. Only correctly sized buffers let an unknown id reach bad_arg, and
// a refused call must leave the ciphertext buffer untouched.
TEST_F(CryptoSealOpen, SealChecksCapacitiesBeforeTheKey) {
  const Bytes plaintext = pattern(33, 8);
  const SealRefusal cases[] = {
      {"ciphertext short", kKeyId, 32, 16, TelemetryError::size_mismatch_error()},
      {"ciphertext short, unknown id", kUnknownId, 32, 16, TelemetryError::size_mismatch_error()},
      {"tag 15, unknown id", kUnknownId, 33, 15, TelemetryError::size_mismatch_error()},
      {"tag 15", kKeyId, 33, 15, TelemetryError::size_mismatch_error()},
      {"unknown id", kUnknownId, 33, 16, TelemetryError::bad_arg()},
  };
  for (const SealRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ciphertext(c.ciphertext_cap, kUntouched);
    Bytes tag(c.tag_cap, kUntouched);
    EXPECT_EQ(crypto_seal(sources_, c.key_id, nonce_, aad_, plaintext, ciphertext, tag).error(), c.error);
    EXPECT_EQ(ciphertext, Bytes(c.ciphertext_cap, kUntouched));
  }
  // Larger buffers are fine; only the lengths reported are used.
  Bytes ciphertext(40, kUntouched);
  Bytes tag(20, kUntouched);
  const Result<SealedLengths> lengths = crypto_seal(sources_, kKeyId, nonce_, aad_, plaintext, ciphertext, tag);
  ASSERT_TRUE(lengths.ok());
  EXPECT_EQ(*lengths, (SealedLengths{33, 16}));
  // Tag bytes 16 to 19 keep the fill, so sealing writes only the 16 tag bytes it reports.
  EXPECT_EQ(Bytes(tag.begin() + 16, tag.end()), Bytes(4, kUntouched));
}

struct OpenRefusal {
  const char* name;
  uint32_t key_id;
  size_t tag_len;
  size_t plaintext_cap;
  TelemetryError error;
};

// The tag must be exactly 16 bytes, since both 15 and 17 are refused. The plaintext buffer must
// hold at least the ciphertext size, and both size errors win over an unknown id.
TEST_F(CryptoSealOpen, OpenChecksTagLengthAndCapacityBeforeTheKey) {
  const Sealed sealed = seal(pattern(33, 9), aad_);
  const OpenRefusal cases[] = {
      {"tag 15", kKeyId, 15, 33, TelemetryError::size_mismatch_error()},
      {"tag 17", kKeyId, 17, 33, TelemetryError::size_mismatch_error()},
      {"tag 15, unknown id", kUnknownId, 15, 33, TelemetryError::size_mismatch_error()},
      {"tag 17, unknown id", kUnknownId, 17, 33, TelemetryError::size_mismatch_error()},
      {"plaintext short, unknown id", kUnknownId, 16, 32, TelemetryError::size_mismatch_error()},
      {"unknown id", kUnknownId, 16, 33, TelemetryError::bad_arg()},
  };
  for (const OpenRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes tag = sealed.tag;
    tag.resize(c.tag_len, 0);  // 17: the right tag plus one byte
    Bytes opened(c.plaintext_cap, kUntouched);
    EXPECT_EQ(crypto_open(sources_, c.key_id, nonce_, aad_, sealed.ciphertext, tag, opened).error(), c.error);
    EXPECT_EQ(opened, Bytes(c.plaintext_cap, kUntouched));
  }
}

// A provider bypasses the software rules. It is handed the unknown id as given and accepts a
// 4-byte tag buffer, and it sees the full buffer size (8, not 5) as capacity and zeroed length
// cells. After provider.clear, the software key seals again and the call counts show the provider
// is no longer reached.
TEST_F(CryptoSealOpen, ProviderTakesOverWithEveryArgumentAndClearingFallsBack) {
  ProviderLog log;
  ASSERT_TRUE(sources_.provider.set(log_seal, log_open, &log).ok());
  const Bytes plaintext = pattern(5, 10);

  // The software checks do not apply: unknown id and a 4-byte tag buffer.
  Bytes ciphertext(8, kUntouched);
  Bytes tag(4, kUntouched);
  const Result<SealedLengths> sealed = crypto_seal(sources_, kUnknownId, nonce_, aad_, plaintext, ciphertext, tag);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(*sealed, (SealedLengths{5, 4}));
  EXPECT_EQ(Bytes(ciphertext.begin(), ciphertext.begin() + 5), plaintext);
  EXPECT_EQ(as_text(tag), "TAG!");
  EXPECT_EQ(log.seal_calls, 1);
  EXPECT_EQ(log.key_id, kUnknownId);
  EXPECT_EQ(log.nonce, nonce_);
  EXPECT_EQ(log.aad, aad_);
  EXPECT_EQ(log.cells_on_entry, 0u);
  EXPECT_EQ(log.capacity, 8u);

  Bytes opened(6, kUntouched);
  // The plaintext is passed as the ciphertext because this provider's seal copies the plaintext
  // unchanged.
  const Result<size_t> length = crypto_open(sources_, kUnknownId, nonce_, aad_, plaintext, tag, opened);
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(*length, 5u);
  EXPECT_EQ(Bytes(opened.begin(), opened.begin() + 5), plaintext);
  EXPECT_EQ(log.open_calls, 1);
  EXPECT_EQ(as_text(log.tag), "TAG!");
  EXPECT_EQ(log.cells_on_entry, 0u);
  EXPECT_EQ(log.capacity, 6u);

  // Cleared: the software key of the same id seals and opens again.
  sources_.provider.clear();
  const Sealed software = seal(plaintext, aad_);
  EXPECT_EQ(software.ciphertext, reference_ciphertext(key_, kKeyId, nonce_, aad_, plaintext));
  Bytes reopened(5);
  EXPECT_TRUE(crypto_open(sources_, kKeyId, nonce_, aad_, software.ciphertext, software.tag, reopened).ok());
  EXPECT_EQ(reopened, plaintext);
  EXPECT_EQ(log.seal_calls, 1);
  EXPECT_EQ(log.open_calls, 1);
}

// A nonzero status of either sign becomes a handler error naming the operation. A reported length
// above the capacity is refused (ciphertext 6 or tag 5 against buffers of 5 and 4), a length equal
// to the capacity is accepted, and so is a plaintext length of 0.
TEST_F(CryptoSealOpen, ProviderFailuresAndLengthsAboveCapacity) {
  ProviderLog log;
  ASSERT_TRUE(sources_.provider.set(log_seal, log_open, &log).ok());
  const Bytes plaintext = pattern(5, 11);
  Bytes ciphertext(5);
  Bytes tag(4);
  Bytes opened(5);
  auto seal = [&] { return crypto_seal(sources_, kKeyId, nonce_, aad_, plaintext, ciphertext, tag); };
  auto open = [&] { return crypto_open(sources_, kKeyId, nonce_, aad_, plaintext, tag, opened); };

  log.status = -1;
  EXPECT_EQ(seal().error(), TelemetryError::handler("crypto seal"));
  log.status = 7;
  EXPECT_EQ(open().error(), TelemetryError::handler("crypto open"));
  log.status = 0;

  log.ciphertext_len = 6;
  EXPECT_EQ(seal().error(), TelemetryError::size_mismatch_error());
  log.ciphertext_len = 5;  // exactly the capacity
  log.tag_len = 5;
  EXPECT_EQ(seal().error(), TelemetryError::size_mismatch_error());
  log.tag_len = 4;
  EXPECT_EQ(seal().value(), (SealedLengths{5, 4}));

  log.plaintext_len = 6;
  EXPECT_EQ(open().error(), TelemetryError::size_mismatch_error());
  log.plaintext_len = 0;
  EXPECT_EQ(open().value(), 0u);
}

// The process-wide sources serve the forms without a sources argument.
TEST(CryptoProcessWide, SealsAndOpensWithTheRegisteredKey) {
  CryptoKeySources& sources = crypto_key_sources();
  EXPECT_FALSE(crypto_key_source_present());
  ASSERT_TRUE(sources.software_keys.register_key(kKeyId, pattern(20, 1)).ok());
  EXPECT_TRUE(crypto_key_source_present());

  const Bytes plaintext = pattern(40, 2);
  Bytes ciphertext(40), tag(16), opened(40);
  // An empty nonce and empty aad are accepted by the forms without a sources argument.
  ASSERT_TRUE(crypto_seal(kKeyId, {}, {}, plaintext, ciphertext, tag).ok());
  ASSERT_TRUE(crypto_open(kKeyId, {}, {}, ciphertext, tag, opened).ok());
  EXPECT_EQ(opened, plaintext);
  EXPECT_EQ(crypto_seal(kUnknownId, {}, {}, plaintext, ciphertext, tag).error(), TelemetryError::bad_arg());

  sources.software_keys.clear();
  EXPECT_FALSE(crypto_key_source_present());
  // Once the key is cleared, the id that worked before gets bad_arg, the same error as an unknown
  // id.
  EXPECT_EQ(crypto_open(kKeyId, {}, {}, ciphertext, tag, opened).error(), TelemetryError::bad_arg());
}

}  // namespace
}  // namespace vorl
