/*
 * Tests the reader and writer of discovery ADDRESS payloads against hand-built wire bytes. A
 * payload is a 27-byte fixed header, then a length-prefixed hostname, then counted lists of
 * endpoint ids, network-variable ids (version 2 only) and timesync source strings, then an 18-byte
 * link record. decode wraps the bytes in a received ADDRESS packet. Every refusal case must fail
 * as an Unpack error whose text names the field that could not be read. The test schema is
 * registered once for the suite, before any case runs, because endpoint and variable ids are
 * judged against it.
 */
#include "discovery/address_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "discovery/discovery_test_support.h"

namespace vorl {
namespace {

using test::received;
using test::WireBytes;
using Ids = std::vector<uint32_t>;
using Strings = std::vector<std::string>;

class AddressPayloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::register_test_schema(); }
};

Result<AddressPayload> decode(const Bytes& payload) {
  return decode_address_payload(received(kDiscoveryAddressType, payload));
}

// The fixed header up to the hostname: mode 1, state 0, the given address,
// requested 7, birth 1234, owner 0xABCDEF.
WireBytes header(uint8_t version, uint32_t address = 0x0A000001) {
  return WireBytes().u8(version).u8(1).u8(0).u32(address).u32(7).u64(1234).u64(0xABCDEF);
}

// Link record fields in wire order: version 1, flags 0x10, profile 2, max frame 1500, compact
// target 24 and templates 16. That is 1 + 4 + 1 + 4 + 4 + 4 = 18 bytes, matching kLink.
WireBytes link_record() { return WireBytes().u8(1).u32(0x10).u8(2).u32(1500).u32(24).u32(16); }

const LinkCapabilities kLink{1, 0x10, 2, 1500, 24, 16};

// Everything after the network-variable list of a well-formed payload: no
// sources, then the link record.
WireBytes tail() { return WireBytes().u32(0).raw(as_text(link_record().bytes())); }

// Prefixes the given bytes with a version-2 header that has the default current address, so
// refusal cases only spell out what follows it.
WireBytes v2(const WireBytes& after_header) {
  return header(2).raw(as_text(after_header.bytes()));
}

TEST_F(AddressPayloadTest, VersionTwoHandWorkedBytes) {
  // Endpoints 5, 201, 3, 5 decode to {3, 5}: sorted, with the duplicate merged and 201 dropped.
  // Network variables 301, 9, 300 give {300, 301}. Sources "gps", "", "atomic" give {"atomic",
  // "gps"}, with the empty entry gone.
  const WireBytes payload = header(2)
                                .str("rover")
                                .u32(4).u32(5).u32(201).u32(3).u32(5)
                                .u32(3).u32(301).u32(9).u32(300)
                                .u32(3).str("gps").str("").str("atomic")
                                .raw(as_text(link_record().bytes()));
  const AddressPayload expected{1, 0, 0x0A000001, 7, 1234, 0xABCDEF, "rover", {3, 5}, {300, 301},
                                {"atomic", "gps"}, kLink};
  EXPECT_EQ(decode(payload).value(), expected);
}

TEST_F(AddressPayloadTest, VersionOneHasNoNetworkVariableList) {
  // Its source count follows the endpoint ids directly.
  const WireBytes payload =
      header(1).str("r").u32(1).u32(10).u32(1).str("gps").raw(as_text(link_record().bytes()));
  const AddressPayload address = decode(payload).value();
  EXPECT_EQ(address.endpoints, Ids{10});
  EXPECT_TRUE(address.network_variables.empty());
  EXPECT_EQ(address.timesync_sources, Strings{"gps"});
  EXPECT_EQ(address.link, kLink);
}

TEST_F(AddressPayloadTest, Refusals) {
  // The smallest accepted version-2 payload has hostname "r" and no endpoints, variables or
  // sources: 27 + 5 + 4 + 4 + 4 + 18 = 62 bytes.
  const Bytes full = v2(WireBytes().str("r").u32(0).u32(0).raw(as_text(tail().bytes())));
  ASSERT_TRUE(decode(full).ok());
  // Each cut splits one field. cut(6) keeps only three of the current address's four bytes
  // (offsets 3 to 6), and cut(18) stops inside birth (offsets 11 to 18). full.size() - 17 keeps
  // only the link version byte, so each case fails on the field it splits.
  const auto cut = [&full](size_t length) { return Bytes(full.begin(), full.begin() + length); };
  Bytes trailing = full;
  trailing.push_back(0);

  // Only versions 1 and 2 are read: empty input, 3 and 0 are refused. A count larger than the
  // remaining bytes can hold is refused before its entries are read, as with 3 endpoints followed
  // by 8 bytes. A zero current address and an empty hostname parse but fail as a bad address.
  const struct {
    const char* text;
    Bytes payload;
  } cases[] = {
      {"discovery address version", Bytes{}},
      {"discovery address version", Bytes{3, 1, 0}},
      {"discovery address version", Bytes{0}},
      {"discovery address mode", cut(1)},
      {"discovery address state", cut(2)},
      {"discovery address current", cut(6)},
      {"discovery address requested", cut(10)},
      {"discovery address birth", cut(18)},
      {"discovery address owner", cut(26)},
      {"discovery address hostname", cut(27)},
      {"discovery address hostname", v2(WireBytes().u32(99).u32(0))},
      {"discovery address hostname", v2(WireBytes().str("\xF8\x88\x80\x80\x80").u32(0))},
      {"discovery address endpoint count", v2(WireBytes().str("r").u8(0))},
      {"discovery address endpoint count", v2(WireBytes().str("r").u32(3).u32(3).u32(5))},
      {"bad discovery endpoint", v2(WireBytes().str("r").u32(1).u32(256).u32(0).raw(as_text(tail().bytes())))},
      {"bad discovery endpoint", v2(WireBytes().str("r").u32(1).u32(11).u32(0).raw(as_text(tail().bytes())))},
      {"discovery address network variable count", v2(WireBytes().str("r").u32(0).u8(0))},
      {"discovery address network variable count", v2(WireBytes().str("r").u32(0).u32(2).u32(300))},
      {"bad discovery network variable", v2(WireBytes().str("r").u32(0).u32(1).u32(999).raw(as_text(tail().bytes())))},
      {"discovery address source count", v2(WireBytes().str("r").u32(0).u32(0).u8(0))},
      {"discovery address source count", v2(WireBytes().str("r").u32(0).u32(0).u32(9).u32(0))},
      {"discovery address source", v2(WireBytes().str("r").u32(0).u32(0).u32(1).u32(30).u32(0))},
      {"discovery address link version", v2(WireBytes().str("r").u32(0).u32(0).u32(0))},
      {"discovery address link flags", cut(full.size() - 17)},
      {"discovery address link profile", cut(full.size() - 13)},
      {"discovery address link max frame", cut(full.size() - 12)},
      {"discovery address link compact target", cut(full.size() - 8)},
      {"discovery address link templates", cut(full.size() - 1)},
      {"discovery address trailing bytes", trailing},
      {"bad discovery address", header(2, 0).str("r").u32(0).u32(0).raw(as_text(tail().bytes()))},
      {"bad discovery address", v2(WireBytes().str("").u32(0).u32(0).raw(as_text(tail().bytes())))},
  };
  for (const auto& c : cases) {
    const auto result = decode(c.payload);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().kind(), ErrorKind::Unpack) << c.text;
    EXPECT_EQ(result.error().text(), std::string_view(c.text));
  }
  // The same valid bytes sent as an ANNOUNCE packet fail with InvalidType, so the type is checked
  // before any content is read.
  EXPECT_EQ(decode_address_payload(received(kDiscoveryAnnounceType, full)).error().kind(), ErrorKind::InvalidType);
}

TEST_F(AddressPayloadTest, WriterSortsTheListsAndDropsDiscovery) {
  // The struct holds mode 3 and state 1 but no version; the writer emits version 2 in front of
  // them.
  const AddressPayload address{3,   1,         0x0A000002,         0x0A000003, 99, 77, "base",
                               {10, 201, 3, 10}, {301, 300, 301}, {"ntp", "gps", "ntp"}, kLink};
  const Packet packet = build_address_packet("node-a", 4242, address).value();
  EXPECT_EQ(packet.ty(), kDiscoveryAddressType);
  EXPECT_EQ(packet.endpoints()[0], kDiscoveryEndpoint);
  // The writer sorts and deduplicates each list and drops 201, while the link record passes
  // through unchanged.
  const WireBytes expected = WireBytes()
                                 .u8(2).u8(3).u8(1).u32(0x0A000002).u32(0x0A000003).u64(99).u64(77)
                                 .str("base")
                                 .u32(2).u32(3).u32(10)
                                 .u32(2).u32(300).u32(301)
                                 .u32(2).str("gps").str("ntp")
                                 .raw(as_text(link_record().bytes()));
  EXPECT_EQ(Bytes(packet.payload().begin(), packet.payload().end()), expected.bytes());

  AddressPayload normalised = address;
  normalised.endpoints = {3, 10};
  normalised.network_variables = {300, 301};
  normalised.timesync_sources = {"gps", "ntp"};
  // Reading the packet back gives the input with those normalised lists, and every other field is
  // as written.
  EXPECT_EQ(decode_address_payload(packet).value(), normalised);
}

}  // namespace
}  // namespace vorl
