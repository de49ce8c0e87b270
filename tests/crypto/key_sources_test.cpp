/*
 * Tests SoftwareKeyTable, CryptoProviderRegistry and CryptoKeySources. It identifies a stored key
 * without reading it, by comparing the MAC of a fixed message from the stored pre-keyed state with
 * a fresh MAC under a candidate key. The table keeps a 32-byte key as is, replaces other lengths
 * of at least 16 by their SHA-256 digest, refuses shorter keys, holds eight ids and overwrites in
 * place on a repeated id. A found key is a shared_ptr that outlives later table changes, and the
 * provider registry accepts only complete seal/open pairs. A threaded test has readers seal
 * without locks while the main thread keeps swapping keys and provider pairs, and counts any
 * result that is neither whole state.
 */
#include "crypto/key_sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto/e2e_crypto.h"
#include "crypto/sha256.h"
#include "support/byte_pattern.h"

namespace vorl {
namespace {

Bytes pattern(size_t size, uint8_t seed) { return testing::byte_pattern(size, seed, 7); }

// What a pre-keyed MAC gives for a fixed message: tells which key it holds.
Sha256Digest probe(const HmacSha256& keyed) {
  // The stored state is const and shared, so the probe updates a copy and the table entry stays
  // unfinalized.
  HmacSha256 mac = keyed;
  mac.update(as_bytes("probe"));
  return mac.finalize();
}
Sha256Digest probe_key(ByteView key) { return hmac_sha256(key, {as_bytes("probe")}); }

TEST(SoftwareKeyTable, ThirtyTwoByteKeysAreKeptAndOtherLengthsReplacedByTheirDigest) {
  for (size_t size : {16, 20, 31, 32, 33, 64, 100}) {
    SCOPED_TRACE(size);
    const Bytes key = pattern(size, 3);
    SoftwareKeyTable table;
    ASSERT_TRUE(table.register_key(1, key).ok());
    const std::shared_ptr<const HmacSha256> keyed = table.find(1);
    ASSERT_NE(keyed, nullptr);
    // Only a length of exactly 32 is stored unchanged; every other accepted length, shorter or
    // longer, must behave like its digest.
    EXPECT_EQ(probe(*keyed), size == 32 ? probe_key(key) : probe_key(sha256(key)));
  }
}

TEST(SoftwareKeyTable, SixteenByteKeySealsLikeItsDigestRegisteredDirectly) {
  const Bytes key = pattern(16, 9);
  const Sha256Digest digest = sha256(key);
  CryptoKeySources short_key;
  CryptoKeySources digest_key;
  ASSERT_TRUE(short_key.software_keys.register_key(4, key).ok());
  ASSERT_TRUE(digest_key.software_keys.register_key(4, digest).ok());
  const Bytes plaintext = pattern(40, 1);
  const Bytes nonce = pattern(12, 2);
  Bytes out_a(40), out_b(40), tag_a(16), tag_b(16);
  ASSERT_TRUE(crypto_seal(short_key, 4, nonce, {}, plaintext, out_a, tag_a).ok());
  ASSERT_TRUE(crypto_seal(digest_key, 4, nonce, {}, plaintext, out_b, tag_b).ok());
  EXPECT_EQ(out_a, out_b);
  EXPECT_EQ(tag_a, tag_b);
}

TEST(SoftwareKeyTable, ShortKeysAreRefusedAndChangeNothing) {
  SoftwareKeyTable table;
  for (size_t size : {0, 1, 15}) {
    SCOPED_TRACE(size);
    // A refused registration must not mark a slot as used.
    EXPECT_EQ(table.register_key(1, pattern(size, 0)).error(), TelemetryError::bad_arg());
    EXPECT_FALSE(table.any_used());
  }
  const Bytes key = pattern(32, 5);
  ASSERT_TRUE(table.register_key(1, key).ok());
  // Refusing a new key for an existing id leaves the old key in place, as the probe then confirms.
  EXPECT_EQ(table.register_key(1, pattern(15, 0)).error(), TelemetryError::bad_arg());
  EXPECT_EQ(probe(*table.find(1)), probe_key(key));
}

TEST(SoftwareKeyTable, SameIdOverwritesItsSlotAndANinthIdDoesNotFit) {
  SoftwareKeyTable table;
  ASSERT_TRUE(table.register_key(100, pattern(32, 1)).ok());
  ASSERT_TRUE(table.register_key(100, pattern(32, 2)).ok());  // same slot, new key
  EXPECT_EQ(probe(*table.find(100)), probe_key(pattern(32, 2)));
  // The overwrite took no second slot: seven more ids fit, an eighth does not.
  for (uint32_t id = 0; id < 7; ++id) ASSERT_TRUE(table.register_key(id, pattern(32, uint8_t(10 + id))).ok()) << id;
  EXPECT_EQ(table.register_key(7, pattern(32, 0)).error(), TelemetryError::size_mismatch_error());
  EXPECT_EQ(table.find(7), nullptr);

  // A full table still replaces the key of an id it holds, and keeps the others.
  ASSERT_TRUE(table.register_key(3, pattern(32, 99)).ok());
  EXPECT_EQ(probe(*table.find(3)), probe_key(pattern(32, 99)));
  EXPECT_EQ(probe(*table.find(100)), probe_key(pattern(32, 2)));
  for (uint32_t id : {0u, 1u, 2u, 4u, 5u, 6u})
    EXPECT_EQ(probe(*table.find(id)), probe_key(pattern(32, uint8_t(10 + id))));

  table.clear();
  EXPECT_FALSE(table.any_used());
  EXPECT_EQ(table.find(100), nullptr);
  // After clear, all eight slots are free again for new ids.
  for (uint32_t id = 200; id < 208; ++id) EXPECT_TRUE(table.register_key(id, pattern(32, 0)).ok()) << id;
}

TEST(SoftwareKeyTable, AKeyFoundStaysUsableAfterTheTableChanges) {
  SoftwareKeyTable table;
  ASSERT_TRUE(table.register_key(1, pattern(32, 1)).ok());
  // The held pointer keeps the old keyed state alive, so overwriting and clearing the table cannot
  // change or free it.
  const std::shared_ptr<const HmacSha256> held = table.find(1);
  ASSERT_TRUE(table.register_key(1, pattern(32, 2)).ok());
  table.clear();
  EXPECT_EQ(probe(*held), probe_key(pattern(32, 1)));
}

// Test callbacks for the provider registry: a provider that tells by its tag
// which of two pairs it belongs to, and fails when handed the other pair's
// user value (a torn read of the pair would do that).
struct PairMark {
  uint8_t mark;
};

extern "C" {
// Fails with 1 when the user value belongs to the other pair or the tag buffer is empty; otherwise
// it writes a one-byte tag equal to the mark.
static int seal_marked(uint8_t mark, const void* user, uint8_t* tag_out, size_t tag_cap, size_t* tag_len) {
  if (static_cast<const PairMark*>(user)->mark != mark || tag_cap < 1) return 1;
  tag_out[0] = mark;
  *tag_len = 1;
  return 0;
}
static int seal_a(uint32_t, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*, size_t,
                  size_t*, uint8_t* tag_out, size_t tag_cap, size_t* tag_len, void* user) {
  return seal_marked('A', user, tag_out, tag_cap, tag_len);
}
static int seal_b(uint32_t, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*, size_t,
                  size_t*, uint8_t* tag_out, size_t tag_cap, size_t* tag_len, void* user) {
  return seal_marked('B', user, tag_out, tag_cap, tag_len);
}
// Always fails; these tests only exercise seal, and the registry needs a non-null open.
static int open_none(uint32_t, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                     size_t, uint8_t*, size_t, size_t*, void*) {
  return 1;
}
}

TEST(CryptoProviderRegistry, IsSetOnlyAsACompletePairAndClearedAsAWhole) {
  PairMark a{'A'};
  CryptoProviderRegistry registry;
  EXPECT_EQ(registry.set(seal_a, nullptr, &a).error(), TelemetryError::bad_arg());
  EXPECT_EQ(registry.set(nullptr, open_none, &a).error(), TelemetryError::bad_arg());
  EXPECT_FALSE(registry.get().has_value());

  ASSERT_TRUE(registry.set(seal_a, open_none, &a).ok());
  // A refused set leaves the previously stored pair intact, as the get below shows.
  EXPECT_EQ(registry.set(seal_b, nullptr, nullptr).error(), TelemetryError::bad_arg());
  const std::optional<CryptoProvider> current = registry.get();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->seal, &seal_a);
  EXPECT_EQ(current->open, &open_none);
  EXPECT_EQ(current->user, &a);

  registry.clear();
  EXPECT_FALSE(registry.get().has_value());
}

TEST(CryptoKeySources, PresentWithAProviderOrAnySoftwareKey) {
  PairMark a{'A'};
  CryptoKeySources sources;
  EXPECT_FALSE(crypto_key_source_present(sources));
  ASSERT_TRUE(sources.provider.set(seal_a, open_none, &a).ok());
  EXPECT_TRUE(crypto_key_source_present(sources));
  sources.provider.clear();
  EXPECT_FALSE(crypto_key_source_present(sources));
  ASSERT_TRUE(sources.software_keys.register_key(12345, pattern(16, 0)).ok());
  EXPECT_TRUE(crypto_key_source_present(sources));
  sources.software_keys.clear();
  EXPECT_FALSE(crypto_key_source_present(sources));
}

// Readers take no lock, so a reader racing a writer must still see either
// the old or the new key (or pair), never a mixture.
TEST(CryptoKeySources, ReadersRacingChangesSeeOnlyWholeKeysAndWholePairs) {
  CryptoKeySources sources;
  const Bytes key_a = pattern(32, 1);
  const Bytes key_b = pattern(32, 2);
  const Bytes plaintext = pattern(64, 3);
  const Bytes nonce = pattern(12, 4);
  auto seal_with = [&](CryptoKeySources& s, Bytes& ciphertext, Bytes& tag) {
    return crypto_seal(s, 1, nonce, {}, plaintext, ciphertext, tag);
  };
  Bytes sealed_a(64), tag_a(16), sealed_b(64), tag_b(16);
  ASSERT_TRUE(sources.software_keys.register_key(1, key_b).ok());
  ASSERT_TRUE(seal_with(sources, sealed_b, tag_b).ok());
  ASSERT_TRUE(sources.software_keys.register_key(1, key_a).ok());
  ASSERT_TRUE(seal_with(sources, sealed_a, tag_a).ok());

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> seals{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Each result is classified. A failure means a seal callback met the other pair's user value.
    // A 16-byte tag must match one of the two software results in full, and anything else must be
    // a one-byte tag of 'A' or 'B'.
    readers.emplace_back([&] {
      Bytes ciphertext(64), tag(16);
      while (!stop.load()) {
        const Result<SealedLengths> sealed = seal_with(sources, ciphertext, tag);
        ++seals;
        if (!sealed.ok()) {
          ++torn;  // a provider pair seen half-replaced
        } else if (sealed->tag_len == 16) {
          // Mixed key bytes would produce neither precomputed ciphertext, so anything but an exact
          // match counts as torn.
          const bool whole = (ciphertext == sealed_a && tag == tag_a) || (ciphertext == sealed_b && tag == tag_b);
          if (!whole) ++torn;
        } else if (sealed->tag_len != 1 || (tag[0] != 'A' && tag[0] != 'B')) {
          ++torn;
        }
      }
    });
  }
  PairMark a{'A'};
  PairMark b{'B'};
  // Enough changes, and enough reads among them, to interleave.
  for (int i = 0; i < 300 || seals.load() < 3000; ++i) {
    ASSERT_TRUE(sources.software_keys.register_key(1, i % 2 ? key_a : key_b).ok());
    if (i % 3 == 0) {
      // Readers can meet the software key, the A pair or the B pair, and each pair's seal checks
      // that its user value matches.
      ASSERT_TRUE(sources.provider.set(seal_a, open_none, &a).ok());
      ASSERT_TRUE(sources.provider.set(seal_b, open_none, &b).ok());
      sources.provider.clear();
    }
  }
  // Readers are stopped and joined before torn is read, so the count is final.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vorl
