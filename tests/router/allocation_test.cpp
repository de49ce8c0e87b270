// Heap allocations per packet on the two hottest paths of a node, counted by
// replacing the global allocation functions for this executable alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "router/router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_writer.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};

void* counted_allocation(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

// The allocations `work` makes, run `times` times after as many runs to warm
// up the caches every path keeps (per-thread lookups, recycled buffers).
template <typename Work>
uint64_t allocations_per_run(int times, Work&& work) {
  for (int i = 0; i < times; ++i) work(i);
  allocations = 0;
  counting = true;
  for (int i = 0; i < times; ++i) work(times + i);
  counting = false;
  return allocations.load();
}

constexpr uint32_t kSink = 96;

// A Float64 type to an endpoint no handler here serves: `count` values a packet.
uint32_t log_type(uint32_t id, uint64_t count) {
  const uint32_t to_sink[] = {kSink};
  (void)schema_registry().ensure_handler_endpoint(kSink);
  EXPECT_TRUE(schema_registry()
                  .register_data_type({.id = id,
                                       .name = "ALLOC_LOG_" + std::to_string(id),
                                       .shape = PacketShape::static_of(MessageDataType::Float64, count),
                                       .endpoints = to_sink})
                  .ok());
  return id;
}

TEST(Allocations, NonePerLoggedPacketUpTo64Bytes) {
  struct Case {
    uint32_t ty;
    size_t values;  // of 8 bytes each
  };
  const Case cases[] = {{log_type(3301, 1), 1}, {log_type(3308, 8), 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values * 8);
    uint64_t frames = 0;
    // A held clock: work that falls due with time (announcements, expiry)
    // stays out of the count however slowly the loop runs.
    uint64_t now = 1'000'000;
    auto router = make_router(named("alloc-logger"), &now);
    router->add_side("radio", std::make_shared<const PackedSideTx>([&frames](const SharedBytes&) {
                       ++frames;
                       return Result<void>();
                     }),
                     false);
    std::vector<double> values(c.values, 1.5);
    const uint64_t made = allocations_per_run(200, [&](int i) {
      values[0] = i;  // a new reading each time
      ASSERT_TRUE(router->send_log_f64(c.ty, values).ok());
    });
    EXPECT_EQ(frames, 400u);
    EXPECT_EQ(made, 0u);
  }
}

// Distinct packets of `ty` for `endpoint` from one remote sender, packed
// before counting starts.
std::vector<SharedBytes> remote_envelopes(uint32_t ty, uint32_t endpoint, size_t count) {
  std::vector<SharedBytes> envelopes;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t endpoints[] = {endpoint};
    const std::vector<uint8_t> payload(64, static_cast<uint8_t>(i));
    const Packet packet =
        Packet::create(ty, endpoints, "alloc-remote", 1700000000000ull + i, next_packet_nonce(), payload).value();
    envelopes.push_back(pack_packet(packet).value());
  }
  return envelopes;
}

// A router named `hostname` on the held clock `now`, whose one handler
// serves `endpoint` with `handle`.
template <typename Handle>
std::unique_ptr<Router> ground_router(uint32_t endpoint, const char* hostname, uint64_t* now, Handle handle) {
  RouterConfig config = RouterConfig::from_handlers({EndpointHandler::for_packets(endpoint, [handle](const Packet& p) {
    handle(p);
    return Result<void>();
  })});
  config.hostname = SharedText(hostname);
  return make_router(std::move(config), now);
}

// A side that takes every frame and keeps none; its id.
uint64_t add_quiet_side(Router& router) {
  return router.add_side(
      "radio", std::make_shared<const PackedSideTx>([](const SharedBytes&) { return Result<void>(); }), false);
}

TEST(Allocations, NoneFromSideBytesToTheLocalHandler) {
  constexpr uint32_t kHandled = 97;
  const uint32_t ty = testing::register_test_type(3302, {kHandled});
  const std::vector<SharedBytes> envelopes = remote_envelopes(ty, kHandled, 400);
  uint64_t handled = 0;
  uint64_t now = 1'000'000;  // held, as above
  auto router = ground_router(kHandled, "alloc-ground", &now, [&handled](const Packet&) { ++handled; });
  const uint64_t side = add_quiet_side(*router);
  const uint64_t made = allocations_per_run(200, [&](int i) {
    ASSERT_TRUE(router->receive_packed_from_side(envelopes[static_cast<size_t>(i)].span(), side).ok());
  });
  EXPECT_EQ(handled, 400u);
  EXPECT_EQ(made, 0u);
}

// Frames queued in bursts and processed after each: the copies a burst keeps
// waiting reuse their blocks from one burst to the next, and no frame's bytes
// are overwritten while it waits (each carries its own payload, checked in
// order at the handler). Bursts as deep as each thread's ring of spare
// blocks, and shallower ones that leave blocks over.
TEST(Allocations, NoneForQueuedBurstsFromSideBytesToTheLocalHandler) {
  constexpr uint32_t kHandled = 99;
  const uint32_t ty = testing::register_test_type(3304, {kHandled});
  const std::vector<SharedBytes> envelopes = remote_envelopes(ty, kHandled, 256);
  for (const size_t burst : {size_t{64}, size_t{24}}) {
    SCOPED_TRACE(burst);
    std::vector<uint8_t> seen;
    uint64_t now = 1'000'000;  // held, as above
    auto router = ground_router(kHandled, "alloc-queued-ground", &now,
                                [&seen](const Packet& p) { seen.push_back(p.payload()[0]); });
    const uint64_t side = add_quiet_side(*router);
    seen.reserve(2 * 8 * burst);
    size_t next = 0;
    const uint64_t made = allocations_per_run(8, [&](int) {
      for (size_t i = 0; i < burst; ++i, ++next) {
        ASSERT_TRUE(router->receive_packed_queue_from_side(envelopes[next % envelopes.size()].span(), side).ok());
      }
      ASSERT_TRUE(router->process_rx_queue(0).ok());
    });
    ASSERT_EQ(seen.size(), 2 * 8 * burst);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<uint8_t>(i % envelopes.size())) << i;
    EXPECT_EQ(made, 0u);
  }
}

// A relay in a discovered network: the way out is chosen among the routes
// discovery learned, not merely as the one other side.
TEST(Allocations, NoneForwardingByADiscoveredRoute) {
  constexpr uint32_t kFar = 98;
  const uint32_t ty = testing::register_test_type(3303, {kFar});
  const std::vector<SharedBytes> envelopes = remote_envelopes(ty, kFar, 400);
  uint64_t now = 1'000'000;  // held, as above
  auto router = make_router(named("alloc-relay"), &now);
  std::vector<uint64_t> frames(3, 0);
  for (uint64_t& count : frames) {
    router->add_side("link", std::make_shared<const PackedSideTx>([&count](const SharedBytes&) {
                       ++count;
                       return Result<void>();
                     }),
                     false);
  }
  // Side 2 reaches the endpoint; side 1 reaches something else.
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    s.discovery.routes[1].reachable_endpoint_ids = {kFar + 1};
    s.discovery.routes[1].last_seen_ms = now;
    s.discovery.routes[2].reachable_endpoint_ids = {kFar};
    s.discovery.routes[2].last_seen_ms = now;
  });
  const uint64_t made = allocations_per_run(200, [&](int i) {
    ASSERT_TRUE(router->receive_packed_from_side(envelopes[static_cast<size_t>(i)].span(), 0).ok());
  });
  EXPECT_EQ(frames, (std::vector<uint64_t>{0, 0, 400}));
  EXPECT_EQ(made, 0u);
}

}  // namespace
}  // namespace vorl
