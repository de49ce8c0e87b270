/*
 * Tests the prelude stage of envelope decoding. The quick read_prelude is compared with
 * read_prelude_by_field on crafted bodies, on real packed envelopes stripped of their trailer, and
 * on mutated copies. Each body is read at every cut-short length under both NonceRule values. A
 * second test fixes the order in which read_prelude reports its errors. Both readers take a
 * WireCursor, fill a Prelude and leave the cursor after the prelude.
 */
#include "wire_format/envelope_prelude.h"

#include <gtest/gtest.h>

#include <random>

#include "envelope_fixture.h"

namespace vorl {
namespace {

using testing::EnvelopeTest;

// Outcome, decoded fields and where the cursor stopped, for one reader run.
struct PreludeRead {
  Result<void> outcome;
  Prelude prelude;
  size_t position = 0;
};

// Both readers share this signature, so the same harness drives either one.
PreludeRead read_with(Result<void> (*reader)(WireCursor&, NonceRule, Prelude&), ByteView bytes, NonceRule rule) {
  WireCursor cursor(bytes);
  PreludeRead read;
  read.outcome = reader(cursor, rule, read.prelude);
  read.position = cursor.position();
  return read;
}

// The quick reader and the field-by-field one give the same fields, or the
// same error, for the same bytes.
void expect_same_reading(ByteView bytes, const std::string& what) {
  // Both rules are run because the nonce rule can turn a success into an error.
  for (const NonceRule rule : {NonceRule::Check, NonceRule::Ignore}) {
    const PreludeRead quick = read_with(read_prelude, bytes, rule);
    const PreludeRead careful = read_with(read_prelude_by_field, bytes, rule);
    ASSERT_EQ(quick.outcome.ok(), careful.outcome.ok()) << what;
    // Fields are compared only when both readers succeed; on failure the errors themselves must be
    // equal.
    if (!careful.outcome.ok()) {
      EXPECT_EQ(quick.outcome.error(), careful.outcome.error()) << what;
      continue;
    }
    const Prelude& a = quick.prelude;
    const Prelude& b = careful.prelude;
    // Equal positions mean both readers consumed the same number of bytes.
    EXPECT_EQ(quick.position, careful.position) << what;
    EXPECT_EQ(a.flags, b.flags) << what;
    EXPECT_EQ(a.endpoint_count, b.endpoint_count) << what;
    EXPECT_EQ(a.ty, b.ty) << what;
    EXPECT_EQ(a.payload_length, b.payload_length) << what;
    EXPECT_EQ(a.timestamp_ms, b.timestamp_ms) << what;
    EXPECT_EQ(a.nonce, b.nonce) << what;
    EXPECT_EQ(a.nonce_too_large, b.nonce_too_large) << what;
    EXPECT_EQ(a.address, b.address) << what;
  }
}

// Bodies whose fields take every width: one-byte and ten-byte integers, a
// nonce above 16 bits, an address of 33 bits, an over-long integer.
std::vector<Bytes> crafted_preludes() {
  const Bytes ten_byte_max = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  const Bytes over_long = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  Bytes wide = {0x08, 0x02};
  // Five consecutive fields, each at the ten-byte maximum.
  for (int field = 0; field < 5; ++field) wide.insert(wide.end(), ten_byte_max.begin(), ten_byte_max.end());
  return {
      {0x00, 0x01, 0x64, 0x04, 0xE8, 0x07, 0xAF, 0x84, 0x98, 0xE1, 0x0C, 1, 2, 3, 4},
      {0x08, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80, 0x04, 0xAF, 0x84, 0x98, 0xE1, 0x0C, 1, 2, 3, 4},
      {0x08, 0x01, 0x64, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x80, 0x80, 0x80, 0x80, 0x10, 1, 2, 3, 4, 5, 6, 7, 8},
      wide,
      [&] {
        Bytes b = {0x00, 0x01};
        b.insert(b.end(), over_long.begin(), over_long.end());
        b.insert(b.end(), {0x04, 0x01, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        return b;
      }(),
  };
}

TEST_F(EnvelopeTest, PreludeReadersAgreeOnEveryCutAndMutation) {
  std::vector<Bytes> bodies = crafted_preludes();
  for (const Packet& p : sample_packets()) {
    // Packed envelopes lose their kCrcSize trailer so the readers see only the body.
    Bytes envelope = bytes_of(pack_packet(p).value());
    envelope.resize(envelope.size() - kCrcSize);
    bodies.push_back(std::move(envelope));
  }
  std::mt19937_64 rng(99);
  // The count is fixed before mutating, so appended copies are not mutated again: 5 crafted plus 8
  // packed bodies give 13 originals and 13 * 200 = 2600 mutants.
  const size_t originals = bodies.size();
  for (size_t i = 0; i < originals; ++i) {
    for (int round = 0; round < 200; ++round) {
      Bytes mutated = bodies[i];
      // Mutations land in the first 24 bytes, or anywhere in a shorter body.
      const size_t at = rng() % std::min<size_t>(mutated.size(), 24);  // within the prelude
      mutated[at] = static_cast<uint8_t>(rng());
      bodies.push_back(std::move(mutated));
    }
  }
  for (size_t i = 0; i < bodies.size(); ++i) {
    const ByteView body(bodies[i]);
    // Every cut-short length, down to nothing, takes the quick reader to its
    // fallback at each field in turn.
    for (size_t length = 0; length <= body.size(); ++length) {
      expect_same_reading(body.first(length), "body " + std::to_string(i) + " cut to " + std::to_string(length));
      // Stops at the first failure rather than repeating it for thousands of cut lengths.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(EnvelopeTest, PreludeErrorsComeInTheirOrder) {
  struct Case {
    const char* what;
    Bytes bytes;
    NonceRule rule;
    std::optional<TelemetryError> error;
  };
  const Bytes address = {0xAF, 0x84, 0x98, 0xE1, 0x0C};
  // The first two cases share their bytes: under Check the oversized nonce is reported before the
  // address runs out; under Ignore the read goes on and stops with a short read.
  const std::vector<Case> cases = {
      {"nonce too large before an address cut short",
       {0x08, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80, 0x04, 0xAF},
       NonceRule::Check,
       TelemetryError::unpack("packet nonce too large")},
      {"a nonce too large is only noted by header readers",
       {0x08, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80, 0x04, 0xAF},
       NonceRule::Ignore,
       TelemetryError::unpack("short read")},
      {"a nonce cut short is a short read",
       {0x08, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80},
       NonceRule::Check,
       TelemetryError::unpack("short read")},
      {"address of 33 bits, with room after it",
       {0x00, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80, 0x80, 0x80, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       NonceRule::Check,
       TelemetryError::unpack("source address too large")},
      {"a whole prelude",
       {0x00, 0x01, 0x64, 0x04, 0xE8, 0x07, 0xAF, 0x84, 0x98, 0xE1, 0x0C},
       NonceRule::Check,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Prelude p;
    WireCursor cursor(c.bytes);
    const Result<void> read = read_prelude(cursor, c.rule, p);
    if (c.error) {
      ASSERT_FALSE(read.ok()) << c.what;
      EXPECT_EQ(read.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(read.ok()) << c.what;
      EXPECT_EQ(p.ty, 100u);
      EXPECT_EQ(p.timestamp_ms, 1000u);
      EXPECT_EQ(p.address, sender_address_hash("node"));
      // A whole prelude leaves the cursor exactly at the end of the bytes.
      EXPECT_EQ(cursor.position(), c.bytes.size());
    }
  }
}

}  // namespace
}  // namespace vorl
