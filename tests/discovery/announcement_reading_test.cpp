/*
 * Tests read_announcement, which reads one received discovery packet into an AnnouncementReading
 * whose topology or address is set for those types. It flags payloads naming ids the registry
 * lacks instead of failing them. Reading TOPOLOGY and ADDRESS packets also teaches a process-wide
 * table the node names they carry, and resolve_node_name maps an address_alias back to such a
 * name. Each test uses its own names, since anything one test teaches stays learnt for the rest of
 * the process.
 */
#include "discovery/announcement_reading.h"

#include <gtest/gtest.h>

#include <string>

#include "config/builtin_schema.h"
#include "discovery/discovery_test_support.h"
#include "discovery/node_names.h"

namespace vorl {
namespace {

using test::received;
using test::WireBytes;

class AnnouncementReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::register_test_schema(); }
};

// A full TOPOLOGY of one board: its sender id, endpoints and connections.
WireBytes one_board(std::string_view sender, std::initializer_list<uint32_t> endpoints,
                    std::initializer_list<std::string_view> connections) {
  WireBytes bytes;
  // A board count of 1 makes this a full TOPOLOGY; the u32(0) after the endpoints is an empty
  // timesync source list.
  bytes.u32(1).str(sender).u32(static_cast<uint32_t>(endpoints.size()));
  for (uint32_t id : endpoints) bytes.u32(id);
  bytes.u32(0).u32(static_cast<uint32_t>(connections.size()));
  for (std::string_view name : connections) bytes.str(name);
  return bytes;
}

// An ADDRESS of "rover" whose endpoint and network-variable lists are given.
Packet address_naming(std::vector<uint32_t> endpoints, std::vector<uint32_t> network_variables) {
  // Fields not named keep their defaults. The hostname "rover" is the name that reading this
  // packet teaches.
  const AddressPayload address{.mode = 1,
                               .address = 9,
                               .hostname = "rover",
                               .endpoints = std::move(endpoints),
                               .network_variables = std::move(network_variables)};
  return build_address_packet("rover", 1000, address).value();
}

// What the registry lacks (endpoint 77, data type 9999) makes a payload
// unreadable for want of the schema, not wrong; anything else malformed is
// still an error.
TEST_F(AnnouncementReadingTest, OnlyWhatTheRegistryLacksAsksForTheSchema) {
  struct Case {
    const char* what;
    Packet packet;
    bool lacks_schema;
  };
  const Case cases[] = {
      {"an ANNOUNCE of an unregistered endpoint", received(kDiscoveryAnnounceType, WireBytes().u32(3).u32(77)), true},
      {"a TOPOLOGY board of an unregistered endpoint", received(kDiscoveryTopologyType, one_board("b", {77}, {})),
       true},
      {"an ADDRESS of an unregistered endpoint", address_naming({3, 77}, {}), true},
      {"an ADDRESS of an unregistered network variable", address_naming({3}, {9999}), true},
      {"an ANNOUNCE of an endpoint no wire carries", received(kDiscoveryAnnounceType, WireBytes().u32(256)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<AnnouncementReading> reading = read_announcement(c.packet);
    // A payload lacking schema still reads as ok but carries neither topology nor address.
    // Endpoint 256 instead fails outright with the endpoint error text.
    if (c.lacks_schema) {
      ASSERT_TRUE(reading.ok()) << reading.error().debug_string();
      EXPECT_TRUE(reading->lacks_schema);
      EXPECT_FALSE(reading->topology || reading->address);
    } else {
      ASSERT_FALSE(reading.ok());
      EXPECT_EQ(reading.error().text(), "bad discovery endpoint");
    }
  }
}

TEST_F(AnnouncementReadingTest, ReadsOncePerTypeAndLearnsTheNamesItTells) {
  const Result<AnnouncementReading> topology =
      read_announcement(received(kDiscoveryTopologyType, one_board("reading-board", {3}, {"reading-peer"})));
  ASSERT_TRUE(topology.ok());
  // A TOPOLOGY packet yields only the topology part, with its board's endpoint list intact.
  ASSERT_TRUE(topology->topology);
  EXPECT_EQ(topology->topology->boards.at(0).endpoints, (std::vector<uint32_t>{3}));
  const Result<AnnouncementReading> address = read_announcement(address_naming({3}, {}));
  ASSERT_TRUE(address.ok());
  ASSERT_TRUE(address->address);
  // Each name told is now the name of its wire address in this process.
  for (const char* name : {"reading-board", "reading-peer", "rover"}) {
    EXPECT_EQ(resolve_node_name(address_alias(name)), name);
  }
  const Result<AnnouncementReading> leave = read_announcement(received(kDiscoveryLeaveType, {}));
  ASSERT_TRUE(leave.ok());
  // A LEAVE packet has an empty payload and reads as ok, with no flag or part set.
  EXPECT_FALSE(leave->lacks_schema || leave->topology || leave->address);
}

TEST(NodeNames, AnAddressIsNamedByWhatTheProcessHeardOrByTheBoardsAtHand) {
  const std::string unheard = address_alias("names-unheard");
  // A name never heard resolves to the alias itself, unchanged.
  EXPECT_EQ(resolve_node_name(unheard), unheard);
  const std::vector<TopologyBoard> boards = {{.sender_id = "names-other"}, {.sender_id = "names-unheard"}};
  // Given boards at hand, the alias resolves through the board whose sender id matches, even
  // though that name was never learnt.
  EXPECT_EQ(resolve_node_name(unheard, boards), "names-unheard") << "a TOPOLOGY names its own sender";
  EXPECT_EQ(resolve_node_name("plain-name"), "plain-name");
  EXPECT_EQ(resolve_node_name("@addr:x1"), "@addr:x1") << "not an address";
  learn_node_name("@addr:17");  // an address, not a name: nothing is learnt
  // Because nothing was learnt, the alias of "@addr:17" still resolves only to itself.
  EXPECT_EQ(resolve_node_name(address_alias("@addr:17")), address_alias("@addr:17"));
}

}  // namespace
}  // namespace vorl
