/*
 * Tests RouterItem, which holds either an unpacked Packet or its packed frame, together with the
 * priority and cost functions built on it. The suite registers two handler endpoints and two data
 * types, 400 at priority 200 and 401 at 255, once in the process-wide schema registry. Some tests
 * register further endpoints to change the registry between reading a frame's header and using it.
 * The tests check that both forms give the same ids, that copies made after a header reading share
 * it, that type facts fall back to the registry once it has changed, and the byte costs charged
 * for items and transmit entries.
 */
#include "queue/node_item.h"

#include <gtest/gtest.h>

#include "config/schema_registry.h"
#include "queue/item_costs.h"
#include "queue/queue_priority.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

class NodeItemTest : public ::testing::Test {
 protected:
  // Registration goes to the shared registry once per suite, so every test sees types 400 and 401
  // along with whatever endpoints earlier tests added.
  static void SetUpTestSuite() {
    ASSERT_TRUE(schema_registry().ensure_handler_endpoint(3).ok());
    ASSERT_TRUE(schema_registry().ensure_handler_endpoint(9).ok());
    const uint32_t to3[] = {3};
    ASSERT_TRUE(schema_registry()
                    .register_data_type({.id = 400,
                                         .name = "SAMPLE",
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = to3,
                                         .priority = 200})
                    .ok());
    ASSERT_TRUE(schema_registry()
                    .register_data_type({.id = 401,
                                         .name = "URGENT",
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = to3,
                                         .priority = 255})
                    .ok());
  }
  // Only the endpoints, payload and sender vary; the type is always 400.
  static Packet packet(std::vector<uint32_t> endpoints, std::vector<uint8_t> payload, std::string sender = "node") {
    return Packet::create(400, endpoints, sender, 1000, 7, payload).value();
  }
};

TEST_F(NodeItemTest, PackedFrameHasThePacketsId) {
  const Packet p = packet({3}, {1, 2, 3});
  const RouterItem as_packet(p);
  // pack_packet gives the frame form of the same packet, and ids and duplicate keys must not
  // depend on which form the item holds.
  const RouterItem as_packed(pack_packet(p).value());
  EXPECT_EQ(as_packed.item_id(), as_packet.item_id());
  EXPECT_EQ(as_packed.readable_id(), p.packet_id());
  EXPECT_EQ(as_packed.duplicate_key(), as_packet.duplicate_key());
  EXPECT_EQ(as_packet.packet_id().value(), p.packet_id());
  // Only the unpacked form answers packet_id(). The frame form reports an unpack error and gives
  // its id through readable_id() instead.
  EXPECT_EQ(as_packed.packet_id().error(), TelemetryError::unpack("missing packet id"));
  EXPECT_EQ(as_packed.data_type().value(), 400u);
}

TEST_F(NodeItemTest, ValidatedUnpackOfAFrameReadBeforeAndAfterARegistryChange) {
  const Packet p = packet({3}, {4, 5, 6});
  const SharedBytes packed = pack_packet(p).value();
  for (bool change_between : {false, true}) {
    const RouterItem item(packed);
    ASSERT_TRUE(item.packed_header().ok());  // the reading is taken now
    if (change_between) {
      // Adding a handler endpoint counts as a registry change, and unpack_validated must still
      // succeed with a header reading taken before it.
      ASSERT_TRUE(schema_registry().ensure_handler_endpoint(11).ok());
    }
    const Result<Packet> checked = item.unpack_validated();
    ASSERT_TRUE(checked.ok()) << change_between;
    EXPECT_EQ(checked->packet_id(), p.packet_id());
    EXPECT_EQ(checked->to_string(), p.to_string());
  }
  // A damaged frame fails as the plain unpack does.
  Bytes damaged(packed.begin(), packed.end());
  // Flipping the lowest bit of the last byte damages the frame.
  damaged.back() ^= 1;
  EXPECT_EQ(RouterItem(SharedBytes(ByteView(damaged))).unpack_validated().error(),
            RouterItem(SharedBytes(ByteView(damaged))).unpack().error());
}

TEST_F(NodeItemTest, UnreadableFramesAreIdentifiedByTheirBytes) {
  const std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
  const RouterItem a{SharedBytes(junk)};
  const RouterItem b{SharedBytes(junk)};
  const RouterItem c(SharedBytes(std::vector<uint8_t>{1, 2, 3, 4, 6}));
  EXPECT_EQ(a.item_id(), b.item_id());
  EXPECT_NE(a.item_id(), c.item_id());
  // Frames that cannot be read are keyed by raw_bytes_id of their bytes, so equal bytes give equal
  // ids and equal duplicate keys.
  EXPECT_EQ(a.item_id(), raw_bytes_id(junk));
  EXPECT_EQ(a.duplicate_key(), raw_bytes_id(junk));
  EXPECT_FALSE(a.readable_id().has_value());
  EXPECT_FALSE(a.data_type().ok());
}

TEST_F(NodeItemTest, CopiesShareTheFactsReadAndEachFrameReadsItsOwn) {
  const Packet first = packet({3}, {1, 2}, "alpha");
  const Packet second = packet({3, 9}, {3, 4, 5}, "beta");
  std::optional<RouterItem> item{RouterItem(pack_packet(first).value())};
  const RouterItem unread_copy = *item;  // copied before any reading: reads for itself
  const EnvelopeHeader* header = item->packed_header().value();
  const RouterItem copy = *item;
  EXPECT_EQ(copy.packed_header().value(), header);  // the same reading, not a second one
  const RouterItem moved = std::move(*item);
  EXPECT_EQ(moved.packed_header().value(), header);
  item.reset();
  // The unread copy made its own reading after the original was reset, so its header pointer
  // differs.
  EXPECT_NE(unread_copy.packed_header().value(), header);
  EXPECT_EQ(unread_copy.item_id(), first.packet_id());

  // Frames read after others were let go (their storage may be reused) read
  // what they carry, and the earlier copies keep theirs.
  for (int round = 0; round < 3; ++round) {
    for (const Packet* p : {&first, &second}) {
      const RouterItem fresh(pack_packet(*p).value());
      EXPECT_EQ(fresh.item_id(), p->packet_id());
      EXPECT_EQ(fresh.packed_header().value()->sender.view(), p->sender().view());
      EXPECT_EQ(fresh.endpoints()->size(), p->endpoints().size());
    }
  }
  EXPECT_EQ(copy.item_id(), first.packet_id());
  EXPECT_EQ(moved.packed_header().value()->sender.view(), "alpha");
}

TEST_F(NodeItemTest, EndpointsComeSortedWithoutRepeats) {
  const RouterItem item(packet({9, 3, 9}, {1}));
  // Endpoints {9, 3, 9} come back as {3, 9}.
  const auto endpoints = item.endpoints().value();
  EXPECT_EQ(std::vector<uint32_t>(endpoints.begin(), endpoints.end()), (std::vector<uint32_t>{3, 9}));
  const RouterItem sorted(packet({3, 9}, {1}));
  EXPECT_TRUE(sorted.endpoints()->shares_with(sorted.packet().endpoints()));  // already in order: shared
}

TEST_F(NodeItemTest, QueuePriorities) {
  const std::vector<std::pair<uint32_t, uint8_t>> fixed = {
      {1, 255},  {2, 255},  {3, 255},  {4, 254},  {5, 254},  {6, 254},  {7, 255},  {8, 255}, {9, 255},
      {10, 254}, {11, 255}, {12, 254}, {13, 254}, {14, 254}, {15, 255}, {16, 255}, {17, 255}};
  // Types 1 to 17 have fixed queue priorities of 254 or 255, and forwarding each of them is at
  // 255.
  for (const auto& [ty, priority] : fixed) {
    EXPECT_EQ(type_queue_priority(ty), priority) << ty;
    EXPECT_EQ(forward_queue_priority(ty), 255) << ty;
  }
  EXPECT_EQ(type_queue_priority(0), 253);   // VORLNET_ERROR: 255 capped
  EXPECT_EQ(type_queue_priority(18), 246);  // peer-to-peer keeps its schema priority
  EXPECT_EQ(type_queue_priority(400), 200);
  // A registered priority of 255 is capped at 253 for type queue priority, below the fixed types'
  // 254 and 255.
  EXPECT_EQ(type_queue_priority(401), 253);
  EXPECT_EQ(type_queue_priority(9999), 0);  // unregistered
  // Forwarding adds 16 to the type's queue priority, capped at 255: 200 gives 216, 0 gives 16, and
  // 401's 253 would give 269, which caps at 255.
  EXPECT_EQ(forward_queue_priority(400), 216);
  EXPECT_EQ(forward_queue_priority(401), 255);
  EXPECT_EQ(forward_queue_priority(9999), 16);
  EXPECT_EQ(item_priority(RouterItem(packet({3}, {1}))).value(), 200);
}

// A packed frame answers its type's priority and reliability from its header
// reading while the registry stands, and from the registry once it moved on.
TEST_F(NodeItemTest, PackedFramesTypeFactsFollowTheRegistry) {
  const uint32_t to3[] = {3};
  ASSERT_TRUE(schema_registry()
                  .register_data_type({.id = 402,
                                       .name = "RELIABLE_SAMPLE",
                                       .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                       .endpoints = to3,
                                       .reliable = ReliableMode::Ordered,
                                       .priority = 120})
                  .ok());
  struct Case {
    uint32_t ty;
    uint8_t priority;
    bool reliable;
  };
  // Each type is checked with its header reading current and again after a registry change, and
  // the priority and reliability must agree both ways.
  for (const Case& c : {Case{400, 200, false}, Case{401, 253, false}, Case{402, 120, true}}) {
    const Packet p = Packet::create(c.ty, to3, "node", 1000, 7, std::vector<uint8_t>{1}).value();
    for (bool change_between : {false, true}) {
      const RouterItem item(pack_packet(p).value());
      ASSERT_TRUE(item.packed_header().ok());
      if (change_between) {
        // 20 + type gives each case an endpoint id that no other case uses.
        ASSERT_TRUE(schema_registry().ensure_handler_endpoint(20 + c.ty).ok());
      }
      // Facts from the reading are offered only while the registry is unchanged since the reading
      // was taken.
      EXPECT_EQ(item.registered_type_facts().has_value(), !change_between) << c.ty;
      EXPECT_EQ(item_priority(item).value(), c.priority) << c.ty;
      EXPECT_EQ(item_type_is_reliable(item, c.ty), c.reliable) << c.ty;
      EXPECT_FALSE(item_type_is_reliable(item, 401)) << "another type asks the registry";
      EXPECT_EQ(item_type_is_reliable(RouterItem(p), c.ty), c.reliable) << c.ty;
    }
  }
}

TEST_F(NodeItemTest, Costs) {
  const Packet small = packet({3, 9}, std::vector<uint8_t>(64), "ab");
  const Packet large = packet({3}, std::vector<uint8_t>(65), "ab");
  // A packet item costs 160 plus the sender length plus 4 per endpoint plus the payload, so the
  // small one is 160+2+8+64 = 234. The 65-byte payload adds another 72, which the 64-byte one does
  // not.
  EXPECT_EQ(item_cost(RouterItem(small)), 160u + 2 + 8 + 64);
  EXPECT_EQ(item_cost(RouterItem(large)), 160u + 2 + 4 + 65 + 72);
  const SharedBytes frame(std::vector<uint8_t>(30));
  // A 30-byte frame costs 46, its length plus 16.
  EXPECT_EQ(item_cost(RouterItem(frame)), 46u);
  // A retransmit request costs 10. Forward and directed entries cost 2 more than what they carry:
  // 46+2 = 48 and 234+2 = 236.
  EXPECT_EQ(tx_entry_cost(TxQueueEntry(RetransmitRequest{5}, false, 0)), 10u);
  EXPECT_EQ(tx_entry_cost(TxQueueEntry(ForwardRequest{frame, 1}, false, 0)), 48u);
  EXPECT_EQ(tx_entry_cost(TxQueueEntry(DirectedRequest{ItemSource::local(), RouterItem(small), 2}, false, 0)), 234u + 2);
}

}  // namespace
}  // namespace vorl
