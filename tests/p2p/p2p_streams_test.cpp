// The stream table and what received stream frames do to it, and the port
// tables: pure state, no router.
#include "p2p/p2p_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/p2p_ports.h"

namespace vorl {
namespace {

using Kind = P2pStreamFrameKind;

// Pairs with from_peer's defaults: peer address 77, our port 10 and the peer's port 20. A frame
// from from_peer() therefore matches this stream. peer_stream_id stays 0 until an accept reply
// sets it, and next_sequence starts at 1.
P2pStream stream_to(std::string_view hostname, uint16_t local_port = 10, uint16_t peer_port = 20) {
  return P2pStream{.peer_hostname = SharedText(hostname),
                   .peer_address = 77,
                   .peer_stream_id = 0,
                   .next_sequence = 1,
                   .local_port = local_port,
                   .peer_port = peer_port};
}

// A frame from "peer", address 77, from its port 20 to our port 10.
P2pMessageInfo from_peer(std::string_view hostname = "peer", uint16_t source_port = 20,
                         uint16_t destination_port = 10) {
  // A frame arriving here carries the peer's port as its source and ours as its destination. That
  // is why these defaults are stream_to's ports in reverse.
  return P2pMessageInfo{.source_hostname = SharedText(hostname),
                        .source_address = 77,
                        .source_port = source_port,
                        .destination_port = destination_port};
}

// stream_id is the sender's own id for the stream, and peer_stream_id is the id it uses for ours,
// where 0 means it does not know ours yet.
P2pStreamFrame frame(uint8_t kind, uint32_t stream_id, uint32_t peer_stream_id, uint32_t sequence = 0) {
  return P2pStreamFrame{.kind = kind, .stream_id = stream_id, .peer_stream_id = peer_stream_id, .sequence = sequence};
}

// Ids come from a settable counter. The counter wraps past 0, so 0xFFFFFFFF is followed by 1. A
// counter moved back onto ids still in use advances to the first free one.
TEST(P2pStreamTable, TakesIdsFromTheCounterSkippingZeroAndIdsInUse) {
  P2pStreamTable wrapping;
  wrapping.set_next_stream_id(0xFFFFFFFF);
  EXPECT_EQ(wrapping.insert(stream_to("a")).value(), 0xFFFFFFFFu);
  EXPECT_EQ(wrapping.insert(stream_to("a")).value(), 1u);

  P2pStreamTable from_zero;
  from_zero.set_next_stream_id(0);
  EXPECT_EQ(from_zero.insert(stream_to("a")).value(), 1u);
  EXPECT_EQ(from_zero.insert(stream_to("a")).value(), 2u);
  // Back at 1 with 1 and 2 in use: the next free one.
  from_zero.set_next_stream_id(1);
  EXPECT_EQ(from_zero.insert(stream_to("a")).value(), 3u);
  // erase returns whether an entry was removed, so erasing id 2 a second time is false.
  EXPECT_TRUE(from_zero.erase(2));
  EXPECT_FALSE(from_zero.erase(2));
  // With 2 free again, a counter at 1 skips the occupied 1 and hands out 2 rather than 4.
  from_zero.set_next_stream_id(1);
  EXPECT_EQ(from_zero.insert(stream_to("a")).value(), 2u);
}

// take_stream_sequence returns next_sequence and then advances it, wrapping past 0. After
// 0xFFFFFFFF comes 1, so 0 is never handed out here.
TEST(P2pStreamTable, SequencesStartAtOneAndSkipZero) {
  P2pStream stream = stream_to("a");
  EXPECT_EQ(take_stream_sequence(stream), 1u);
  EXPECT_EQ(take_stream_sequence(stream), 2u);
  stream.next_sequence = 0xFFFFFFFF;
  EXPECT_EQ(take_stream_sequence(stream), 0xFFFFFFFFu);
  EXPECT_EQ(take_stream_sequence(stream), 1u);
}

TEST(P2pStreamTable, IsBoundedByCountAndByBytes) {
  // The first bound limits the number of entries and the second limits the total bytes. The byte
  // limit of 1 << 20 is far above what two short entries use.
  P2pStreamTable by_count(2, 1 << 20);
  ASSERT_TRUE(by_count.insert(stream_to("a")).ok());
  ASSERT_TRUE(by_count.insert(stream_to("b")).ok());
  EXPECT_EQ(by_count.insert(stream_to("c")).error(), TelemetryError::io("p2p stream table full"));
  // Erasing either entry frees a slot, so "c" now fits.
  by_count.erase(by_count.streams().begin()->first);
  EXPECT_TRUE(by_count.insert(stream_to("c")).ok());

  // Room for one entry with a 100-byte hostname, not two.
  P2pStreamTable by_bytes(100, 2 * (P2pStreamTable::kEntryBytes + 100) - 1);
  // Each entry costs kEntryBytes plus its hostname length. Two 100-byte names need 2 *
  // (kEntryBytes + 100) bytes, one more than the bound. A second 5-byte name still fits, since
  // kEntryBytes + 105 more stays within it.
  const std::string long_name(100, 'x');
  ASSERT_TRUE(by_bytes.insert(stream_to(long_name)).ok());
  EXPECT_FALSE(by_bytes.has_room(long_name));
  EXPECT_TRUE(by_bytes.has_room("short"));
  EXPECT_EQ(by_bytes.insert(stream_to(long_name)).error(), TelemetryError::io("p2p stream table full"));
  by_bytes.erase(by_bytes.streams().begin()->first);
  // Once its only entry is erased, the byte count returns to 0, so erase releases both the fixed
  // cost and the hostname share.
  EXPECT_EQ(by_bytes.bytes(), 0u);
}

// A match requires the stored peer stream id, hostname, address, peer port and local port all to
// agree with the frame and its origin. Changing any one of them gives nullopt.
TEST(P2pStreamTable, FindsAStreamByWhatThePeerCalledIt) {
  P2pStreamTable table;
  P2pStream accepted = stream_to("peer");
  accepted.peer_stream_id = 5;
  const uint32_t id = table.insert(accepted).value();
  EXPECT_EQ(table.find_by_peer(5, from_peer()), id);
  EXPECT_EQ(table.find_by_peer(6, from_peer()), std::nullopt);
  EXPECT_EQ(table.find_by_peer(5, from_peer("other")), std::nullopt);
  EXPECT_EQ(table.find_by_peer(5, from_peer("peer", 21)), std::nullopt);
  EXPECT_EQ(table.find_by_peer(5, from_peer("peer", 20, 11)), std::nullopt);
  P2pMessageInfo elsewhere = from_peer();
  elsewhere.source_address = 78;
  EXPECT_EQ(table.find_by_peer(5, elsewhere), std::nullopt);
}

// The open carries the peer's id 5 and 0 for ours. The new stream takes its hostname, address and
// ports from the origin, with local_port set from the frame's destination port. The event and the
// reply both name the new local id together with 5.
TEST(P2pStreamFrames, AnOpenCreatesAStreamOnceAndIsAlwaysAnswered) {
  P2pStreamTable table;
  const P2pStreamOutcome first = apply_p2p_stream_frame(table, frame(Kind::kOpen, 5, 0), from_peer()).value();
  ASSERT_EQ(table.size(), 1u);
  const auto& [id, stream] = *table.streams().begin();
  EXPECT_EQ(stream.peer_hostname, "peer");
  EXPECT_EQ(stream.peer_address, 77u);
  EXPECT_EQ(stream.peer_stream_id, 5u);
  EXPECT_EQ(stream.local_port, 10);
  EXPECT_EQ(stream.peer_port, 20);
  ASSERT_TRUE(first.event);
  EXPECT_EQ(first.event->kind, P2pStreamEvent::Accepted);
  EXPECT_EQ(first.event->stream_id, id);
  EXPECT_EQ(first.event->peer_stream_id, 5u);
  EXPECT_EQ(first.event->local_port, 10);
  ASSERT_TRUE(first.reply);
  EXPECT_EQ(first.reply->kind, Kind::kAcceptReply);
  EXPECT_EQ(first.reply->stream_id, id);
  EXPECT_EQ(first.reply->peer_stream_id, 5u);

  // A repeated open: the same stream, answered again, no event.
  const P2pStreamOutcome again = apply_p2p_stream_frame(table, frame(0x11, 5, 0), from_peer()).value();
  // Still one entry: a repeated open from the same peer and peer id reuses the first stream. Its
  // reply carries the original local id.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(again.event);
  ASSERT_TRUE(again.reply);
  EXPECT_EQ(again.reply->stream_id, id);
}

// An accept reply names our stream in peer_stream_id and carries the peer's own id in stream_id,
// which is then stored on our stream. It must come from the stored hostname and ports.
TEST(P2pStreamFrames, AnAcceptConnectsOnlyTheStreamItNamesFromItsPeer) {
  P2pStreamTable table;
  const uint32_t id = table.insert(stream_to("peer")).value();
  // From another hostname or port, or for another stream: nothing.
  for (const P2pMessageInfo& stranger : {from_peer("other"), from_peer("peer", 21), from_peer("peer", 20, 11)}) {
    const P2pStreamOutcome r = apply_p2p_stream_frame(table, frame(Kind::kAcceptReply, 9, id), stranger).value();
    EXPECT_FALSE(r.event);
    EXPECT_FALSE(r.reply);
  }
  // A reply naming a local id that is not in the table also produces no event.
  EXPECT_FALSE(apply_p2p_stream_frame(table, frame(Kind::kAcceptReply, 9, id + 1), from_peer()).value().event);
  // None of the refused replies changed the stream, so it is still waiting with peer id 0.
  EXPECT_EQ(table.find(id)->peer_stream_id, 0u);

  // The matching reply raises Connected and needs no answer. The stream now records 9 as the
  // peer's id.
  const P2pStreamOutcome r = apply_p2p_stream_frame(table, frame(0x13, 9, id), from_peer()).value();
  ASSERT_TRUE(r.event);
  EXPECT_FALSE(r.reply);
  EXPECT_EQ(r.event->kind, P2pStreamEvent::Connected);
  EXPECT_EQ(r.event->stream_id, id);
  EXPECT_EQ(r.event->peer_stream_id, 9u);
  EXPECT_EQ(table.find(id)->peer_stream_id, 9u);
}

TEST(P2pStreamFrames, DataCloseAndResetRaiseTheirEvents) {
  struct Case {
    uint8_t kind;
    P2pStreamEvent event;
    bool removes;
  };
  // Kinds combine as bits. Any kind with Reset gives a Reset event, otherwise Close wins over
  // Data. Both Close and Reset erase the stream.
  const Case cases[] = {
      {Kind::kData, P2pStreamEvent::Data, false},
      {Kind::kClose, P2pStreamEvent::Closed, true},
      {Kind::kReset, P2pStreamEvent::Reset, true},
      {Kind::kClose | Kind::kReset | Kind::kData, P2pStreamEvent::Reset, true},
      {Kind::kClose | Kind::kData, P2pStreamEvent::Closed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    P2pStreamTable table;
    P2pStream accepted = stream_to("peer");
    accepted.peer_stream_id = 5;
    const uint32_t id = table.insert(accepted).value();
    // Named by our id, and (id 0) by the peer's id.
    for (const uint32_t named : {id, 0u}) {
      const P2pStreamOutcome r = apply_p2p_stream_frame(table, frame(c.kind, 5, named, 7), from_peer()).value();
      // With Data the stream survives the first pass, so the second pass, which names our id as 0,
      // still finds it through the peer's id 5.
      if (named == 0 && c.removes) {
        EXPECT_FALSE(r.event);  // removed by the first
        continue;
      }
      ASSERT_TRUE(r.event);
      EXPECT_FALSE(r.reply);
      EXPECT_EQ(r.event->kind, c.event);
      EXPECT_EQ(r.event->stream_id, id);
      EXPECT_EQ(r.event->peer_stream_id, 5u);
      EXPECT_EQ(r.event->sequence, 7u);
      EXPECT_EQ(r.event->peer_hostname, "peer");
      // Close and Reset erase the entry, while Data leaves it in place.
      EXPECT_EQ(table.find(id) == nullptr, c.removes);
    }
  }
}

// Every frame below misses the stream in some way. Causes are a wrong hostname or source port, our
// id off by one, an unknown peer id with ours given as 0, a kAccept frame for a stream that
// already exists, or kind 0x20 or 0. None of them produces an event or a reply, or changes the
// table.
TEST(P2pStreamFrames, FramesForUnknownStreamsOrFromStrangersChangeNothing) {
  P2pStreamTable table;
  P2pStream accepted = stream_to("peer");
  accepted.peer_stream_id = 5;
  const uint32_t id = table.insert(accepted).value();
  const std::pair<P2pStreamFrame, P2pMessageInfo> ignored[] = {
      {frame(Kind::kClose, 5, id), from_peer("other")},
      {frame(Kind::kClose, 5, id), from_peer("peer", 21)},
      {frame(Kind::kReset, 5, id + 1), from_peer()},
      {frame(Kind::kReset, 6, 0), from_peer()},
      {frame(Kind::kAccept, 5, id), from_peer()},
      {frame(0x20, 5, id), from_peer()},
      {frame(0, 5, id), from_peer()},
  };
  for (const auto& [f, origin] : ignored) {
    const P2pStreamOutcome r = apply_p2p_stream_frame(table, f, origin).value();
    EXPECT_FALSE(r.event);
    EXPECT_FALSE(r.reply);
  }
  ASSERT_NE(table.find(id), nullptr);
  EXPECT_EQ(table.size(), 1u);
}

// With room for one stream, a second open is refused and counted in refused_opens. It is answered
// with a Reset that names the peer's id 6 and local id 0, since no entry was made for it.
TEST(P2pStreamFrames, AnOpenPastTheBoundIsAnsweredWithAReset) {
  P2pStreamTable table(1, 1 << 20);
  ASSERT_TRUE(apply_p2p_stream_frame(table, frame(Kind::kOpen, 5, 0), from_peer()).value().event);
  const P2pStreamOutcome refused = apply_p2p_stream_frame(table, frame(Kind::kOpen, 6, 0), from_peer()).value();
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(refused.event);
  ASSERT_TRUE(refused.reply);
  EXPECT_EQ(refused.reply->kind, Kind::kReset);
  EXPECT_EQ(refused.reply->stream_id, 0u);
  EXPECT_EQ(refused.reply->peer_stream_id, 6u);
  EXPECT_EQ(table.refused_opens.value, 1u);
  // A repeat of the open already accepted still finds its stream.
  EXPECT_EQ(apply_p2p_stream_frame(table, frame(Kind::kOpen, 5, 0), from_peer()).value().reply->kind,
            Kind::kAcceptReply);
}

// bind appends a handler to its port's list in call order. handlers returns a snapshot, or null
// for an unbound port, and a later bind does not alter a snapshot already taken.
TEST(P2pPortTable, CallbacksAccumulatePerPortInBindingOrder) {
  P2pPortTable<int> ports;
  EXPECT_EQ(ports.handlers(1), nullptr);
  ports.bind(1, 10);
  ports.bind(1, 11);
  ports.bind(2, 20);
  const P2pPortTable<int>::HandlerList before = ports.handlers(1);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(*before, (std::vector<int>{10, 11}));
  // A list taken earlier does not see later changes.
  ports.bind(1, 12);
  EXPECT_EQ(*before, (std::vector<int>{10, 11}));
  EXPECT_EQ(*ports.handlers(1), (std::vector<int>{10, 11, 12}));
  // clear drops port 1's whole list. Clearing port 3, which was never bound, has no effect on the
  // table.
  ports.clear(1);
  ports.clear(3);
  EXPECT_EQ(ports.handlers(1), nullptr);
  EXPECT_EQ(*ports.handlers(2), (std::vector<int>{20}));
  // Only port 2 still has handlers, so the count of ports is 1.
  EXPECT_EQ(ports.port_count(), 1u);
}

// Each event kind maps to its enumerator's name as text.
TEST(P2pStreamEvent, NamesItsKinds) {
  EXPECT_EQ(p2p_stream_event_name(P2pStreamEvent::Accepted), "Accepted");
  EXPECT_EQ(p2p_stream_event_name(P2pStreamEvent::Connected), "Connected");
  EXPECT_EQ(p2p_stream_event_name(P2pStreamEvent::Data), "Data");
  EXPECT_EQ(p2p_stream_event_name(P2pStreamEvent::Closed), "Closed");
  EXPECT_EQ(p2p_stream_event_name(P2pStreamEvent::Reset), "Reset");
}

}  // namespace
}  // namespace vorl
