/*
 * Tests the discovery payload readers and writers for ANNOUNCE, TIMESYNC_SOURCES, TOPOLOGY,
 * MANAGED_VARIABLE_REQUEST, LEAVE and LINK_CAPABILITIES. Hand-worked little-endian bytes check
 * decoding. expect_refusals checks that each malformed payload fails as Unpack with the exact text
 * naming the field. Round trips check that a built packet has the discovery shape and decodes to
 * the normalised input. A wire string is a u32 length followed by its bytes. The test schema is
 * registered once for the suite, because endpoint and variable ids are checked against it.
 */
#include "discovery/discovery_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "discovery/discovery_test_support.h"

namespace vorl {
namespace {

using test::received;
using test::WireBytes;
using Strings = std::vector<std::string>;
using Ids = std::vector<uint32_t>;

class DiscoveryPayloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::register_test_schema(); }
};

// A refusal: the payload, and the Unpack text it must fail with.
struct Refusal {
  const char* text;
  Bytes payload;
};

template <typename Decode>
void expect_refusals(uint32_t ty, std::initializer_list<Refusal> refusals, Decode decode) {
  // Each payload is wrapped as a received packet of type ty. ASSERT_FALSE stops the loop at the
  // first payload that is wrongly accepted, and the streamed text names that case.
  for (const Refusal& r : refusals) {
    const auto result = decode(received(ty, r.payload));
    ASSERT_FALSE(result.ok()) << r.text;
    EXPECT_EQ(result.error().kind(), ErrorKind::Unpack) << r.text;
    EXPECT_EQ(result.error().text(), std::string_view(r.text));
  }
}

// Every builder output must have exactly one endpoint, the discovery endpoint, with the sender and
// timestamp passed in. Its nonce must be nonzero, and it must carry no destinations and no shape
// override.
void expect_discovery_shape(const Packet& packet, uint32_t ty) {
  EXPECT_EQ(packet.ty(), ty);
  EXPECT_EQ(packet.endpoints().span().size(), 1u);
  EXPECT_EQ(packet.endpoints()[0], kDiscoveryEndpoint);
  EXPECT_EQ(packet.sender().view(), "node-a");
  EXPECT_EQ(packet.timestamp_ms(), 4242u);
  EXPECT_NE(packet.nonce(), 0);
  EXPECT_TRUE(packet.destinations().empty());
  EXPECT_FALSE(packet.shape_override().has_value());
}

Bytes payload_of(const Packet& packet) { return Bytes(packet.payload().begin(), packet.payload().end()); }

TEST_F(DiscoveryPayloads, EveryReaderRefusesAPacketOfAnotherType) {
  // Eighteen zero bytes is exactly the link-capabilities width, so only the type check can refuse
  // this packet. Each reader must report InvalidType for a foreign type.
  const Packet other = received(kDiscoveryLeaveType, Bytes(18, 0));
  EXPECT_EQ(decode_announce_payload(other).error().kind(), ErrorKind::InvalidType);
  EXPECT_EQ(decode_timesync_sources_payload(other).error().kind(), ErrorKind::InvalidType);
  EXPECT_EQ(decode_topology_payload(other).error().kind(), ErrorKind::InvalidType);
  EXPECT_EQ(decode_managed_variable_request(other).error().kind(), ErrorKind::InvalidType);
  EXPECT_EQ(decode_link_capabilities(received(kDiscoveryAnnounceType, Bytes(18, 0))).error().kind(),
            ErrorKind::InvalidType);
}

// ---- ANNOUNCE

TEST_F(DiscoveryPayloads, AnnounceHandWorkedBytesDecodeSortedWithoutDiscovery) {
  // Five little-endian ids with no count: 5, 201, 3, 5, 202 decode to {3, 5, 202}, sorted with the
  // duplicate merged and 201 dropped. An empty payload is an empty list.
  const Bytes payload = {5, 0, 0, 0, 201, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 202, 0, 0, 0};
  EXPECT_EQ(decode_announce_payload(received(kDiscoveryAnnounceType, payload)).value(), (Ids{3, 5, 202}));
  EXPECT_EQ(decode_announce_payload(received(kDiscoveryAnnounceType, {})).value(), Ids{});
}

TEST_F(DiscoveryPayloads, AnnounceRefusals) {
  // ANNOUNCE carries no count, so its width must be a multiple of 4, and 6 bytes are refused. Ids
  // 256 and the unregistered 77 fail as bad endpoints whether they come first or last.
  expect_refusals(kDiscoveryAnnounceType,
                  {
                      {"discovery payload width", Bytes{3, 0, 0, 0, 5, 0}},
                      {"bad discovery endpoint", WireBytes().u32(3).u32(256)},
                      {"bad discovery endpoint", WireBytes().u32(77).u32(3)},  // not registered
                  },
                  [](const Packet& p) { return decode_announce_payload(p); });
}

TEST_F(DiscoveryPayloads, AnnounceRoundTrip) {
  const Ids ids = {3, 5, 10, 200, 202};
  const Packet packet = build_announce_packet("node-a", 4242, ids).value();
  expect_discovery_shape(packet, kDiscoveryAnnounceType);
  // The writer emits one u32 per id, in the given order, with no count prefix.
  EXPECT_EQ(payload_of(packet), WireBytes().u32(3).u32(5).u32(10).u32(200).u32(202).bytes());
  EXPECT_EQ(decode_announce_payload(packet).value(), ids);
}

// ---- TIMESYNC_SOURCES

TEST_F(DiscoveryPayloads, TimesyncSourcesHandWorkedBytes) {
  // Count 3, then "b", "", "a", decodes to {"a", "b"}: the empty entry is dropped and the rest
  // sorted. Four zero bytes are a count of 0.
  const Bytes payload = {3, 0, 0, 0, 1, 0, 0, 0, 'b', 0, 0, 0, 0, 1, 0, 0, 0, 'a'};
  EXPECT_EQ(decode_timesync_sources_payload(received(kDiscoveryTimesyncSourcesType, payload)).value(),
            (Strings{"a", "b"}));
  EXPECT_EQ(decode_timesync_sources_payload(received(kDiscoveryTimesyncSourcesType, Bytes(4, 0))).value(),
            Strings{});
}

TEST_F(DiscoveryPayloads, TimesyncSourcesRefusals) {
  // A count is checked against the remaining bytes at a minimum of 4 per entry. u32(2).str("gps")
  // is 11 bytes, leaving 7, which is room for only 1 entry. Five zero bytes read count 0 and leave
  // one byte over. A missing second length, a length of 9 with only 4 bytes after it, and text
  // that is not UTF-8 each fail with their own text.
  expect_refusals(kDiscoveryTimesyncSourcesType,
                  {
                      {"discovery timesync source count", Bytes{0, 0, 0}},
                      {"discovery timesync source count", WireBytes().u32(2).str("gps")},  // 2 > (11-4)/4
                      {"discovery timesync source count", WireBytes().u32(0xFFFFFFFF)},
                      {"discovery timesync trailing bytes", Bytes{0, 0, 0, 0, 0}},
                      {"discovery timesync source len", WireBytes().u32(2).u32(4).raw("abcd")},
                      {"discovery timesync source bytes", WireBytes().u32(1).u32(9).raw("abcd")},
                      {"discovery timesync source utf8", WireBytes().u32(1).str("\xFF")},
                      {"discovery timesync trailing bytes", WireBytes().u32(1).str("gps").u8(0)},
                  },
                  decode_timesync_sources_payload);
}

TEST_F(DiscoveryPayloads, TimesyncSourcesRoundTrip) {
  // The last source is multi-byte UTF-8 text and round trips unchanged. The input is already
  // sorted, so the decoded list equals it.
  const Strings sources = {"atomic", "gps", "\xC3\xA9t\xC3\xA9"};
  const Packet packet = build_timesync_sources_packet("node-a", 4242, sources).value();
  expect_discovery_shape(packet, kDiscoveryTimesyncSourcesType);
  EXPECT_EQ(decode_timesync_sources_payload(packet).value(), sources);
}

// ---- TOPOLOGY

// Board "b" then board "a"; "a" lists endpoint 201 and itself as a connection.
const WireBytes kTwoBoards = WireBytes()
                                 .u32(2)
                                 .str("b")
                                 .u32(1).u32(5)
                                 .u32(1).str("gps")
                                 .u32(1).str("a")
                                 .str("a")
                                 .u32(3).u32(10).u32(201).u32(3)
                                 .u32(0)
                                 .u32(2).str("a").str("b");

TEST_F(DiscoveryPayloads, TopologyFullHandWorkedBytesDecodeNormalised) {
  // A nonzero first u32 is the board count of a full form. Zero starts a delta: a count of changed
  // boards, those boards, then a count of removed sender ids and the ids. Each board is a sender
  // id followed by counted endpoints, counted timesync sources and counted connections.
  const TopologyPayload topology =
      decode_topology_payload(received(kDiscoveryTopologyType, kTwoBoards)).value();
  EXPECT_EQ(topology.form, TopologyPayload::Form::Full);
  // Boards come back sorted by sender id. The endpoints of "a", 10, 201 and 3, become {3, 10}, and
  // its connection to itself is removed, leaving {"b"}.
  const std::vector<TopologyBoard> expected = {{"a", {3, 10}, {}, {"b"}}, {"b", {5}, {"gps"}, {"a"}}};
  EXPECT_EQ(topology.boards, expected);
  EXPECT_TRUE(topology.removed.empty());
}

TEST_F(DiscoveryPayloads, TopologyDeltaHandWorkedBytes) {
  const TopologyPayload empty =
      decode_topology_payload(received(kDiscoveryTopologyType, WireBytes().u32(0).u32(0).u32(0))).value();
  EXPECT_EQ(empty, (TopologyPayload{TopologyPayload::Form::Delta, {}, {}}));

  const WireBytes delta = WireBytes()
                              .u32(0)
                              .u32(1)
                              .str("n").u32(1).u32(202).u32(1).str("").u32(0)
                              .u32(3).str("x").str("").str("x");
  // Board "n" keeps neither endpoint 202 nor its empty source. Removals "x", "", "x" become {"",
  // "x"}: sorted and deduplicated, but the empty id is kept.
  const TopologyPayload topology = decode_topology_payload(received(kDiscoveryTopologyType, delta)).value();
  EXPECT_EQ(topology.form, TopologyPayload::Form::Delta);
  EXPECT_EQ(topology.boards, (std::vector<TopologyBoard>{{"n", {}, {}, {}}}));
  EXPECT_EQ(topology.removed, (Strings{"", "x"}));
}

TEST_F(DiscoveryPayloads, TopologyRefusals) {
  // A board whose count fields are the cases' subject; `tail` follows its sender id.
  const auto one_board = [](const WireBytes& tail) {
    WireBytes bytes = WireBytes().u32(1).str("n");
    return bytes.raw(as_text(tail.bytes()));
  };
  Bytes trailing = kTwoBoards;
  trailing.push_back(0);
  // A board needs at least 16 wire bytes, so 2 boards with 16 bytes left fail as a count. Zero
  // boards reads as a delta whose changed count must follow, so 4 or 7 zero bytes fail there. A
  // delta claiming 1 board with 12 bytes left still uses the board count text. Two removed ids in
  // 4 bytes fail because each id needs at least 4.
  expect_refusals(kDiscoveryTopologyType,
                  {
                      {"discovery topology board count", Bytes{1, 0, 0}},
                      {"discovery topology board count", WireBytes().u32(2).u32(0).u32(0).u32(0).u32(0)},
                      {"discovery topology board count", WireBytes().u32(0xFFFFFFFF).u32(0)},
                      {"discovery topology delta count", Bytes(4, 0)},
                      {"discovery topology delta count", Bytes(7, 0)},
                      {"discovery topology board count", WireBytes().u32(0).u32(1).u32(0).u32(0).u32(0)},
                      {"discovery topology trailing bytes", trailing},
                      {"discovery topology removal count", WireBytes().u32(0).u32(0).u8(0)},
                      {"discovery topology removal count", WireBytes().u32(0).u32(0).u32(2).str("")},
                      {"discovery topology removed sender id", WireBytes().u32(0).u32(0).u32(1).str("\xC0\xAF")},
                      {"discovery topology removed sender id", WireBytes().u32(0).u32(0).u32(1).u32(5)},
                      {"discovery topology trailing bytes", WireBytes().u32(0).u32(0).u32(0).u8(1)},
                      {"discovery topology sender id", WireBytes().u32(1).u32(13).u32(0).u32(0).u32(0)},
                      {"discovery topology sender id", WireBytes().u32(1).str("\xFF").u32(0).u32(0).u32(0)},
                      {"discovery topology endpoint count", one_board(WireBytes().u32(4).u32(3).u32(5).u32(0))},
                      {"bad discovery endpoint", one_board(WireBytes().u32(1).u32(256).u32(0).u32(0))},
                      {"bad discovery endpoint", one_board(WireBytes().u32(1).u32(4).u32(0).u32(0))},
                      {"discovery topology timesync source count", one_board(WireBytes().u32(0).u32(2).u32(0))},
                      {"discovery topology timesync source", one_board(WireBytes().u32(0).u32(1).u32(9).u32(0))},
                      {"discovery topology connection count", WireBytes().u32(1).str("nnnnnn").u32(0).u32(0).u8(0)},
                      {"discovery topology connection count", one_board(WireBytes().u32(0).u32(0).u32(1))},
                      {"discovery topology connection", one_board(WireBytes().u32(0).u32(0).u32(1).str("\x80"))},
                  },
                  [](const Packet& p) { return decode_topology_payload(p); });
}

TEST_F(DiscoveryPayloads, TopologyFullRoundTripNormalisesACopy) {
  // The input repeats board "b", has unsorted lists, and connects "b" to itself.
  const std::vector<TopologyBoard> boards = {{"b", {5, 3, 201}, {"ntp", "gps"}, {"c", "b"}},
                                             {"a", {10}, {}, {}},
                                             {"b", {5, 3, 201}, {"ntp", "gps"}, {"c", "b"}}};
  const std::vector<TopologyBoard> before = boards;
  const Packet packet = build_topology_packet("node-a", 4242, boards).value();
  expect_discovery_shape(packet, kDiscoveryTopologyType);
  // The builder leaves the caller's vector as it was.
  EXPECT_EQ(boards, before);
  const TopologyPayload topology = decode_topology_payload(packet).value();
  EXPECT_EQ(topology.form, TopologyPayload::Form::Full);
  // The duplicate "b" becomes one board, boards sort by sender, 201 is dropped, sources are sorted
  // and the self-connection is removed.
  const std::vector<TopologyBoard> normalised = {{"a", {10}, {}, {}}, {"b", {3, 5}, {"gps", "ntp"}, {"c"}}};
  EXPECT_EQ(topology.boards, normalised);
}

TEST_F(DiscoveryPayloads, TopologyDeltaRoundTrip) {
  const std::vector<TopologyBoard> changed = {{"z", {3}, {"gps"}, {"y"}}};
  const Strings removed = {"q", "", "p"};
  const Packet packet = build_topology_delta_packet("node-a", 4242, changed, removed).value();
  expect_discovery_shape(packet, kDiscoveryTopologyType);
  // The delta writer keeps the given order of removed ids, the empty one included. The reader then
  // sorts them to {"", "p", "q"}.
  EXPECT_EQ(payload_of(packet), WireBytes()
                                    .u32(0)
                                    .u32(1).str("z").u32(1).u32(3).u32(1).str("gps").u32(1).str("y")
                                    .u32(3).str("q").str("").str("p").bytes());
  const TopologyPayload topology = decode_topology_payload(packet).value();
  EXPECT_EQ(topology, (TopologyPayload{TopologyPayload::Form::Delta, changed, {"", "p", "q"}}));
}

TEST_F(DiscoveryPayloads, TopologyOfNoBoardsIsAZeroCountThatReadsAsAShortDelta) {
  const Packet packet = build_topology_packet("node-a", 4242, {}).value();
  // A full topology with no boards writes a single zero count. The reader takes that as a delta
  // and refuses it for its missing changed count, so an empty full topology never reads back.
  EXPECT_EQ(payload_of(packet), Bytes(4, 0));
  EXPECT_EQ(decode_topology_payload(packet).error(), TelemetryError::unpack("discovery topology delta count"));
}

// ---- MANAGED_VARIABLE_REQUEST, LEAVE, LINK_CAPABILITIES

TEST_F(DiscoveryPayloads, ManagedVariableRequest) {
  // The payload is exactly 4 bytes, little-endian: 0x2C + 0x01 * 256 = 300.
  EXPECT_EQ(decode_managed_variable_request(received(kManagedVariableRequestType, Bytes{0x2C, 1, 0, 0})).value(),
            300u);
  // Widths of 5 and 3 bytes are refused, and data types 4096 and 999 are refused as bad.
  expect_refusals(kManagedVariableRequestType,
                  {
                      {"managed variable request width", Bytes{0x2C, 1, 0, 0, 0}},
                      {"managed variable request width", Bytes{0x2C, 1, 0}},
                      {"bad managed variable data type", WireBytes().u32(4096)},
                      {"bad managed variable data type", WireBytes().u32(999)},
                  },
                  decode_managed_variable_request);
  const Packet packet = build_managed_variable_request_packet("node-a", 4242, 301).value();
  expect_discovery_shape(packet, kManagedVariableRequestType);
  EXPECT_EQ(decode_managed_variable_request(packet).value(), 301u);
}

TEST_F(DiscoveryPayloads, LeaveIsEmpty) {
  const Packet packet = build_leave_packet("node-a", 4242).value();
  expect_discovery_shape(packet, kDiscoveryLeaveType);
  EXPECT_EQ(packet.data_size(), 0u);
}

TEST_F(DiscoveryPayloads, LinkCapabilitiesHandWorkedBytesDecodeUnchecked) {
  const Bytes payload = {9,                        // version, not checked
                         0x01, 0x02, 0x03, 0x04,   // flags
                         3,                        // profile
                         0x00, 0x04, 0x00, 0x00,   // max frame 1024
                         0x20, 0x00, 0x00, 0x00,   // compact target 32
                         0xFF, 0xFF, 0xFF, 0xFF};  // templates
  // The flag bytes 01 02 03 04 read little-endian as 0x04030201, and the max frame bytes 00 04 00
  // 00 are 1024.
  const LinkCapabilities expected{9, 0x04030201, 3, 1024, 32, 0xFFFFFFFF};
  EXPECT_EQ(decode_link_capabilities(received(kDiscoveryLinkCapabilitiesType, payload)).value(), expected);
  // The width must be exactly 1 + 4 + 1 + 4 + 4 + 4 = 18 bytes, so 17, 19 and 0 bytes are refused.
  expect_refusals(kDiscoveryLinkCapabilitiesType,
                  {
                      {"discovery link capabilities width", Bytes(17, 0)},
                      {"discovery link capabilities width", Bytes(19, 0)},
                      {"discovery link capabilities width", Bytes{}},
                  },
                  decode_link_capabilities);
  const Packet packet = build_link_capabilities_packet("node-a", 4242, expected).value();
  expect_discovery_shape(packet, kDiscoveryLinkCapabilitiesType);
  // The writer reproduces the hand-worked bytes exactly, including the unchecked version 9.
  EXPECT_EQ(payload_of(packet), payload);
}

}  // namespace
}  // namespace vorl
