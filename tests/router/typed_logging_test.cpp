/*
 * Tests the typed logging path: the log_payload_* helpers that turn spans of numbers into
 * little-endian bytes, and the router's send_log_* and queue_log_* calls that wrap those bytes in
 * a packet of a registered data type. The fixture gives each test fresh data types aimed at kSink
 * and a router named "logger" with one side, whose callback decodes every frame it is handed into
 * Link::packets. The transmit queue is read and drained through RouterTestSeam. Several tests pin
 * down when a nonce is consumed: static-size and count-overflow refusals take none, while the
 * other packet checks take exactly one. Timestamps, nested sends, queued rechecks, sender ids and
 * discovery polling are checked per log.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "router/log_payload.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

// SetUp makes sure the registry knows this id as a handler endpoint, and every type made by
// log_type lists it as its only endpoint.
constexpr uint32_t kSink = 75;            // no handler on the router below: logged packets travel
constexpr uint32_t kUnregistered = 1599;  // never registered

// Copies the bytes into a vector so that EXPECT_EQ can compare and print them.
std::vector<uint8_t> bytes_of(const SharedBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The next two nonces, without taking them: how a test sees whether a call
// took one.
std::array<uint16_t, 2> upcoming_nonces() { return {upcoming_packet_nonce(0), upcoming_packet_nonce(1)}; }

// Each element is written least significant byte first, with elements in span order and no padding
// between them.
TEST(LogPayload, ElementsAreWrittenLittleEndianInOrder) {
  const uint8_t u8[] = {0x00, 0x7F, 0xFF};
  // The int16 value -2 is 0xFFFE and so becomes FE FF.
  const uint16_t i16[] = {0x1234, static_cast<uint16_t>(int16_t{-2})};
  // INT32_MIN is 0x80000000, so its four bytes come out as 00 00 00 80.
  const uint32_t i32[] = {0x12345678, static_cast<uint32_t>(int32_t{-1}),
                          static_cast<uint32_t>(std::numeric_limits<int32_t>::min())};
  const uint64_t i64[] = {0x0102030405060708, static_cast<uint64_t>(int64_t{-2})};
  // The high 64-bit word is shifted up and OR'd with the low one, so the expected bytes begin with
  // the low word 0x090A0B0C0D0E0F10 reversed, followed by the high word reversed.
  const UInt128 i128[] = {(UInt128{0x0102030405060708} << 64) | 0x090A0B0C0D0E0F10,
                          static_cast<UInt128>(static_cast<__int128>(-2))};
  // 1.0f is 0x3F800000 (00 00 80 3F) and -2.5f is 0xC0200000 (00 00 20 C0).
  const float f32[] = {1.0f, -2.5f};
  // -0.0 keeps its sign bit, so it becomes seven zero bytes followed by 0x80 and is not written as
  // plain zero; 0.1 is 0x3FB999999999999A.
  const double f64[] = {1.0, -0.0, 0.1};
  struct Case {
    const char* what;
    Result<SharedBytes> built;
    std::vector<uint8_t> expected;
  };
  // The two empty spans show that an empty input succeeds with an empty payload rather than
  // failing.
  const Case cases[] = {
      {"bytes", log_payload_bytes(u8), {0x00, 0x7F, 0xFF}},
      {"i16", log_payload_i16(i16), {0x34, 0x12, 0xFE, 0xFF}},
      {"i32", log_payload_i32(i32), {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}},
      {"i64",
       log_payload_i64(i64),
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"i128", log_payload_i128(i128), {0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06,
                                        0x05, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"f32", log_payload_f32(f32), {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}},
      {"f64", log_payload_f64(f64), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x80, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
      {"empty i128", log_payload_i128({}), {}},
      {"empty f64", log_payload_f64({}), {}},
  };
  // ASSERT_TRUE ends the test on a failed build, so *c.built is never dereferenced on an error
  // result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.built.ok());
    EXPECT_EQ(bytes_of(*c.built), c.expected);
  }
}

// log_payload_size returns count times width, or size_mismatch_error when the product does not fit
// in 64 bits.
TEST(LogPayload, ImpossibleByteCountsAreRefusedBeforeAnythingIsRead) {
  constexpr uint64_t kTop = uint64_t{1} << 63;
  EXPECT_EQ(log_payload_size(0, 16).value(), 0u);
  // (2^61 - 1) * 8 = 2^64 - 8, which is kU64Max - 7.
  EXPECT_EQ(log_payload_size((uint64_t{1} << 61) - 1, 8).value(), kU64Max - 7);  // the largest that fits
  // Every pair's product is at least 2^64: 2^61 * 8 and 2^63 * 2 both equal 2^64 exactly, which
  // would wrap to 0.
  for (const auto& [count, width] : {std::pair<uint64_t, uint64_t>{uint64_t{1} << 61, 8}, {kTop, 2}, {kU64Max, 16}}) {
    EXPECT_EQ(log_payload_size(count, width).error(), TelemetryError::size_mismatch_error()) << count << " x " << width;
  }
  // One real element behind each span; the counts are chosen so that an
  // unchecked product wraps to exactly that element's width, which would
  // build a plausible payload instead of refusing.
  const uint16_t i16[] = {1};
  const uint64_t i64[] = {1};
  const UInt128 i128[] = {1};
  const float f32[] = {1};
  // The spans claim far more elements than exist, so the refusal has to come from the count check
  // before any element is read. Worked through: (2^63 + 1) * 2 wraps to 2, (2^61 + 1) * 8 to 8,
  // (2^60 + 1) * 16 to 16, and (2^62 + 1) * 4 to 4.
  EXPECT_EQ(log_payload_i16(std::span(i16, (uint64_t{1} << 63) + 1)).error(), TelemetryError::size_mismatch_error());
  EXPECT_EQ(log_payload_i64(std::span(i64, (uint64_t{1} << 61) + 1)).error(), TelemetryError::size_mismatch_error());
  EXPECT_EQ(log_payload_i128(std::span(i128, (uint64_t{1} << 60) + 1)).error(), TelemetryError::size_mismatch_error());
  EXPECT_EQ(log_payload_f32(std::span(f32, (uint64_t{1} << 62) + 1)).error(), TelemetryError::size_mismatch_error());
}

// What the side's callback was handed, decoded; `during_send` runs inside it.
struct Link {
  // Packets in the order the side callback received them.
  std::vector<Packet> packets;
  std::function<void()> during_send;

  // The callback captures this, so the Link has to outlive any router side built from it.
  SideTx packed() {
    return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
      // If a frame fails to unpack, VORL_TRY_ASSIGN returns that error from the callback and
      // nothing is recorded.
      VORL_TRY_ASSIGN(Packet packet, unpack_packet(frame.span()));
      packets.push_back(std::move(packet));
      // std::exchange clears during_send before calling it. It therefore runs only once, and a
      // nested send that reaches this callback again does not run it a second time.
      if (during_send) std::exchange(during_send, nullptr)();
      return {};
    });
  }
};

class TypedLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)schema_registry().ensure_handler_endpoint(kSink);
    // The router clock reads now_, so tests move time by assigning to it.
    router_ = make_router(named("logger"), &now_);
    testing::quiet_discovery(*router_, router_->add_side("link", link_.packed(), false));
  }

  // A fresh data type to the sink endpoint.
  static uint32_t log_type(PacketShape shape) {
    // Ids keep rising across every test in the process, starting at 1500, so each call registers
    // an id this process has not used before.
    static uint32_t next = 1500;
    const uint32_t id = next++;
    const uint32_t to_sink[] = {kSink};
    // EXPECT is used here rather than ASSERT because this helper returns a value. A failed
    // registration is reported, but the id is still returned.
    EXPECT_TRUE(
        schema_registry()
            .register_data_type({.id = id, .name = "LOG_" + std::to_string(id), .shape = shape, .endpoints = to_sink})
            .ok());
    return id;
  }

  // Takes one entry off the transmit queue under the seam, checks that it is not marked
  // skip_local, and returns its packet. std::get throws if the entry is not a RouteRequest.
  std::optional<Packet> pop_queued() {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) -> std::optional<Packet> {
      std::optional<TxQueueEntry> entry = s.pop_tx();
      if (!entry) return std::nullopt;
      EXPECT_FALSE(entry->skip_local);
      return std::get<RouteRequest>(entry->request).item.packet();
    });
  }
  size_t queued() {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.tx_queue.len(); });
  }

  uint64_t now_ = 5000;
  Link link_;
  std::unique_ptr<Router> router_;
};

TEST_F(TypedLoggingTest, LoggedValuesLeaveAsPacketsOfTheirType) {
  const uint32_t f64_type = log_type(PacketShape::dynamic_of(MessageDataType::Float64));
  // The nonce is peeked before the call and without being taken, so it can be matched against the
  // packet's nonce.
  const uint16_t nonce = upcoming_nonces()[0];
  const double values[] = {1.5, -2.0};
  ASSERT_TRUE(router_->send_log_f64(f64_type, values).ok());
  ASSERT_EQ(link_.packets.size(), 1u);
  const Packet& sent = link_.packets[0];
  EXPECT_EQ(sent.ty(), f64_type);
  EXPECT_EQ(std::vector<uint32_t>(sent.endpoints().begin(), sent.endpoints().end()), std::vector<uint32_t>{kSink});
  EXPECT_EQ(sent.sender(), "logger");
  EXPECT_EQ(sent.timestamp_ms(), 5000u);  // no network time: the router clock
  EXPECT_EQ(sent.nonce(), nonce);
  EXPECT_TRUE(sent.destinations().empty());
  EXPECT_EQ(sent.data_as_f64().value(), (std::vector<double>{1.5, -2.0}));

  // Past the packet's inline room the payload takes the shared-buffer road.
  const uint32_t i128_type = log_type(PacketShape::dynamic_of(MessageDataType::Int128));
  // Five 16-byte elements make an 80-byte payload, which is compared byte for byte with what
  // log_payload_i128 builds for the same span.
  const UInt128 wide[] = {1, UInt128{2} << 100, static_cast<UInt128>(static_cast<__int128>(-3)), 4, 5};
  ASSERT_TRUE(router_->send_log_i128(i128_type, wide).ok());
  ASSERT_EQ(link_.packets.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(link_.packets[1].payload().begin(), link_.packets[1].payload().end()),
            bytes_of(log_payload_i128(wide).value()));

  // Element kinds are not compared: one double to a static 8-byte UInt8 type
  // arrives as its eight bytes.
  const uint32_t raw_type = log_type(PacketShape::static_of(MessageDataType::UInt8, 8));
  const double one[] = {1.0};
  ASSERT_TRUE(router_->send_log_f64(raw_type, one).ok());
  ASSERT_EQ(link_.packets.size(), 3u);
  // 1.0 as a double is 0x3FF0000000000000, so its little-endian bytes end in F0 3F.
  EXPECT_EQ(link_.packets[2].data_as_u8().value(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST_F(TypedLoggingTest, StaticSizeIsTestedBeforeANonceIsTaken) {
  // UInt32 times 2 means the type accepts exactly 8 bytes.
  const uint32_t ty = log_type(PacketShape::static_of(MessageDataType::UInt32, 2));
  const std::vector<uint8_t> nine(9, 0xAB);
  // Exactly 8 bytes are accepted and sent at once.
  ASSERT_TRUE(router_->send_log_bytes(ty, std::span(nine).first(8)).ok());
  EXPECT_EQ(link_.packets.size(), 1u);

  const float three[] = {1, 2, 3};
  struct Case {
    const char* what;
    std::function<Result<void>()> log;
    uint64_t got;
  };
  // got is the byte count offered: 7, 9, three 4-byte floats make 12, and an empty span makes 0.
  const Case cases[] = {
      {"7 bytes", [&] { return router_->send_log_bytes(ty, std::span(nine).first(7)); }, 7},
      {"9 bytes", [&] { return router_->send_log_bytes_at(ty, 1, nine); }, 9},
      {"3 floats, queued", [&] { return router_->queue_log_f32(ty, three); }, 12},
      {"no element, queued", [&] { return router_->queue_log_i64_at(ty, 1, {}); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t next = upcoming_nonces()[0];
    // size_mismatch takes the expected size first and the offered size second.
    EXPECT_EQ(c.log().error(), TelemetryError::size_mismatch(8, c.got));
    // next_packet_nonce takes a nonce. If it returns the one peeked before the call, the failed
    // call took none. Taking it here also moves the counter on for the next case.
    EXPECT_EQ(next_packet_nonce(), next);
  }
  // Only the 8-byte send reached the link, and the two refused queue calls left nothing queued.
  EXPECT_EQ(link_.packets.size(), 1u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(TypedLoggingTest, PacketChecksComeAfterTheNonce) {
  const uint32_t f64_type = log_type(PacketShape::dynamic_of(MessageDataType::Float64));
  const uint32_t bool_type = log_type(PacketShape::dynamic_of(MessageDataType::Bool));
  const uint32_t string_type = log_type(PacketShape::dynamic_of(MessageDataType::String));
  const uint32_t binary_type = log_type(PacketShape::dynamic_of(MessageDataType::Binary));
  const uint32_t nodata_type = log_type(PacketShape::dynamic_of(MessageDataType::NoData));
  const float three[] = {1, 2, 3};
  const double one[] = {1.0};
  const uint8_t not_utf8[] = {'o', 'k', 0xFF, 0};
  struct Case {
    const char* what;
    std::function<Result<void>()> log;
    std::optional<TelemetryError> error;  // none: sent with an empty payload
  };
  // 12 bytes is not a whole number of 8-byte Float64 elements, so it fails with size_mismatch(8,
  // 12). An unregistered type has no endpoints. NoData with nothing fails as size_mismatch(0, 0).
  // The dynamic types listed below accept an empty payload.
  const Case cases[] = {
      {"3 floats to Float64", [&] { return router_->send_log_f32(f64_type, three); },
       TelemetryError::size_mismatch(8, 12)},
      {"unregistered type", [&] { return router_->send_log_f64(kUnregistered, one); },
       TelemetryError::empty_endpoints()},
      {"nothing to NoData", [&] { return router_->send_log_i32(nodata_type, {}); },
       TelemetryError::size_mismatch(0, 0)},
      {"bad text to String", [&] { return router_->queue_log_bytes(string_type, not_utf8); },
       TelemetryError::invalid_utf8()},
      {"nothing to Float64", [&] { return router_->send_log_f64(f64_type, {}); }, std::nullopt},
      {"nothing to Bool", [&] { return router_->send_log_bytes(bool_type, {}); }, std::nullopt},
      {"nothing to String", [&] { return router_->send_log_bytes(string_type, {}); }, std::nullopt},
      {"nothing to Binary", [&] { return router_->send_log_i16(binary_type, {}); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = link_.packets.size();
    // Both upcoming nonces are peeked, because a failing case should take the first one and leave
    // the second as next.
    const std::array<uint16_t, 2> next = upcoming_nonces();
    const Result<void> result = c.log();
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_EQ(link_.packets.size(), before);
      // After a refusal, next_packet_nonce returning next[1] shows the call used next[0].
      EXPECT_EQ(next_packet_nonce(), next[1]);  // exactly one taken
    } else {
      ASSERT_TRUE(result.ok());
      ASSERT_EQ(link_.packets.size(), before + 1);
      EXPECT_EQ(link_.packets.back().data_size(), 0u);
      EXPECT_EQ(link_.packets.back().nonce(), next[0]);
    }
  }
  // The invalid UTF-8 queue call was refused without enqueuing anything.
  EXPECT_EQ(queued(), 0u);
}

TEST_F(TypedLoggingTest, ModesChooseTimestampAndDelivery) {
  const uint32_t ty = log_type(PacketShape::dynamic_of(MessageDataType::Int32));
  // This is the clock reading the send and queue forms without a time are expected to use.
  now_ = 777;
  // The bit pattern of -7 is stored in a uint32_t and read back below as int32 -7.
  const uint32_t value[] = {static_cast<uint32_t>(-7)};
  struct Case {
    const char* what;
    std::function<Result<void>()> log;
    bool queued;
    uint64_t timestamp;
  };
  // The _at forms stamp the time they are given, and 0 is stamped as 0 rather than being replaced
  // by the clock. send delivers straight to the side, while queue only enqueues.
  const Case cases[] = {
      {"send", [&] { return router_->send_log_i32(ty, value); }, false, 777},
      {"send at 0", [&] { return router_->send_log_i32_at(ty, 0, value); }, false, 0},
      {"send at", [&] { return router_->send_log_i32_at(ty, 1700000000123, value); }, false, 1700000000123},
      {"queue", [&] { return router_->queue_log_i32(ty, value); }, true, 777},
      {"queue at 0", [&] { return router_->queue_log_i32_at(ty, 0, value); }, true, 0},
      {"queue at", [&] { return router_->queue_log_i32_at(ty, 1700000000123, value); }, true, 1700000000123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = link_.packets.size();
    ASSERT_TRUE(c.log().ok());
    std::optional<Packet> packet;
    if (c.queued) {
      EXPECT_EQ(link_.packets.size(), before);
      packet = pop_queued();
    } else {
      EXPECT_EQ(queued(), 0u);
      // packet is set only when exactly one packet arrived, so the ASSERT below fails in any other
      // case.
      if (link_.packets.size() == before + 1) packet = link_.packets.back();
    }
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->ty(), ty);
    EXPECT_EQ(packet->timestamp_ms(), c.timestamp);
    EXPECT_EQ(packet->data_as_i32().value(), std::vector<int32_t>{-7});
  }
}

TEST_F(TypedLoggingTest, WithoutSynchronisationTheStampIsTheTimeTheHostGave) {
  // No time-sync settings: the router clock stamps packets until the host
  // gives a local time, which then runs on with the clock.
  const uint32_t ty = log_type(PacketShape::dynamic_of(MessageDataType::Int32));
  const uint32_t value[] = {1};
  ASSERT_TRUE(router_->send_log_i32(ty, value).ok());
  ASSERT_FALSE(link_.packets.empty());
  // No local time has been given yet, so the stamp is the router clock's 5000.
  EXPECT_EQ(link_.packets.back().timestamp_ms(), 5000u);

  router_->set_local_network_time({.year = 2026, .month = 1, .day = 1, .hour = 0, .minute = 0, .second = 0});
  now_ += 250;
  ASSERT_TRUE(router_->send_log_i32(ty, value).ok());
  // The stamp is the host's given time plus the 250 ms the router clock has moved since it was
  // set.
  EXPECT_EQ(link_.packets.back().timestamp_ms(), 1'767'225'600'250u);
}

TEST_F(TypedLoggingTest, SendFromInsideASideCallbackIsQueued) {
  const uint32_t ty = log_type(PacketShape::dynamic_of(MessageDataType::Float64));
  const double first[] = {1.0}, second[] = {2.0};
  std::optional<Result<void>> nested;
  // This send runs while the router is still inside the outer send's side callback.
  link_.during_send = [&] { nested = router_->send_log_f64(ty, second); };
  // The nested call reports success, but only the outer value has reached the link.
  ASSERT_TRUE(router_->send_log_f64(ty, first).ok());
  ASSERT_TRUE(nested.has_value());
  EXPECT_TRUE(nested->ok());
  ASSERT_EQ(link_.packets.size(), 1u);
  EXPECT_EQ(link_.packets[0].data_as_f64().value(), std::vector<double>{1.0});

  // The nested packet waits on the queue as a whole new send (not as a side
  // the transmit path found busy) and leaves when the entry is sent.
  std::optional<TxQueueEntry> entry = RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.pop_tx(); });
  // The nested send left exactly one entry, and it is a RouteRequest, as asserted next.
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(std::holds_alternative<RouteRequest>(entry->request));
  EXPECT_FALSE(entry->skip_local);
  EXPECT_EQ(queued(), 0u);
  // Transmitting the popped entry delivers the nested value. during_send was already cleared, so
  // no further nesting happens.
  ASSERT_TRUE(RouterTestSeam::transmit(*router_, entry->request, entry->skip_local, true).ok());
  ASSERT_EQ(link_.packets.size(), 2u);
  EXPECT_EQ(link_.packets[1].data_as_f64().value(), std::vector<double>{2.0});
}

// A queued value is sent on the registry as it stands then: checked again
// when anything changed while it waited, as fresh when nothing did.
TEST_F(TypedLoggingTest, AQueuedValueMeetsTheRegistryAsItIsWhenSent) {
  struct Case {
    const char* what;
    std::function<void(uint32_t ty)> while_queued;
    std::optional<TelemetryError> refused;  // nothing: sent
  };
  // Registering an unrelated endpoint does not block the send. Re-registering the type as a static
  // 3-byte UInt8 makes the queued 8-byte double fail as size_mismatch(3, 8).
  const std::vector<Case> cases = {
      {"nothing changes", [](uint32_t) {}, std::nullopt},
      {"another endpoint is registered",
       [](uint32_t ty) {
         ASSERT_TRUE(schema_registry().register_endpoint({.id = ty, .name = "EP_" + std::to_string(ty)}).ok());
       },
       std::nullopt},
      {"its type takes another shape",
       [](uint32_t ty) {
         const uint32_t to_sink[] = {kSink};
         ASSERT_TRUE(schema_registry().remove_data_type(ty).ok());
         ASSERT_TRUE(schema_registry()
                         .register_data_type({.id = ty,
                                              .name = "LOG_" + std::to_string(ty),
                                              .shape = PacketShape::static_of(MessageDataType::UInt8, 3),
                                              .endpoints = to_sink})
                         .ok());
       },
       TelemetryError::size_mismatch(3, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t ty = log_type(PacketShape::dynamic_of(MessageDataType::Float64));
    const double value[] = {4.5};
    // Cleared per case so that the count below covers only this case's entry.
    link_.packets.clear();
    ASSERT_TRUE(router_->queue_log_f64(ty, value).ok());
    c.while_queued(ty);
    // A refused entry surfaces as this call's error.
    const Result<void> processed = router_->process_tx_queue(0);
    const bool sent = !c.refused;
    if (sent) {
      EXPECT_TRUE(processed.ok());
    } else {
      EXPECT_EQ(processed.error(), *c.refused);
    }
    ASSERT_EQ(link_.packets.size(), sent ? 1u : 0u);
    if (sent) {
      EXPECT_EQ(link_.packets[0].data_as_f64().value(), std::vector<double>{4.5});
    }
    // Whether it was sent or refused, the entry is gone from the queue.
    EXPECT_EQ(queued(), 0u);
  }
}

TEST_F(TypedLoggingTest, ImpossibleCountIsRefusedBeforeAnythingIsRead) {
  // UInt64 times 1 means the type accepts exactly 8 bytes.
  const uint32_t ty = log_type(PacketShape::static_of(MessageDataType::UInt64, 1));
  // Unchecked, 2^61 + 1 elements of 8 bytes would wrap to exactly the type's 8 bytes.
  const uint64_t one[] = {1};
  const std::span<const uint64_t> impossible(one, (uint64_t{1} << 61) + 1);
  const uint16_t next = upcoming_nonces()[0];
  // Both the immediate and the queued form refuse with the generic size_mismatch_error rather than
  // size_mismatch(8, ...), and neither takes a nonce or leaves a packet or queue entry.
  EXPECT_EQ(router_->send_log_i64(ty, impossible).error(), TelemetryError::size_mismatch_error());
  EXPECT_EQ(router_->queue_log_i64_at(ty, 1, impossible).error(), TelemetryError::size_mismatch_error());
  EXPECT_EQ(next_packet_nonce(), next);
  EXPECT_TRUE(link_.packets.empty());
  EXPECT_EQ(queued(), 0u);
}

// A log reads the sender id without a lock while it has not changed: a
// rename (from another thread too), and another router on the same thread,
// are seen by the next log.
TEST_F(TypedLoggingTest, EachLogCarriesTheSenderIdOfItsMoment) {
  const uint32_t ty = log_type(PacketShape::dynamic_of(MessageDataType::UInt8));
  const uint8_t value[] = {1};
  Link other_link;
  // This second router shares now_ but has its own side and Link.
  auto other = make_router(named("other"), &now_);
  testing::quiet_discovery(*other, other->add_side("link", other_link.packed(), false));

  ASSERT_TRUE(router_->send_log_bytes(ty, value).ok());
  ASSERT_TRUE(other->send_log_bytes(ty, value).ok());
  ASSERT_TRUE(router_->send_log_bytes(ty, value).ok());  // this thread's copy is the logger's again
  router_->set_sender_id("renamed");
  ASSERT_TRUE(router_->send_log_bytes(ty, value).ok());
  // The rename runs on another thread and is joined before the next log, so the next log must see
  // it.
  std::thread([&] { router_->set_sender_id("renamed elsewhere"); }).join();
  ASSERT_TRUE(router_->send_log_bytes(ty, value).ok());
  // A router made after another is gone (perhaps at its address) has its own name.
  other.reset();
  // The new router reuses other_link, so that Link collects both routers' packets in order.
  other = make_router(named("successor"), &now_);
  testing::quiet_discovery(*other, other->add_side("link", other_link.packed(), false));
  ASSERT_TRUE(other->send_log_bytes(ty, value).ok());

  const auto senders = [](const Link& link) {
    std::vector<std::string> names;
    for (const Packet& packet : link.packets) names.push_back(packet.sender().str());
    return names;
  };
  // There are four sends from router_: two before the rename, one after it, and one after the
  // rename done on the other thread.
  EXPECT_EQ(senders(link_), (std::vector<std::string>{"logger", "logger", "renamed", "renamed elsewhere"}));
  EXPECT_EQ(senders(other_link), (std::vector<std::string>{"other", "successor"}));
}

// A log learns without a lock that time synchronisation holds nothing: a
// local time set, and synchronisation switched off again, are seen by the
// next log's stamp.
TEST_F(TypedLoggingTest, EachLogIsStampedWithTheNetworkTimeOfItsMoment) {
  const uint32_t ty = log_type(PacketShape::dynamic_of(MessageDataType::UInt8));
  const uint8_t value[] = {1};
  ASSERT_TRUE(router_->send_log_bytes(ty, value).ok());
  router_->set_local_network_time({.year = 2026, .month = 12, .day = 15, .hour = 9, .minute = 0, .second = 0});
  // network_time_ms now has a value. The assert that follows makes sure it differs from the clock,
  // so the stamps tell the two sources apart.
  const std::optional<uint64_t> network = router_->network_time_ms();
  ASSERT_TRUE(network.has_value());
  ASSERT_NE(*network, now_);
  ASSERT_TRUE(router_->send_log_bytes(ty, value).ok());
  router_->configure_timesync(std::nullopt);  // forgets the local time
  ASSERT_TRUE(router_->send_log_bytes(ty, value).ok());

  ASSERT_EQ(link_.packets.size(), 3u);
  EXPECT_EQ(link_.packets[0].timestamp_ms(), now_);
  // now_ has not moved, so the second log carries the network time read just before it.
  EXPECT_EQ(link_.packets[1].timestamp_ms(), *network);
  EXPECT_EQ(link_.packets[2].timestamp_ms(), now_);
}

// Every log polls discovery, without a lock while nothing can be due. Each
// public way of restarting the announce schedule makes the next log, at the
// same moment, announce and move the schedule on.
TEST(LogDiscoveryPoll, EachWayOfRestartingTheScheduleIsSeenByTheNextLog) {
  // Each case builds its own router with its own clock starting at 10'000 ms, and its frames go to
  // a side that discards them.
  const uint32_t ty = testing::register_test_type(1598, {kSink});
  const uint8_t value[] = {1};
  struct Case {
    const char* what;
    std::function<void(Router&)> restart;
  };
  // Builds a side callback that accepts every frame and keeps nothing.
  const auto discard = [] {
    return std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; });
  };
  const Case cases[] = {
      {"rename", [](Router& r) { r.set_sender_id("renamed"); }},
      {"side added", [&](Router& r) { r.add_side("second", discard(), false); }},
      {"side removed", [&](Router& r) { ASSERT_TRUE(r.remove_side(r.add_side("brief", discard(), false)).ok()); }},
      {"network variable enabled", [&](Router& r) { ASSERT_TRUE(r.enable_network_variable(ty, true, true).ok()); }},
      {"route setting", [](Router& r) { ASSERT_TRUE(r.set_typed_route(ItemSource::local(), 1597, 0, false).ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t now = 10'000;
    auto router = make_router(named("poller"), &now);
    router->add_side("link", discard(), false);
    const auto next_announce = [&] { return router->export_topology().next_announce_ms; };
    ASSERT_TRUE(router->send_log_bytes(ty, value).ok());  // the first poll announces
    // After announcing, the next announce is due 250 ms later.
    ASSERT_EQ(next_announce(), now + 250);
    now += 100;
    ASSERT_TRUE(router->send_log_bytes(ty, value).ok());  // nothing due
    // At 10'100 no announce is due, so the schedule still points at 10'250, which is now + 150.
    ASSERT_EQ(next_announce(), now + 150);

    c.restart(*router);
    // After the change, the next announce is due at the current moment.
    ASSERT_EQ(next_announce(), now) << "the change restarts the schedule";
    ASSERT_TRUE(router->send_log_bytes(ty, value).ok());
    // The log at the same moment announced and moved the next announce to 250 ms ahead.
    EXPECT_EQ(next_announce(), now + 250);
  }
}

}  // namespace
}  // namespace vorl
