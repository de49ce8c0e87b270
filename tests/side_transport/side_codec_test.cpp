/*
 * Tests the side-transport codec by encoding packed envelopes with encode_side_frames on one
 * TestHost and decoding each resulting frame with decode_side_frame on another, checking that the
 * decoded bytes equal the original envelope. TestHost gives the codec, per side, a view holding
 * that side's template cache, its counters and the receive and peer template limits, so a test can
 * read back afterwards what was cached and counted. The suite first registers three data types
 * routed to endpoint 3, one of them reliable, and every envelope built here uses them. The cases
 * cover the frame kind each profile picks, the periodic Full refresh, eviction under template
 * limits, compact frames for unknown templates, plain passthrough and the decoder's refusals.
 */
#include "side_transport/side_codec.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "config/schema_registry.h"
#include "side_transport/compact_frame.h"
#include "side_transport/side_frame.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

// One node's framing state for the tests: a cache per side, counted.
class TestHost final : public SideFramingHost {
 public:
  // Each listed side gets an empty cache; a side not listed has none, so its view carries no cache
  // pointer. The default {1} covers side 1, the only side most tests use.
  explicit TestHost(std::initializer_list<uint64_t> sides = {1}) {
    for (uint64_t side : sides) caches[side];
  }
  // A fresh view is built on every call, so changes a test makes to the limits or caches between
  // calls are seen by the next encode or decode.
  void with_side(uint64_t side, FunctionRef<void(SideFramingView&)> work) override {
    SideFramingView view;
    if (auto it = caches.find(side); it != caches.end()) view.cache = &it->second;
    // operator[] creates counters on demand, so even a side without a cache, such as side 9 below,
    // gets counted.
    view.counters = &counters[side];
    view.receive_template_limit = receive_limit;
    view.peer_template_limit = peer_limit;
    work(view);
  }

  std::map<uint64_t, SideTemplateCache> caches;
  std::map<uint64_t, SideTransportCounters> counters;
  uint64_t receive_limit = kDefaultSideTemplates;
  // Left empty unless a test sets it; a limit of 1 here lowers a router's sent-template limit but
  // not a relay's.
  std::optional<uint64_t> peer_limit;
};

class SideCodecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    (void)schema_registry().ensure_handler_endpoint(3);
    const uint32_t to3[] = {3};
    ASSERT_TRUE(schema_registry()
                    .register_data_type({.id = 600,
                                         .name = "FRAMED",
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = to3})
                    .ok());
    ASSERT_TRUE(schema_registry()
                    .register_data_type({.id = 601,
                                         .name = "FRAMED_OTHER",
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = to3})
                    .ok());
    ASSERT_TRUE(schema_registry()
                    .register_data_type({.id = 602,
                                         .name = "FRAMED_RELIABLE",
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = to3,
                                         .reliable = ReliableMode::Ordered})
                    .ok());
  }

  // With the defaults, two envelopes that differ only in timestamp reuse the same cached template,
  // which is what lets the later frames in the tests below come out compact.
  static SharedBytes envelope(uint64_t timestamp, std::vector<uint8_t> payload = {1, 2, 3}, uint32_t ty = 600,
                              std::string sender = "framer", uint16_t nonce = 9) {
    const uint32_t to3[] = {3};
    return pack_packet(Packet::create(ty, to3, sender, timestamp, nonce, payload).value()).value();
  }

  // Every encoded frame carries its kind at byte 3.
  static SideFrameKind kind_of(const SharedBytes& frame) { return static_cast<SideFrameKind>(frame[3]); }

  // Encodes on the sender's side 1 and decodes on the receiver's side 1.
  static SharedBytes through(TestHost& sender, TestHost& receiver, const SideTransportSettings& settings,
                             const SharedBytes& env, std::vector<SideFrameKind>* kinds = nullptr,
                             FramingNode node = FramingNode::Router) {
    // One envelope may become several frames; each is decoded in order, and a frame that is
    // consumed without completing an envelope yields an empty optional.
    const SideFrames frames = encode_side_frames(sender, node, 1, settings, env).value();
    std::optional<SharedBytes> out;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (kinds) kinds->push_back(kind_of(frames[i]));
      auto decoded = decode_side_frame(receiver, node, 1, frames[i]);
      EXPECT_TRUE(decoded.ok()) << decoded.error().debug_string();
      if (decoded.ok() && decoded->has_value()) out = **decoded;
    }
    // A round trip that produced nothing records a failure and returns empty bytes, so the
    // caller's comparison fails instead of crashing.
    EXPECT_TRUE(out.has_value());
    return out.value_or(SharedBytes());
  }
};

// Compares contents only; the passthrough test uses shares_with when identity of the buffer
// matters.
bool same(const SharedBytes& a, const SharedBytes& b) { return std::ranges::equal(a.span(), b.span()); }

TEST_F(SideCodecTest, EveryKindRoundTripsOverTheProfiles) {
  struct Case {
    SideTransportProfile profile;
    std::vector<uint64_t> timestamps;
    std::vector<SideFrameKind> kinds;
  };
  using K = SideFrameKind;
  // Equal timestamps give CompactDelta under Template but omit the timestamp under Ipv4Like. A
  // timestamp going back, 90 after 100, gives plain Compact. So does 6 after 5 under Template,
  // while 1000001 after 1000000 uses CompactDelta. A repeat of 1000001 is a zero delta under
  // Template and an omitted timestamp under Ipv4Like.
  const std::vector<Case> cases = {
      {SideTransportProfile::Template, {1000, 1000}, {K::Full, K::CompactDelta}},
      {SideTransportProfile::Ipv4Like, {1000, 1000}, {K::Full, K::CompactOmittedTimestamp}},
      {SideTransportProfile::Ipv6Like, {100, 90}, {K::Full, K::Compact}},
      {SideTransportProfile::Template, {5, 6}, {K::Full, K::Compact}},
      {SideTransportProfile::Template, {1000000, 1000001, 1000001}, {K::Full, K::CompactDelta, K::CompactDelta}},
      {SideTransportProfile::Ipv4Like,
       {1000000, 1000001, 1000001},
       {K::Full, K::CompactDelta, K::CompactOmittedTimestamp}},
  };
  for (const Case& c : cases) {
    // Fresh hosts per case, so every case begins with a Full frame and no template carries over.
    TestHost sender, receiver;
    const auto settings = SideTransportSettings::for_profile(c.profile, 0, 0, kDefaultSideTemplates);
    std::vector<SideFrameKind> kinds;
    for (uint64_t ts : c.timestamps) {
      const SharedBytes env = envelope(ts);
      EXPECT_TRUE(same(through(sender, receiver, settings, env, &kinds), env)) << ts;
    }
    EXPECT_EQ(kinds, c.kinds) << side_transport_profile_name(c.profile);
  }
}

TEST_F(SideCodecTest, ReliableSectionsAndVaryingFieldsSurviveCompactFrames) {
  TestHost sender, receiver;
  const auto settings = SideTransportSettings::for_profile(SideTransportProfile::Template, 0, 0, 64);
  const uint32_t to3[] = {3};
  // The nonce keeps the low 16 bits, so 70000 becomes 4464. Payload lengths are seq % 50: 1, 2, 0
  // and 0.
  for (uint32_t seq : {1u, 2u, 300u, 70000u}) {
    const Packet p =
        Packet::create(602, to3, "framer", 5000 + seq, static_cast<uint16_t>(seq), std::vector<uint8_t>(seq % 50, 7))
            .value();
    // Each packet carries a reliable section with flags 0x02 and an ack of half the sequence
    // number, which must survive the compact frames.
    const SharedBytes env = pack_packet_with_reliable(p, {.flags = 0x02, .seq = seq, .ack = seq / 2}).value();
    EXPECT_TRUE(same(through(sender, receiver, settings, env), env)) << seq;
  }
  // A large compressed payload too.
  const SharedBytes compressed = envelope(9000, std::vector<uint8_t>(500, 0));
  EXPECT_TRUE(same(through(sender, receiver, settings, compressed), compressed));
}

TEST_F(SideCodecTest, EveryNinthFrameIsFullAgain) {
  TestHost sender, receiver;
  const auto settings = SideTransportSettings::for_profile(SideTransportProfile::Template, 0, 0, 64);
  std::vector<SideFrameKind> kinds;
  // Ten frames: the first is Full, then eight CompactDelta with timestamps one apart, then the
  // tenth is Full again.
  for (uint64_t i = 0; i < 10; ++i) through(sender, receiver, settings, envelope(1000 + i), &kinds);
  std::vector<SideFrameKind> expected(10, SideFrameKind::CompactDelta);
  expected.front() = expected.back() = SideFrameKind::Full;
  EXPECT_EQ(kinds, expected);
  // The refresh resends the template under the id it already had, 1, rather than allocating a new
  // one.
  EXPECT_EQ(sender.caches[1].sent.begin()->second.id, 1u);
  EXPECT_EQ(sender.counters[1].full_frames.value, 2u);
  EXPECT_EQ(sender.counters[1].compact_frames.value, 8u);
  EXPECT_EQ(sender.counters[1].compact_delta_frames.value, 8u);
  EXPECT_TRUE(sender.counters[1].min_compact_overhead_bytes.has_value());
  EXPECT_GT(sender.counters[1].bytes_saved.value, 0u);
}

// A template limit of 2, the last argument of for_profile here.
TEST_F(SideCodecTest, TemplateLimitsEvictTheSmallestKeyHash) {
  TestHost sender;
  const auto settings = SideTransportSettings::for_profile(SideTransportProfile::Template, 0, 0, 2);
  const SharedBytes a = envelope(1, {1}, 600, "a"), b = envelope(1, {1}, 600, "b"), c = envelope(1, {1}, 600, "c");
  const auto hash = [](const SharedBytes& e) { return split_envelope_header(e.span())->key_hash; };
  for (const auto* env : {&a, &b}) ASSERT_TRUE(encode_side_frames(sender, FramingNode::Router, 1, settings, *env).ok());
  // The third envelope exceeds the limit: whichever of a and b has the smaller key hash is
  // evicted, and c stays whatever its own hash.
  ASSERT_TRUE(encode_side_frames(sender, FramingNode::Router, 1, settings, c).ok());
  const auto& sent = sender.caches[1].sent;
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent.contains(hash(c)));
  EXPECT_TRUE(sent.contains(std::max(hash(a), hash(b))));
  EXPECT_EQ(sender.counters[1].template_evictions.value, 1u);

  // Peers advertising fewer templates lower a router's limit (not a relay's).
  TestHost limited;
  // A peer limit of 1 caps this router at one sent template, so after three envelopes only one
  // remains.
  limited.peer_limit = 1;
  for (const auto* env : {&a, &b, &c}) {
    ASSERT_TRUE(encode_side_frames(limited, FramingNode::Router, 1, settings, *env).ok());
  }
  EXPECT_EQ(limited.caches[1].sent.size(), 1u);
  // The same peer limit on a relay is ignored, so it keeps the settings' two templates.
  TestHost relay;
  relay.peer_limit = 1;
  for (const auto* env : {&a, &b, &c})
    ASSERT_TRUE(encode_side_frames(relay, FramingNode::Relay, 1, settings, *env).ok());
  EXPECT_EQ(relay.caches[1].sent.size(), 2u);
}

TEST_F(SideCodecTest, ReceivedTemplatesAreBoundedToo) {
  TestHost sender, receiver;
  // With room for one received template, the second Full frame evicts the first, and the receiver
  // counts that eviction.
  receiver.receive_limit = 1;
  const auto settings = SideTransportSettings::for_profile(SideTransportProfile::Template, 0, 0, 64);
  through(sender, receiver, settings, envelope(1, {1}, 600, "a"));
  through(sender, receiver, settings, envelope(1, {1}, 600, "b"));
  EXPECT_EQ(receiver.caches[1].received.size(), 1u);
  EXPECT_EQ(receiver.counters[1].template_evictions.value, 1u);

  TestHost none;
  // A receive limit of 0 stores no template, yet the Full frame still decodes to the envelope.
  none.receive_limit = 0;
  const SharedBytes env = envelope(1, {1}, 600, "a");
  TestHost fresh_sender;
  const SideFrames first = encode_side_frames(fresh_sender, FramingNode::Router, 1, settings, env).value();
  EXPECT_TRUE(same(**decode_side_frame(none, FramingNode::Router, 1, first[0]), env));
  EXPECT_TRUE(none.caches[1].received.empty());
  // The timestamp is still recorded under template id 1, the id the fresh sender assigned.
  EXPECT_EQ(none.caches[1].last_received_timestamp.at(1), 1u);  // recorded all the same
}

TEST_F(SideCodecTest, CompactFrameForAnUnknownTemplate) {
  TestHost sender, receiver;
  const auto settings = SideTransportSettings::for_profile(SideTransportProfile::Template, 0, 0, 64);
  // The first Full frame is thrown away, so the receiver never learns the template that the
  // second, compact frame refers to.
  ASSERT_TRUE(encode_side_frames(sender, FramingNode::Router, 1, settings, envelope(1000)).ok());
  const SharedBytes compact = encode_side_frames(sender, FramingNode::Router, 1, settings, envelope(1001)).value()[0];
  ASSERT_NE(kind_of(compact), SideFrameKind::Full);
  // A router drops the unknown compact frame without output, while a relay reports it as an error.
  EXPECT_FALSE(decode_side_frame(receiver, FramingNode::Router, 1, compact).value().has_value());
  EXPECT_EQ(decode_side_frame(receiver, FramingNode::Relay, 1, compact).error(),
            TelemetryError::unpack("unknown side compact template"));
}

TEST_F(SideCodecTest, PlainInputPassesThrough) {
  TestHost host;
  // None of these is a side frame, the empty input included, so each comes back as the very same
  // buffer, not a copy.
  for (const std::vector<uint8_t>& bytes : std::vector<std::vector<uint8_t>>{
           {'V', 'K', 'R', 1, 0, 0, 0}, {'V', 'K', 'X', 1, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}}) {
    const SharedBytes input(bytes);
    const auto decoded = decode_side_frame(host, FramingNode::Router, 1, input).value();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->shares_with(input));
  }
  // Default settings frame nothing: the single frame is the envelope itself, and no counter moves.
  const auto canonical = SideTransportSettings{};
  const SharedBytes env = envelope(1);
  const SideFrames frames = encode_side_frames(host, FramingNode::Router, 1, canonical, env).value();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].shares_with(env));
  EXPECT_EQ(host.counters[1].raw_bytes.value, 0u);  // nothing counted
}

TEST_F(SideCodecTest, DecoderRefusals) {
  TestHost host;
  // build_side_frame wraps a kind byte and a body into a frame whose last byte is covered by the
  // CRC check, as the tampered case shows.
  const auto frame = [](uint8_t kind, std::vector<uint8_t> body) { return build_side_frame(kind, body); };
  SharedBytes bad_crc = frame(1, {1, 2, 3});
  std::vector<uint8_t> tampered(bad_crc.begin(), bad_crc.end());
  // Flipping the low bit of the final byte must be enough to fail the CRC.
  tampered.back() ^= 1;
  // Kinds 0 and 6 are outside the known range. An empty Full body cannot hold a template id. Five
  // bytes in the id position form an id beyond the decoder's range. A seven-byte chunk body and an
  // empty compact body are too short. The last compact body has its flag byte followed by an
  // oversized id.
  const std::vector<std::pair<SharedBytes, TelemetryError>> refusals = {
      {SharedBytes(tampered), TelemetryError::unpack("side transport crc32 mismatch")},
      {frame(0, {}), TelemetryError::unpack("unknown side transport frame")},
      {frame(6, {}), TelemetryError::unpack("unknown side transport frame")},
      {frame(1, {}), TelemetryError::unpack("short read")},
      {frame(1, {0x80, 0x80, 0x80, 0x80, 0x10}), TelemetryError::unpack("side template id too large")},
      {frame(3, {1, 2, 3, 4, 5, 6, 7}), TelemetryError::unpack("short side chunk frame")},
      {frame(2, {}), TelemetryError::unpack("short side compact frame")},
      {frame(2, {0, 0x80, 0x80, 0x80, 0x80, 0x10}), TelemetryError::unpack("side template id too large")},
  };
  for (const auto& [input, error] : refusals) {
    const auto result = decode_side_frame(host, FramingNode::Router, 1, input);
    ASSERT_FALSE(result.ok()) << error.debug_string();
    EXPECT_EQ(result.error(), error);
  }
  // A chunk for a side without framing state.
  EXPECT_EQ(decode_side_frame(host, FramingNode::Router, 9, frame(3, {1, 0, 0, 0, 0, 0, 2, 0, 7})).error(),
            TelemetryError::bad_arg());
  // A Full frame with a malformed envelope still hands the bytes on and stores nothing.
  const auto passed = decode_side_frame(host, FramingNode::Router, 1, frame(1, {4, 0xAA, 0xBB})).value();
  EXPECT_EQ(std::vector<uint8_t>(passed->begin(), passed->end()), (std::vector<uint8_t>{0xAA, 0xBB}));
  EXPECT_TRUE(host.caches[1].received.empty());
}

TEST_F(SideCodecTest, CompactTimestampContext) {
  TestHost host;
  const SharedBytes env = envelope(1000);
  const HeaderTemplate tmpl = split_envelope_header(env.span())->make_template();
  // Template 7 is planted straight into the receiver's cache, so compact frames can be built by
  // hand against it.
  host.caches[1].received[7] = tmpl;
  const auto compact = [&](SideFrameKind kind, std::vector<uint8_t> fields) {
    // Every hand-built compact body starts with the envelope's flags byte, which must match the
    // template, and then the template id 7.
    std::vector<uint8_t> body = {env[0], 7};
    body.insert(body.end(), fields.begin(), fields.end());
    return build_side_frame(static_cast<uint8_t>(kind), body);
  };
  // Payload length 3, nonce 9, payload 01 02 03.
  EXPECT_EQ(
      decode_side_frame(host, FramingNode::Router, 1, compact(SideFrameKind::CompactOmittedTimestamp, {3, 9, 1, 2, 3}))
          .error(),
      TelemetryError::unpack("missing side compact timestamp context"));
  // With 1000 as the last timestamp for template 7, an omitted timestamp restores 1000, and a
  // delta of 0 restores it too.
  host.caches[1].last_received_timestamp[7] = 1000;
  EXPECT_TRUE(same(**decode_side_frame(host, FramingNode::Router, 1,
                                       compact(SideFrameKind::CompactOmittedTimestamp, {3, 9, 1, 2, 3})),
                   env));
  EXPECT_TRUE(
      same(**decode_side_frame(host, FramingNode::Router, 1, compact(SideFrameKind::CompactDelta, {3, 0, 9, 1, 2, 3})),
           env));
  // Adding a delta of 1 to UINT64_MAX cannot be represented, so the decoder refuses instead of
  // wrapping.
  host.caches[1].last_received_timestamp[7] = UINT64_MAX;
  EXPECT_EQ(
      decode_side_frame(host, FramingNode::Router, 1, compact(SideFrameKind::CompactDelta, {3, 1, 9, 1, 2, 3})).error(),
      TelemetryError::unpack("side compact timestamp delta overflow"));
  // The same fields as the delta frame above, but with the 0x20 bit set in the flags byte, so the
  // flags no longer match the template's.
  std::vector<uint8_t> wrong_flags = {static_cast<uint8_t>(env[0] | 0x20), 7, 3, 0, 9, 1, 2, 3};
  EXPECT_EQ(decode_side_frame(host, FramingNode::Router, 1, build_side_frame(4, wrong_flags)).error(),
            TelemetryError::unpack("side compact flags mismatch"));
}

}  // namespace
}  // namespace vorl
