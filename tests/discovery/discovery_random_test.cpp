// Arbitrary bytes, truncations and mutations of valid payloads, fed to every
// discovery reader: nothing may crash, a reader may only accept what reads
// back the same after writing, and no allocation may outgrow what the payload
// could fill, whatever counts it claims.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "discovery/discovery_round_trip.h"
#include "discovery/discovery_samples.h"
#include "discovery/discovery_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORL_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORL_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef VORL_ALLOCATION_HOOKS
// The sanitizer runtime's allocation hooks (declared here: GCC ships no header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace vorl {
namespace {

using test::WireBytes;

// The largest single allocation made while armed.
std::atomic<bool> g_armed{false};
std::atomic<size_t> g_largest{0};

#ifdef VORL_ALLOCATION_HOOKS
void on_malloc(const volatile void*, size_t size) {
  if (!g_armed.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
void on_free(const volatile void*) {}
const bool kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#else
const bool kHooksInstalled = false;
#endif

// The largest element a reader reserves per minimum wire entry is a string
// (32 bytes for at least 4 wire bytes) or a board (for at least 16): a small
// multiple of the payload. The constant covers fixed-size work.
constexpr size_t kAllocationPerPayloadByte = 8;
constexpr size_t kAllocationSlack = 512;

void decode_with_every_reader(const Packet& packet) {
  (void)decode_announce_payload(packet);
  (void)decode_timesync_sources_payload(packet);
  (void)decode_topology_payload(packet);
  (void)decode_schema_payload(packet);
  (void)decode_managed_variable_request(packet);
  (void)decode_link_capabilities(packet);
  (void)decode_address_payload(packet);
}

class DiscoveryRandom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::register_test_schema(); }

  // Feeds `payload` as type `ty`: the round trip must hold, and no reader may
  // allocate beyond the bound.
  void feed(uint32_t ty, const Bytes& payload) {
    const Packet packet = test::received(ty, payload);
    g_largest = 0;
    g_armed = true;
    decode_with_every_reader(packet);
    g_armed = false;
    ASSERT_LE(g_largest.load(), payload.size() * kAllocationPerPayloadByte + kAllocationSlack)
        << "type " << ty << ", " << payload.size() << " bytes";
    bool accepted = false;
    const char* fault = test::check_discovery_round_trip(ty, payload, &accepted);
    ASSERT_EQ(fault, nullptr) << fault << " (type " << ty << ", " << payload.size() << " bytes)";
    accepted_ += accepted ? 1 : 0;
  }

  uint64_t accepted_ = 0;
};


TEST_F(DiscoveryRandom, EveryValidPayloadIsAcceptedAndRoundTrips) {
  for (const auto& [ty, payload] : test::valid_discovery_payloads()) {
    bool accepted = false;
    EXPECT_EQ(test::check_discovery_round_trip(ty, payload, &accepted), nullptr) << ty;
    EXPECT_TRUE(accepted) << ty;
  }
}

TEST_F(DiscoveryRandom, EveryTruncationOfAValidPayload) {
  for (const auto& [ty, payload] : test::valid_discovery_payloads()) {
    for (size_t length = 0; length < payload.size(); ++length) {
      feed(ty, Bytes(payload.begin(), payload.begin() + length));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(DiscoveryRandom, MutationsOfValidPayloads) {
  std::mt19937_64 random(20261214);
  const auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  // Counts and lengths a forger would try.
  const uint32_t words[] = {0, 1, 2, 3, 4, 16, 200, 201, 255, 256, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  for (const auto& [ty, valid] : test::valid_discovery_payloads()) {
    for (int round = 0; round < 3000; ++round) {
      Bytes payload = valid;
      const int edits = 1 + static_cast<int>(pick(3));
      for (int e = 0; e < edits; ++e) {
        const size_t at = pick(payload.size() + 1);
        switch (pick(5)) {
          case 0:  // one random byte
            if (at < payload.size()) payload[at] = static_cast<uint8_t>(random());
            break;
          case 1:  // a forged u32
            if (at + 4 <= payload.size()) store_le(payload.data() + at, words[pick(std::size(words))]);
            break;
          case 2:  // bytes inserted
            payload.insert(payload.begin() + static_cast<ptrdiff_t>(at), 1 + pick(5), static_cast<uint8_t>(random()));
            break;
          case 3:  // bytes removed
            payload.erase(payload.begin() + static_cast<ptrdiff_t>(at),
                          payload.begin() + static_cast<ptrdiff_t>(std::min(payload.size(), at + 1 + pick(5))));
            break;
          default:  // a bit flipped
            if (at < payload.size()) payload[at] ^= static_cast<uint8_t>(1u << pick(8));
        }
      }
      feed(ty, payload);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(accepted_, 0u) << "mutations should sometimes stay valid";
}

TEST_F(DiscoveryRandom, ArbitraryBytes) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes payload(random() % 96);
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 4);
    const uint32_t ty = test::kReadDiscoveryTypes[random() % test::kReadDiscoveryTypes.size()];
    feed(ty, payload);
    if (HasFatalFailure()) return;
  }
}

TEST_F(DiscoveryRandom, ForgedCountsAllocateNothingLarge) {
  if (!kHooksInstalled) GTEST_SKIP() << "allocation hooks need the sanitizer runtime";
  const WireBytes forged[] = {
      WireBytes().u32(0xFFFFFFFF).u32(0).u32(0).u32(0),           // boards
      WireBytes().u32(0).u32(0).u32(0xFFFFFFFF).u32(0),           // removed ids
      WireBytes().u32(3).u32(0xFFFFFFFF).u32(0).u32(0).u32(0),    // schema endpoints
      WireBytes().u32(3).u32(0).u32(0xFFFFFFFF).u32(0).u32(0),    // schema types
  };
  for (const WireBytes& bytes : forged) {
    for (const uint32_t ty : test::kReadDiscoveryTypes) feed(ty, bytes);
  }
}

}  // namespace
}  // namespace vorl
