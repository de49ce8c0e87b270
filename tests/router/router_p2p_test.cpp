// Peer-to-peer messages and streams between the two ends of a line of three
// routers (A - B - C), over wires that may lose, repeat and delay frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "p2p/p2p_frames.h"
#include "packet/node_key.h"
#include "reliable/end_to_end.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using Kind = P2pStreamFrameKind;

constexpr uint64_t kStepMs = 10;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(ByteView bytes) { return std::string(as_text(bytes)); }

// Three routers in a line on reliable links. Each router knows the others'
// addresses as discovery would have told it; with one side at each end,
// route selection needs no topology to find the way.
class Line {
 public:
  enum Node : size_t { A = 0, B = 1, C = 2 };

  explicit Line(std::string tag, double loss = 0.0, uint32_t seed = 1) : loss_(loss), random_(seed) {
    for (const char* name : {"a", "b", "c"}) {
      routers_.push_back(testing::make_router(testing::named("p2p-" + tag + "-" + name), &now_));
    }
    join(A, B);
    join(B, C);
    for (auto& router : routers_) {
      for (auto& other : routers_) {
        if (router == other) continue;
        const AddressRecord record = RouterTestSeam::address_record(*other);
        AddressPayload payload;
        payload.address = record.address;
        payload.hostname = record.hostname.str();
        payload.birth_ms = record.birth_ms;
        payload.owner_hash = record.owner_hash;
        EXPECT_TRUE(RouterTestSeam::receive_peer_address(*router, payload).ok());
      }
    }
  }

  Router& operator[](size_t node) { return *routers_[node]; }
  std::string name(size_t node) { return routers_[node]->sender_id().str(); }
  uint32_t address(size_t node) { return routers_[node]->current_address(); }
  // The side of `node` that leads towards `toward`.
  uint64_t side(size_t node, size_t toward) { return sides_.at({node, toward}); }

  // One step of time: due frames are received, then every router runs its
  // queues and timers.
  void step() {
    now_ += kStepMs;
    ++step_;
    for (auto& wire : wires_) {
      while (!wire->in_flight.empty() && wire->in_flight.begin()->first <= step_) {
        const SharedBytes frame = wire->in_flight.begin()->second;
        wire->in_flight.erase(wire->in_flight.begin());
        received_[wire->to_node].push_back(frame);
        const Result<void> r = (*this)[wire->to_node].receive_packed_from_side(frame.span(), wire->side);
        if (!r) errors.push_back(r.error());
      }
    }
    for (auto& router : routers_) {
      const Result<void> r = router->process_all_queues_with_timeout(0);
      if (!r) errors.push_back(r.error());
    }
  }
  void run(size_t steps) {
    for (size_t i = 0; i < steps; ++i) step();
  }
  // Peer-to-peer frames `node` sent toward `toward` and has no acknowledgement of yet.
  size_t unacknowledged(size_t node, size_t toward) {
    const uint64_t out = side(node, toward);
    return RouterTestSeam::with_state(
        (*this)[node], [&](RouterState& s) { return s.reliable.tx_channel(out, kP2pMessageType).history.size(); });
  }
  bool quiet() const {
    for (const auto& wire : wires_) {
      if (!wire->in_flight.empty()) return false;
    }
    return true;
  }
  // Steps until `done` holds (at most `limit` steps); whether it did.
  template <typename Done>
  bool run_until(Done&& done, size_t limit = 2000) {
    for (size_t i = 0; i < limit; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }

  // The frames handed to each node so far, and those its wires carried away.
  std::map<size_t, std::vector<SharedBytes>> received_;
  std::map<size_t, std::vector<SharedBytes>> sent_;
  std::vector<TelemetryError> errors;

  // The end-to-end acknowledgements that reached `node`: the ids they name.
  std::vector<uint64_t> end_to_end_acks_at(size_t node) {
    std::vector<uint64_t> ids;
    for (const SharedBytes& frame : received_[node]) {
      const Result<std::optional<uint64_t>> id = parse_e2e_ack_payload(RouterItem(frame));
      if (id && *id) ids.push_back(**id);
    }
    return ids;
  }
  // The ids of the peer-to-peer messages `node` sent.
  std::vector<uint64_t> messages_sent_by(size_t node) {
    std::vector<uint64_t> ids;
    for (const SharedBytes& frame : sent_[node]) {
      const RouterItem item(frame);
      if (item.data_type().ok() && *item.data_type() == kP2pMessageType) ids.push_back(item.item_id());
    }
    return ids;
  }

 private:
  struct Wire {
    Line* line = nullptr;
    size_t from_node = 0;
    size_t to_node = 0;
    uint64_t side = 0;
    std::multimap<uint64_t, SharedBytes> in_flight;  // by the step it arrives at
    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        line->carry(*this, frame);
        return {};
      });
    }
  };

  void join(size_t a, size_t b) {
    auto there = std::make_shared<Wire>(Wire{.line = this, .from_node = a, .to_node = b});
    auto back = std::make_shared<Wire>(Wire{.line = this, .from_node = b, .to_node = a});
    const uint64_t side_a = (*this)[a].add_side("to-" + std::to_string(b), there->tx(), true);
    const uint64_t side_b = (*this)[b].add_side("to-" + std::to_string(a), back->tx(), true);
    there->side = side_b;
    back->side = side_a;
    sides_[{a, b}] = side_a;
    sides_[{b, a}] = side_b;
    wires_.push_back(there);
    wires_.push_back(back);
  }

  void carry(Wire& wire, const SharedBytes& frame) {
    sent_[wire.from_node].push_back(frame);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (loss_ == 0.0) {
      wire.in_flight.emplace(step_ + 1, frame);
      return;
    }
    std::uniform_int_distribution<uint64_t> delay(1, 5);
    if (chance(random_) < loss_) return;
    const int copies = chance(random_) < 0.10 ? 2 : 1;
    for (int i = 0; i < copies; ++i) wire.in_flight.emplace(step_ + delay(random_), frame);
  }

  uint64_t now_ = 100'000;
  uint64_t step_ = 0;
  double loss_;
  std::mt19937 random_;
  std::map<std::pair<size_t, size_t>, uint64_t> sides_;
  std::vector<std::shared_ptr<Wire>> wires_;  // outlive the routers whose callbacks point at them
  std::vector<std::unique_ptr<Router>> routers_;
};

struct Delivery {
  int callback;
  P2pMessageInfo info;
  std::string payload;
};

// Binds a recording callback to `port`; `fail` makes it fail.
void record_on(Router& router, uint16_t port, int tag, std::vector<Delivery>& log, bool fail = false) {
  router.bind_p2p_port(port, [&log, tag, fail](const P2pMessageInfo& info, ByteView payload) -> Result<void> {
    log.push_back({tag, info, text_of(payload)});
    if (fail) return TelemetryError::io("p2p handler error");
    return {};
  });
}

struct StreamEvent {
  P2pStreamInfo info;
  std::string payload;
};

void record_streams_on(Router& router, uint16_t port, std::vector<StreamEvent>& log) {
  router.bind_p2p_stream_port(port, [&log](const P2pStreamInfo& info, ByteView payload) -> Result<void> {
    log.push_back({info, text_of(payload)});
    return {};
  });
}

std::vector<P2pStreamEvent> kinds_of(const std::vector<StreamEvent>& log) {
  std::vector<P2pStreamEvent> kinds;
  for (const StreamEvent& e : log) kinds.push_back(e.info.kind);
  return kinds;
}

size_t stream_count(Router& router) {
  return RouterTestSeam::with_state(router, [](RouterState& s) { return s.p2p.streams.size(); });
}

// A type-18 packet from `sender` addressed to `destination`, carrying `payload`.
Packet p2p_packet(std::string_view sender, std::string_view destination, ByteView payload) {
  const uint32_t discovery[] = {kDiscoveryEndpoint};
  const uint64_t key = node_key(destination);
  return Packet::create(kP2pMessageType, discovery, sender, 1, next_packet_nonce(), payload, std::nullopt,
                        SharedArray<uint64_t>{key})
      .value();
}

TEST(P2pMessages, ByHostnameAndByAddressReachEveryCallbackInOrderAndAreAcknowledged) {
  Line line("msg");
  std::vector<Delivery> at_c;
  std::vector<Delivery> at_b;
  record_on(line[Line::C], 5, 1, at_c);
  record_on(line[Line::C], 5, 2, at_c);
  record_on(line[Line::C], 6, 3, at_c);  // another port: never called
  record_on(line[Line::B], 5, 1, at_b);  // passed through, not delivered

  ASSERT_TRUE(line[Line::A].send_p2p_to_hostname(line.name(Line::C), 5, 9, bytes_of("by name")).ok());
  ASSERT_TRUE(line[Line::A].send_p2p_to_address(line.address(Line::C), 5, 0, bytes_of("by address")).ok());
  line.run(20);

  EXPECT_TRUE(line.errors.empty());
  EXPECT_TRUE(at_b.empty());
  ASSERT_EQ(at_c.size(), 4u);
  const int order[] = {1, 2, 1, 2};
  const char* payloads[] = {"by name", "by name", "by address", "by address"};
  const uint16_t source_ports[] = {9, 9, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(at_c[i].callback, order[i]);
    EXPECT_EQ(at_c[i].payload, payloads[i]);
    EXPECT_EQ(at_c[i].info.source_hostname, line.name(Line::A));
    EXPECT_EQ(at_c[i].info.source_address, line.address(Line::A));
    EXPECT_EQ(at_c[i].info.source_port, source_ports[i]);
    EXPECT_EQ(at_c[i].info.destination_port, 5);
  }
  // C acknowledged both end to end, and the acknowledgements found their way back to A.
  const std::vector<uint64_t> sent = line.messages_sent_by(Line::A);
  ASSERT_EQ(sent.size(), 2u);
  const std::vector<uint64_t> acked = line.end_to_end_acks_at(Line::A);
  for (uint64_t id : sent) EXPECT_EQ(std::count(acked.begin(), acked.end(), id), 1) << id;
}

TEST(P2pMessages, AnUnknownDestinationOrPortZeroIsRefusedAndNothingSent) {
  Line line("unknown");
  const Bytes payload = bytes_of("x");
  EXPECT_EQ(line[Line::A].send_p2p_to_hostname("nobody", 5, 1, payload).error(), TelemetryError::bad_arg());
  EXPECT_EQ(line[Line::A].send_p2p_to_address(12345, 5, 1, payload).error(), TelemetryError::bad_arg());
  EXPECT_EQ(line[Line::A].open_p2p_stream_to_hostname("nobody", 5, 1).error(), TelemetryError::bad_arg());
  EXPECT_EQ(line[Line::A].open_p2p_stream_to_address(12345, 5, 1).error(), TelemetryError::bad_arg());
  EXPECT_EQ(line[Line::A].send_p2p_to_hostname(line.name(Line::C), 0, 1, payload).error(), TelemetryError::bad_arg());
  EXPECT_EQ(line[Line::A].open_p2p_stream_to_hostname(line.name(Line::C), 5, 0).error(), TelemetryError::bad_arg());
  EXPECT_EQ(line[Line::A].open_p2p_stream_to_hostname(line.name(Line::C), 0, 5).error(), TelemetryError::bad_arg());
  EXPECT_TRUE(line.quiet());
  EXPECT_EQ(stream_count(line[Line::A]), 0u);
}

TEST(P2pMessages, TheFirstFailingCallbackEndsTheDelivery) {
  Line line("fail");
  std::vector<Delivery> log;
  record_on(line[Line::A], 5, 1, log, true);
  record_on(line[Line::A], 5, 2, log);
  // To this router itself: delivered at once, nothing sent.
  const Result<void> r = line[Line::A].send_p2p_to_hostname(line.name(Line::A), 5, 1, bytes_of("x"));
  EXPECT_EQ(r.error(), TelemetryError::io("p2p handler error"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].callback, 1);
  EXPECT_TRUE(line.quiet());

  // Cleared, the port drops messages silently.
  line[Line::A].clear_p2p_port(5);
  EXPECT_TRUE(line[Line::A].send_p2p_to_address(line.address(Line::A), 5, 1, bytes_of("x")).ok());
  EXPECT_EQ(log.size(), 1u);
}

// C with a recording callback on message port 5 and on stream port 5, handed
// type-18 packets as if B had passed them on.
struct PacketsIntoC {
  explicit PacketsIntoC(std::string tag) : line(std::move(tag)) {
    record_on(line[Line::C], 5, 1, messages);
    record_streams_on(line[Line::C], 5, streams);
  }
  Result<void> inject(std::string_view sender, ByteView payload) {
    return line[Line::C].receive_from_side(p2p_packet(sender, line.name(Line::C), payload),
                                           line.side(Line::C, Line::B));
  }
  // A message frame naming A as its source, to port 5.
  SharedBytes from_a(ByteView payload) {
    return encode_p2p_message_frame(5, 1, line.address(Line::A), line.name(Line::A), payload).value();
  }

  Line line;
  std::vector<Delivery> messages;
  std::vector<StreamEvent> streams;
};

TEST(P2pMessages, AForgedSourceHostnameIsDroppedAndCounted) {
  PacketsIntoC c("forged");
  Line& line = c.line;
  // B's packets, claiming to come from A: a plain message and a stream open.
  const SharedBytes message = c.from_a(bytes_of("trust me"));
  const SharedBytes open_message = c.from_a(encode_p2p_stream_frame(Kind::kOpen, 1, 0, 0, {}).value().span());
  for (const SharedBytes& payload : {message, open_message}) {
    EXPECT_TRUE(c.inject(line.name(Line::B), payload.span()).ok());
  }
  line.run(5);
  EXPECT_TRUE(c.messages.empty());
  EXPECT_TRUE(c.streams.empty());
  EXPECT_EQ(stream_count(line[Line::C]), 0u);
  EXPECT_EQ(RouterTestSeam::with_state(line[Line::C], [](RouterState& s) { return s.p2p.forged_sources.value; }), 2u);
  EXPECT_TRUE(line.end_to_end_acks_at(Line::B).empty());  // not acknowledged either
  EXPECT_TRUE(line.end_to_end_acks_at(Line::A).empty());

  // A sender this process knows only by its wire address is its own stand-in.
  const std::string stand_in = "@addr:" + std::to_string(sender_address_hash(line.name(Line::A)));
  EXPECT_TRUE(c.inject(stand_in, message.span()).ok());
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].info.source_hostname, line.name(Line::A));
}

TEST(P2pMessages, EveryTruncatedFrameIsRefusedWithoutACrash) {
  PacketsIntoC c("cut");
  Line& line = c.line;
  const std::string a = line.name(Line::A);

  // The message layer cut anywhere.
  const SharedBytes message = c.from_a(bytes_of("payload"));
  for (size_t size = 0; size < message.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes cut(message.span().begin(), message.span().begin() + static_cast<ptrdiff_t>(size));
    const Result<void> r = c.inject(a, cut);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), size < kP2pMessageHeaderBytes ? TelemetryError::unpack("p2p frame short")
                                                       : TelemetryError::unpack("p2p frame length"));
  }
  // A whole message around a stream frame cut anywhere after its magic.
  const SharedBytes data = encode_p2p_stream_frame(Kind::kData, 1, 0, 1, bytes_of("data")).value();
  for (size_t size = 4; size < data.size(); ++size) {
    SCOPED_TRACE(size);
    const Result<void> r = c.inject(a, c.from_a(data.span().first(size)).span());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), size < kP2pStreamHeaderBytes ? TelemetryError::unpack("p2p stream frame short")
                                                      : TelemetryError::unpack("p2p stream frame length"));
  }
  line.run(5);
  EXPECT_TRUE(c.messages.empty());
  EXPECT_TRUE(c.streams.empty());
  EXPECT_TRUE(line.end_to_end_acks_at(Line::A).empty());
  // Under four bytes a payload is a plain message, whatever its bytes.
  EXPECT_TRUE(c.inject(a, c.from_a(bytes_of("VQL")).span()).ok());
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].payload, "VQL");
}

// Opens a stream from A's port 9 to C's port 7 and exchanges `count` data
// frames each way, then ends it by `end` (close or reset) from `ender`.
void exchange_and_end(Line& line, size_t count, uint8_t end, Line::Node ender) {
  std::vector<StreamEvent> at_a;
  std::vector<StreamEvent> at_c;
  record_streams_on(line[Line::A], 9, at_a);
  record_streams_on(line[Line::C], 7, at_c);
  const uint32_t id_a = line[Line::A].open_p2p_stream_to_hostname(line.name(Line::C), 7, 9).value();
  ASSERT_TRUE(line.run_until([&] { return !at_a.empty(); }));
  ASSERT_EQ(kinds_of(at_a), std::vector<P2pStreamEvent>{P2pStreamEvent::Connected});
  ASSERT_EQ(kinds_of(at_c), std::vector<P2pStreamEvent>{P2pStreamEvent::Accepted});
  const uint32_t id_c = at_c[0].info.stream_id;
  EXPECT_EQ(at_c[0].info.peer_stream_id, id_a);
  EXPECT_EQ(at_c[0].info.peer_hostname, line.name(Line::A));
  EXPECT_EQ(at_c[0].info.peer_address, line.address(Line::A));
  EXPECT_EQ(at_c[0].info.local_port, 7);
  EXPECT_EQ(at_c[0].info.peer_port, 9);
  EXPECT_EQ(at_a[0].info.stream_id, id_a);
  EXPECT_EQ(at_a[0].info.peer_stream_id, id_c);

  // Data both ways, each end waiting while its link holds many frames
  // unacknowledged (a local send past the link's history bound fails).
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(line.run_until(
        [&] { return line.unacknowledged(Line::A, Line::B) < 8 && line.unacknowledged(Line::C, Line::B) < 8; }));
    ASSERT_TRUE(line[Line::A].p2p_stream_command(id_a, Kind::kData, bytes_of("a" + n)).ok());
    ASSERT_TRUE(line[Line::C].p2p_stream_command(id_c, Kind::kData, bytes_of("c" + n)).ok());
    if (i % 4 == 3) line.run(3);
  }
  ASSERT_TRUE(line.run_until([&] { return at_a.size() == count + 1 && at_c.size() == count + 1; }));
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(at_c[i + 1].info.kind, P2pStreamEvent::Data);
    EXPECT_EQ(at_c[i + 1].payload, "a" + n);
    EXPECT_EQ(at_c[i + 1].info.sequence, i + 1);
    EXPECT_EQ(at_c[i + 1].info.stream_id, id_c);
    EXPECT_EQ(at_a[i + 1].info.kind, P2pStreamEvent::Data);
    EXPECT_EQ(at_a[i + 1].payload, "c" + n);
    EXPECT_EQ(at_a[i + 1].info.sequence, i + 1);
  }

  const Line::Node other = ender == Line::A ? Line::C : Line::A;
  const uint32_t ender_id = ender == Line::A ? id_a : id_c;
  std::vector<StreamEvent>& ender_log = ender == Line::A ? at_a : at_c;
  std::vector<StreamEvent>& other_log = ender == Line::A ? at_c : at_a;
  ASSERT_TRUE(line[ender].p2p_stream_command(ender_id, end, {}).ok());
  EXPECT_EQ(stream_count(line[ender]), 0u);  // gone as soon as sent
  EXPECT_EQ(line[ender].p2p_stream_command(ender_id, Kind::kData, bytes_of("late")).error(), TelemetryError::bad_arg());
  ASSERT_TRUE(line.run_until([&] { return other_log.size() == count + 2; }));
  const StreamEvent& last = other_log.back();
  EXPECT_EQ(last.info.kind, end == Kind::kClose ? P2pStreamEvent::Closed : P2pStreamEvent::Reset);
  EXPECT_EQ(last.info.sequence, count + 1);  // after the data frames of that side
  EXPECT_EQ(last.info.stream_id, ender == Line::A ? id_c : id_a);
  EXPECT_EQ(stream_count(line[other]), 0u);
  EXPECT_EQ(ender_log.size(), count + 1);  // the ender hears nothing of its own ending
  line.run(50);
  EXPECT_TRUE(line.errors.empty()) << line.errors.front().debug_string();
}

TEST(P2pStreams, CarryDataBothWaysInOrderAndEndByClose) {
  Line line("close");
  exchange_and_end(line, 12, Kind::kClose, Line::A);
}

TEST(P2pStreams, EndByResetFromTheAcceptingSide) {
  Line line("reset");
  exchange_and_end(line, 3, Kind::kReset, Line::C);
}

class LossyStreams : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LossyStreams, CarryDataInOrderOverLossyReliableLinks) {
  Line line("lossy-" + std::to_string(GetParam()), 0.3, GetParam());
  exchange_and_end(line, 40, GetParam() % 2 == 0 ? Kind::kClose : Kind::kReset, Line::A);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyStreams, ::testing::Values(21u, 22u, 23u));

TEST(P2pStreams, DataSentBeforeTheAcceptFollowsARepeatedOpen) {
  Line line("early");
  std::vector<StreamEvent> at_c;
  record_streams_on(line[Line::C], 7, at_c);
  const uint32_t id = line[Line::A].open_p2p_stream_to_hostname(line.name(Line::C), 7, 9).value();
  ASSERT_TRUE(line[Line::A].p2p_stream_command(id, Kind::kData, bytes_of("early")).ok());
  line.run(20);
  ASSERT_EQ(kinds_of(at_c), (std::vector<P2pStreamEvent>{P2pStreamEvent::Accepted, P2pStreamEvent::Data}));
  EXPECT_EQ(at_c[1].payload, "early");
  EXPECT_EQ(at_c[1].info.stream_id, at_c[0].info.stream_id);
  EXPECT_EQ(stream_count(line[Line::C]), 1u);  // the repeated open made no second stream
  EXPECT_TRUE(line.errors.empty());
}

TEST(P2pStreams, PortsWithoutCallbacksStillAcceptAndAcknowledge) {
  Line line("unbound");
  std::vector<StreamEvent> at_a;
  record_streams_on(line[Line::A], 9, at_a);
  // Nothing is bound at C: the message is dropped there, the stream accepted.
  ASSERT_TRUE(line[Line::A].send_p2p_to_hostname(line.name(Line::C), 8, 9, bytes_of("unheard")).ok());
  const uint32_t id = line[Line::A].open_p2p_stream_to_hostname(line.name(Line::C), 8, 9).value();
  line.run(20);
  ASSERT_EQ(kinds_of(at_a), std::vector<P2pStreamEvent>{P2pStreamEvent::Connected});
  EXPECT_EQ(at_a[0].info.stream_id, id);
  EXPECT_EQ(stream_count(line[Line::C]), 1u);
  const std::vector<uint64_t> acked = line.end_to_end_acks_at(Line::A);
  for (uint64_t sent : line.messages_sent_by(Line::A)) {
    EXPECT_EQ(std::count(acked.begin(), acked.end(), sent), 1) << sent;
  }
  EXPECT_TRUE(line.errors.empty());
}

TEST(P2pStreams, AStreamToItselfHasTwoEntriesConnectedBeforeAccepted) {
  Line line("self");
  std::vector<StreamEvent> log;
  record_streams_on(line[Line::A], 7, log);
  record_streams_on(line[Line::A], 9, log);
  const uint32_t id = line[Line::A].open_p2p_stream_to_hostname(line.name(Line::A), 7, 9).value();
  ASSERT_EQ(kinds_of(log), (std::vector<P2pStreamEvent>{P2pStreamEvent::Connected, P2pStreamEvent::Accepted}));
  EXPECT_EQ(log[0].info.stream_id, id);
  EXPECT_EQ(log[1].info.peer_stream_id, id);
  EXPECT_EQ(stream_count(line[Line::A]), 2u);
  EXPECT_TRUE(line.quiet());
}

TEST(P2pStreams, AnOpenPastTheTableBoundIsReset) {
  Line line("bound");
  RouterTestSeam::with_state(line[Line::C], [](RouterState& s) { s.p2p.streams = P2pStreamTable(1); });
  std::vector<StreamEvent> at_a;
  std::vector<StreamEvent> at_c;
  record_streams_on(line[Line::A], 9, at_a);
  record_streams_on(line[Line::C], 7, at_c);
  const uint32_t first = line[Line::A].open_p2p_stream_to_hostname(line.name(Line::C), 7, 9).value();
  const uint32_t second = line[Line::A].open_p2p_stream_to_hostname(line.name(Line::C), 7, 9).value();
  line.run(20);
  ASSERT_EQ(kinds_of(at_a), (std::vector<P2pStreamEvent>{P2pStreamEvent::Connected, P2pStreamEvent::Reset}));
  EXPECT_EQ(at_a[0].info.stream_id, first);
  EXPECT_EQ(at_a[1].info.stream_id, second);
  EXPECT_EQ(kinds_of(at_c), std::vector<P2pStreamEvent>{P2pStreamEvent::Accepted});
  EXPECT_EQ(stream_count(line[Line::A]), 1u);
  EXPECT_EQ(stream_count(line[Line::C]), 1u);
  EXPECT_EQ(RouterTestSeam::with_state(line[Line::C], [](RouterState& s) { return s.p2p.streams.refused_opens.value; }),
            1u);
  EXPECT_TRUE(line.errors.empty());
}

}  // namespace
}  // namespace vorl
