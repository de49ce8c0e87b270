/*
 * Tests the envelope decoders on the EnvelopeTest registry. The decoders covered are
 * unpack_packet, unpack_header, packed_packet_id, read_envelope with packet_from_reading,
 * peek_route_header, peek_header_unchecked and rewrite_reliable_header, for plain, reliable and
 * sealed envelopes. Most inputs are built by hand with cat and with_crc, so each field and its
 * error can be set alone; others come from the packers and are read back field by field. The
 * sender name of a decoded packet comes from the process-wide wire_address_book, and several tests
 * change the global schema registry, so registrations made here stay for later tests. The last
 * test feeds mutated and random bytes to every reader, which must return a result each time.
 */
#include <gtest/gtest.h>

#include <random>

#include "envelope_fixture.h"
#include "wire_format/wire_address_book.h"

namespace vorl {
namespace {

using testing::EnvelopeTest;

const Bytes kPayload = {0x01, 0x02, 0x03, 0x04};
// The same five address bytes appear in the prelude test, where they read back as
// sender_address_hash("node").
const Bytes kNodeAddress = {0xAF, 0x84, 0x98, 0xE1, 0x0C};

// Joins the parts in order into one buffer.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(EnvelopeTest, MinimalEnvelopeUnpacks) {
  // Unknown address first: the sender is named by its number.
  const Bytes stranger = with_crc({0x00, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x07, 0x01, 0x02, 0x03, 0x04});
  // With the address not in the book, the sender is named by "@addr:" and the address number.
  EXPECT_EQ(unpack_packet(stranger)->sender(), "@addr:7");

  // Records the minimal envelope's address under "node"; the book is global, so later tests
  // resolve it too.
  wire_address_book().record(0xCC26022F, "node");
  const Packet p = unpack_packet(minimal_envelope()).value();
  EXPECT_EQ(p.ty(), kPlain);
  EXPECT_EQ(std::vector<uint32_t>(p.endpoints().begin(), p.endpoints().end()), std::vector<uint32_t>{3});
  EXPECT_EQ(p.sender(), "node");
  EXPECT_EQ(p.timestamp_ms(), 1000u);
  EXPECT_EQ(p.nonce(), 0);
  EXPECT_TRUE(std::ranges::equal(p.payload(), kPayload));
}

TEST_F(EnvelopeTest, RoundTripsKeepEveryField) {
  const std::vector<Packet> packets = sample_packets();
  for (const Packet& original : packets) {
    for (const bool sealed : {false, true}) {
      SCOPED_TRACE(original.to_string() + (sealed ? " sealed" : ""));
      // A reliable header only for the reliable type; the contract shape and destinations carry
      // the packet's override and destination list.
      const EnvelopeOptions options{
          .reliable = original.ty() == kReliable ? std::optional(ReliableHeader{.flags = 0x80}) : std::nullopt,
          .contract_shape = original.shape_override(),
          .destinations = original.destinations().span(),
          .e2e_key_id = sealed ? std::optional<uint32_t>(kKeyId) : std::nullopt};
      // Unsealed packets go through pack_packet, which takes no options; only sealed ones use
      // pack_envelope with the key.
      auto envelope = sealed ? pack_envelope(original, options) : pack_packet(original);
      ASSERT_TRUE(envelope.ok()) << envelope.error().debug_string();
      auto unpacked = unpack_packet(envelope->span());
      ASSERT_TRUE(unpacked.ok()) << unpacked.error().debug_string();
      const Packet back = std::move(unpacked).value();
      EXPECT_EQ(back.ty(), original.ty());
      EXPECT_EQ(back.sender(), original.sender());
      EXPECT_EQ(back.timestamp_ms(), original.timestamp_ms());
      EXPECT_EQ(back.nonce(), original.nonce());
      EXPECT_TRUE(std::ranges::equal(back.payload(), original.payload()));
      EXPECT_EQ(back.shape_override(), original.shape_override());
      EXPECT_EQ(back.destinations(), original.destinations());
      // Endpoints are compared as sets because they come back in ascending order.
      const auto sorted = EndpointBitSet::of(original.endpoints().span());
      EXPECT_EQ(EndpointBitSet::of(back.endpoints().span()), sorted);
      // The id read straight from the bytes must equal the one the full decode gives.
      EXPECT_EQ(packed_packet_id(envelope->span()).value(), back.packet_id());
      // Endpoints come back in ascending order; the id follows their order.
      if (std::ranges::is_sorted(original.endpoints())) {
        EXPECT_EQ(back.packet_id(), original.packet_id());
      }

      const EnvelopeHeader header = unpack_header(envelope->span()).value();
      EXPECT_EQ(header.ty, original.ty());
      EXPECT_EQ(header.sender, original.sender());
      EXPECT_EQ(header.source_address, sender_address_hash(original.sender()));
      // peek_route_header takes the body, so the 4-byte trailer is cut off.
      const ByteView body = envelope->span().first(envelope->size() - 4);
      const RouteHeader route = peek_route_header(body).value();
      EXPECT_EQ(route.reliable.has_value(), original.ty() == kReliable);
    }
  }
}

// The packet built from a header read is the one a full decode gives; it is
// refused (nothing) where the reading cannot stand for the decode.
TEST_F(EnvelopeTest, PacketFromReadingMatchesTheFullDecode) {
  const std::vector<Packet> packets = sample_packets();
  for (const Packet& original : packets) {
    for (const bool sealed : {false, true}) {
      SCOPED_TRACE(original.to_string() + (sealed ? " sealed" : ""));
      const EnvelopeOptions options{.contract_shape = original.shape_override(),
                                    .destinations = original.destinations().span(),
                                    .e2e_key_id = sealed ? std::optional<uint32_t>(kKeyId) : std::nullopt};
      const SharedBytes envelope = (sealed ? pack_envelope(original, options) : pack_packet(original)).value();
      // read_envelope reads the header only; the payload is left undecoded.
      const EnvelopeReading reading = read_envelope(envelope.span()).value();
      const std::optional<Result<Packet>> built = packet_from_reading(reading, envelope.span());
      // The identity, in clear or opened by a full read; none where the full
      // decode finds no packet.
      const Result<Packet> decoded = unpack_verified_packet(envelope.span());
      // For sealed and compressed envelopes too, the reading must give the decoded id and
      // duplicate key, or none where decoding fails.
      EXPECT_EQ(reading_packet_id(reading, envelope.span()),
                decoded ? std::optional(decoded->packet_id()) : std::nullopt);
      EXPECT_EQ(reading.duplicate_key, decoded ? std::optional(decoded->duplicate_key()) : std::nullopt);
      // A packet can be built from the reading only when the envelope is neither sealed nor
      // compressed.
      const bool in_clear = !sealed && (envelope[0] & envelope_flag::kCompressed) == 0;
      ASSERT_EQ(built.has_value(), in_clear);
      if (!in_clear) continue;
      ASSERT_TRUE(built->ok()) << built->error().debug_string();
      const Packet& fast = built->value();
      const Packet full = unpack_verified_packet(envelope.span()).value();
      EXPECT_EQ(fast.ty(), full.ty());
      EXPECT_EQ(fast.sender(), full.sender());
      EXPECT_EQ(fast.timestamp_ms(), full.timestamp_ms());
      EXPECT_EQ(fast.nonce(), full.nonce());
      EXPECT_TRUE(std::ranges::equal(fast.payload(), full.payload()));
      EXPECT_EQ(fast.shape_override(), full.shape_override());
      EXPECT_EQ(fast.destinations(), full.destinations());
      EXPECT_TRUE(std::ranges::equal(fast.endpoints(), full.endpoints()));
      EXPECT_EQ(fast.packet_id(), full.packet_id());
    }
  }

  // A sender name the book does not hold yet, and a registry changed since
  // the reading: the full decode decides.
  const Bytes stranger = with_crc({0x00, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x07, 0x01, 0x02, 0x03, 0x04});
  // The stranger's address is not in the book, so the reading cannot supply the sender name and
  // declines.
  EXPECT_FALSE(packet_from_reading(read_envelope(stranger).value(), stranger).has_value());
  const SharedBytes envelope = pack_packet(packets[0]).value();
  const EnvelopeReading reading = read_envelope(envelope.span()).value();
  ASSERT_TRUE(packet_from_reading(reading, envelope.span()).has_value());
  // A registry change after the reading, here a new endpoint, makes packet_from_reading decline
  // the old reading.
  ASSERT_TRUE(schema_registry().register_endpoint({.id = 61, .name = "EP61_AFTER_READING"}).ok());
  EXPECT_FALSE(packet_from_reading(reading, envelope.span()).has_value());
}

// One refused envelope, with its label and the error unpack_packet must return.
struct Refusal {
  const char* what;
  Bytes envelope;
  TelemetryError error;
};

TEST_F(EnvelopeTest, UnpackRefusalsInOrder) {
  Bytes corrupted = minimal_envelope();
  // Flipping one body bit leaves the trailer stale, so the checksum refuses it before any parsing.
  corrupted[12] ^= 1;
  const Bytes header = {0x00, 0x01, 0x64, 0x04, 0xE8, 0x07};
  const auto body = [&](Bytes rest) { return with_crc(cat({header, kNodeAddress, rest})); };
  const Bytes too_long = with_crc({0x00, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  // Ordered by the stage that refuses: the 4-byte trailer size, then the CRC (four zero bytes are
  // a valid trailer for an empty body, since crc32 of no bytes is 0), then the prelude, then type
  // and registry checks, then the payload length.
  const std::vector<Refusal> refusals = {
      {"three bytes", {1, 2, 3}, TelemetryError::unpack("short buffer")},
      {"one byte changed", corrupted, TelemetryError::unpack("crc32 mismatch")},
      {"empty body", {0, 0, 0, 0}, TelemetryError::unpack("short prelude")},
      {"one byte body", with_crc({0x00}), TelemetryError::unpack("short read")},
      {"type of eleven bytes", too_long, TelemetryError::unpack("uleb128 too long")},
      {"nonce above 16 bits",
       with_crc(cat({{0x08, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80, 0x04}, kNodeAddress, kPayload})),
       TelemetryError::unpack("packet nonce too large")},
      {"address of 33 bits", with_crc({0x00, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80, 0x80, 0x80, 0x10, 1, 2, 3, 4}),
       TelemetryError::unpack("source address too large")},
      {"type of 33 bits", with_crc({0x00, 0x01, 0x80, 0x80, 0x80, 0x80, 0x10, 0x04, 0xE8, 0x07, 0x01, 1, 2, 3, 4}),
       TelemetryError::unpack("type too large")},
      {"type 4096", with_crc({0x00, 0x01, 0x80, 0x20, 0x04, 0xE8, 0x07, 0x01, 1, 2, 3, 4}),
       TelemetryError::invalid_type()},
      {"type 5000", with_crc({0x00, 0x01, 0x88, 0x27, 0x04, 0xE8, 0x07, 0x01, 1, 2, 3, 4}),
       TelemetryError::invalid_type()},
      {"payload cut short", body({1, 2, 3}), TelemetryError::unpack("short buffer")},
      {"unregistered type, no shape", with_crc({0x00, 0x01, 0x4D, 0x04, 0xE8, 0x07, 0x01, 1, 2, 3, 4}),
       TelemetryError::invalid_type()},
  };
  for (const auto& r : refusals) {
    const auto result = unpack_packet(r.envelope);
    ASSERT_FALSE(result.ok()) << r.what;
    EXPECT_EQ(result.error(), r.error) << r.what;
  }
}

// Only readers that make a packet or its id refuse a 17-bit nonce; the header reader accepts it.
TEST_F(EnvelopeTest, NonceAboveSixteenBitsOnlyMattersToPacketReaders) {
  const Bytes envelope =
      with_crc(cat({{0x08, 0x01, 0x64, 0x04, 0xE8, 0x07, 0x80, 0x80, 0x04}, kNodeAddress, kPayload}));
  EXPECT_EQ(unpack_packet(envelope).error(), TelemetryError::unpack("packet nonce too large"));
  EXPECT_EQ(packed_packet_id(envelope).error(), TelemetryError::unpack("packet nonce too large"));
  EXPECT_TRUE(unpack_header(envelope).ok());
}

// The bit set is 32 bytes (256 bits), with endpoint n at bit n % 8 of byte n / 8: 3 is 0x08 in
// byte 0, 9 is 0x02 in byte 1, and 250 is bit 2 of byte 31.
TEST_F(EnvelopeTest, EndpointSectionRefusals) {
  const Bytes prefix = {0x20, 0x02, 0x64, 0x04, 0xE8, 0x07};
  Bytes unregistered(32);
  unregistered[0] = 0x08;                  // 3
  unregistered[250 / 8] = 1 << (250 % 8);  // 250, not registered
  Bytes two(32);
  two[0] = 0x08;
  two[1] = 0x02;
  // Byte 1 of the envelope holds the endpoint count, overwritten here before the trailer is added.
  const auto with_bits = [&](uint8_t count, const Bytes& bits) {
    Bytes env = cat({prefix, kNodeAddress, bits, kPayload});
    env[1] = count;
    return with_crc(env);
  };
  // The count matches the two set bits, but 250 is not a registered endpoint.
  EXPECT_EQ(unpack_packet(with_bits(2, unregistered)).error(), TelemetryError::unpack("bad endpoint bit set"));
  // Three claimed against two set bits.
  EXPECT_EQ(unpack_packet(with_bits(3, two)).error(), TelemetryError::unpack("endpoint count mismatch"));
  EXPECT_TRUE(unpack_packet(with_bits(2, two)).ok());
  // Without a bit set the schema's endpoints are counted.
  Bytes miscounted = minimal_envelope();
  // The minimal envelope has no bit set, so its count is checked against the single endpoint of
  // type 100's list.
  miscounted[1] = 2;
  // The old trailer is dropped before with_crc adds a new one.
  miscounted.resize(miscounted.size() - 4);
  EXPECT_EQ(unpack_packet(with_crc(miscounted)).error(), TelemetryError::unpack("endpoint count mismatch"));
  // Bit set shorter than 32 bytes.
  EXPECT_EQ(unpack_header(with_crc(cat({prefix, kNodeAddress, Bytes(10)}))).error(),
            TelemetryError::unpack("short buffer"));
}

// An envelope without a bit set names its type's own endpoint list: whatever
// order the list was registered in, the packet gets its ascending wire set
// (ids from 256 up have no place on the wire).
TEST_F(EnvelopeTest, SchemaEndpointListsComeBackAsTheirWireSet) {
  auto& registry = schema_registry();
  ASSERT_TRUE(registry.register_endpoint({.id = 41, .name = "EP41"}).ok());
  // 300 lies beyond the 256 bits of a wire bit set.
  ASSERT_TRUE(registry.register_endpoint({.id = 300, .name = "EP300"}).ok());
  struct Case {
    uint32_t ty;
    std::vector<uint32_t> list;
    std::vector<uint32_t> expected;
  };
  // 3904 registers {3, 300} but reads back as {3}, since 300 has no wire bit.
  const std::vector<Case> cases = {
      {3901, {3, 9}, {3, 9}},
      {3902, {9, 3}, {3, 9}},
      {3903, {41, 3, 9}, {3, 9, 41}},
      {3904, {3, 300}, {3}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(registry
                    .register_data_type({.id = c.ty,
                                         .name = "LIST_" + std::to_string(c.ty),
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = c.list})
                    .ok());
    const SharedBytes envelope = pack_packet(packet(c.ty, c.list, {1, 2})).value();
    // The packer wrote no bit set, so the reader must rebuild endpoints from the schema list.
    ASSERT_EQ(envelope.span()[0] & envelope_flag::kEndpointBits, 0) << c.ty;
    const Result<Packet> back = unpack_packet(envelope.span());
    ASSERT_TRUE(back.ok()) << c.ty << " " << back.error().debug_string();
    EXPECT_EQ(std::vector<uint32_t>(back->endpoints().begin(), back->endpoints().end()), c.expected) << c.ty;
    EXPECT_EQ(unpack_header(envelope.span())->endpoints, back->endpoints()) << c.ty;
    EXPECT_EQ(packed_packet_id(envelope.span()).value(), back->packet_id()) << c.ty;
  }
}

// What a reading learns of a type is kept for the next envelope of the same
// type (they arrive in runs): each reading must still be the one the full
// decode gives, through endpoint counts, a bit set, and the type removed or
// registered anew.
TEST_F(EnvelopeTest, ReadingsOfARunFollowTheRegistry) {
  constexpr uint32_t kTy = 3950;  // ULEB128 EE 1E
  auto& registry = schema_registry();
  // From "node" at 1000 ms, one payload byte; `count` endpoints, no bit set
  // unless `bits` is given.
  const auto envelope = [](uint8_t count, const Bytes& bits = {}) {
    // The endpoint-bits flag is set only when a bit set is passed.
    const uint8_t flags = bits.empty() ? 0x00 : envelope_flag::kEndpointBits;
    return with_crc(cat({{flags, count, 0xEE, 0x1E, 0x01, 0xE8, 0x07}, kNodeAddress, bits, {0x2A}}));
  };
  Bytes bits_3_9(32);
  bits_3_9[0] = 0x08;
  bits_3_9[1] = 0x02;
  struct Registration {
    std::vector<uint32_t> endpoints;  // empty: the type is removed
    uint8_t priority = 0;
  };
  struct Step {
    const char* what;
    std::optional<Registration> registration;  // applied before the read
    Bytes envelope;
    std::optional<std::vector<uint32_t>> endpoints;  // nothing: refused
    uint8_t priority = 0;
  };
  // "registered anew" sends one endpoint against the new list {3, 9}: the refusal shows the reader
  // did not reuse what it learned of the type earlier in the run.
  const std::vector<Step> steps = {
      {"first of the run", Registration{{3}, 2}, envelope(1), {{3}}, 2},
      {"second of the run", std::nullopt, envelope(1), {{3}}, 2},
      {"one endpoint too many", std::nullopt, envelope(2), std::nullopt},
      {"its own bit set", std::nullopt, envelope(2, bits_3_9), {{3, 9}}, 2},
      {"back to the type's list", std::nullopt, envelope(1), {{3}}, 2},
      {"registered anew", Registration{{3, 9}, 5}, envelope(1), std::nullopt},
      {"the new list", std::nullopt, envelope(2), {{3, 9}}, 5},
      {"removed", Registration{}, envelope(2), std::nullopt},
  };
  wire_address_book().record(0xCC26022F, "node");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.registration) {
      // Every registration step first removes the type; the test expects removal to report success
      // even the first time, when 3950 is not yet registered.
      ASSERT_TRUE(registry.remove_data_type(kTy).ok());
      if (!step.registration->endpoints.empty()) {
        ASSERT_TRUE(registry
                        .register_data_type({.id = kTy,
                                             .name = "RUN_TYPE",
                                             .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                             .endpoints = step.registration->endpoints,
                                             .priority = step.registration->priority})
                        .ok());
      }
    }
    const Result<EnvelopeReading> reading = read_envelope(step.envelope);
    const Result<Packet> full = unpack_packet(step.envelope);
    // Reading and full decode must succeed or fail together; on failure their errors must be
    // equal.
    ASSERT_EQ(reading.ok(), step.endpoints.has_value());
    ASSERT_EQ(full.ok(), step.endpoints.has_value());
    if (!step.endpoints) {
      EXPECT_EQ(reading.error(), full.error());
      continue;
    }
    const std::vector<uint32_t> read(reading->header.endpoints.begin(), reading->header.endpoints.end());
    EXPECT_EQ(read, *step.endpoints);
    EXPECT_TRUE(std::ranges::equal(full->endpoints(), *step.endpoints));
    EXPECT_EQ(reading->type_priority, step.priority);
    // The id and duplicate key from the reading must match the full decode at every step of the
    // run.
    EXPECT_EQ(reading_packet_id(*reading, step.envelope), full->packet_id());
    EXPECT_EQ(reading->duplicate_key, full->duplicate_key());
  }
}

TEST_F(EnvelopeTest, ContractRefusals) {
  const auto with_contract = [&](uint32_t ty, Bytes contract, Bytes payload) {
    Bytes bits(32);
    bits[0] = 0x08;
    // Type and payload length are single bytes here; that works as one-byte ULEB128 only because
    // 100, 77 and 4 are below 128.
    return with_crc(cat({{0x24, 0x01, static_cast<uint8_t>(ty), static_cast<uint8_t>(payload.size()), 0xE8, 0x07},
                         kNodeAddress,
                         bits,
                         contract,
                         payload}));
  };
  EXPECT_EQ(unpack_packet(with_contract(kPlain, {0x02, 0x02, 0x30}, kPayload)).error(),
            TelemetryError::unpack("wire shape class"));
  EXPECT_EQ(unpack_packet(with_contract(kPlain, {0x02, 0x00, 0xFF}, kPayload)).error(),
            TelemetryError::unpack("wire contract trailing bytes"));
  EXPECT_EQ(unpack_packet(with_contract(kPlain, {0x00}, kPayload)).error(), TelemetryError::unpack("short read"));
  Bytes thousand = {0x0B, 0x01, 0xE8, 0x07};  // 1000 destinations, one key present
  thousand.insert(thousand.end(), 8, 0x11);
  // The first byte is reset to the length of what follows: 12 - 1 = 11.
  thousand[0] = static_cast<uint8_t>(thousand.size() - 1);
  // The contract claims 1000 destinations but holds one 8-byte key, so the reader runs out of
  // bytes.
  EXPECT_EQ(unpack_packet(with_contract(kPlain, thousand, kPayload)).error(), TelemetryError::unpack("short read"));
  // An unregistered type with a shape in its contract is accepted, endpoints from the bit set.
  const Packet stranger = unpack_packet(with_contract(kUnregistered, {0x02, 0x02, 0x0E}, kPayload)).value();
  EXPECT_EQ(stranger.shape_override(), PacketShape::dynamic_of(MessageDataType::Binary));
  EXPECT_EQ(stranger.endpoints()[0], 3u);
}

TEST_F(EnvelopeTest, ControlFramesCarryNoPacket) {
  const Bytes body = cat({{0x40, 0x01, 0x65, 0x00, 0xE8, 0x07}, kNodeAddress, {0x85, 0x00}});
  const Bytes envelope = with_crc(body);
  // A control frame has a reliable section but no packet, so both packet readers refuse it.
  EXPECT_EQ(unpack_packet(envelope).error(), TelemetryError::unpack("reliable control frame"));
  EXPECT_EQ(packed_packet_id(envelope).error(), TelemetryError::unpack("reliable control frame"));
  const RouteHeader route = peek_route_header(body).value();
  ASSERT_TRUE(route.reliable.has_value());
  // The route header still exposes the reliable section of the control frame.
  EXPECT_EQ(route.reliable->flags, 0x81);
  // A reliable type whose section is missing altogether.
  const Bytes no_section = cat({{0x40, 0x01, 0x65, 0x00, 0xE8, 0x07}, kNodeAddress});
  // The reliable section is absent although the type is reliable.
  EXPECT_EQ(peek_route_header(no_section).error(), TelemetryError::unpack("short buffer"));
}

TEST_F(EnvelopeTest, PeekUncheckedFindsTheReliableSection) {
  Bytes envelope = bytes_of(pack_packet(packet(kReliable, {3}, kPayload)).value());
  // Breaking the trailer shows peek_header_unchecked does not check the CRC.
  envelope.back() ^= 0xFF;  // the trailer is not verified
  const auto span = peek_header_unchecked(envelope).value();
  ASSERT_TRUE(span.has_value());
  // 11 = the 6-byte prelude plus the 5-byte address of "node"; the section before the payload is 2
  // bytes here.
  EXPECT_EQ(span->offset, 11u);
  EXPECT_EQ(span->length, 2u);
  EXPECT_EQ(span->header, (ReliableHeader{.flags = 0x80, .seq = 0, .ack = 0}));
  // An envelope with no reliable section peeks as an empty optional, not an error.
  EXPECT_FALSE(peek_header_unchecked(minimal_envelope()).value().has_value());
  EXPECT_EQ(peek_header_unchecked(Bytes{1, 2, 3, 4}).error(), TelemetryError::unpack("short prelude"));
  // Four bytes are all trailer ("short prelude"); a fifth gives a one-byte body that runs out
  // ("short read").
  EXPECT_EQ(peek_header_unchecked(Bytes{1, 2, 3, 4, 5}).error(), TelemetryError::unpack("short read"));
}

TEST_F(EnvelopeTest, RewriteReliableHeader) {
  // Nothing to rewrite in an envelope without a reliable section.
  EXPECT_FALSE(rewrite_reliable_header(minimal_envelope(), 0, 1).value().has_value());

  // seq and ack of 2^21 force the wide form; rewriting to seq 7 with ack 0 must shrink the
  // envelope and set the 0x40 bit.
  const ReliableHeader wide{.flags = 0x00, .seq = 1u << 21, .ack = 1u << 21};
  const Bytes fixed = bytes_of(pack_packet_with_reliable(packet(kReliable, {3}, kPayload), wide).value());
  const Bytes rewritten = bytes_of(*rewrite_reliable_header(fixed, 0x02, 7).value());
  EXPECT_LT(rewritten.size(), fixed.size());
  EXPECT_EQ(rewritten[0] & 0x40, 0x40);
  const auto span = peek_header_unchecked(rewritten).value();
  EXPECT_EQ(span->header, (ReliableHeader{.flags = 0x02, .seq = 7, .ack = 0}));
  // The rewritten envelope unpacks, so the rewrite also renewed the trailer.
  EXPECT_TRUE(std::ranges::equal(unpack_packet(rewritten)->payload(), kPayload));  // valid CRC

  // With ack 0 even the widest number fits the compact form.
  const Bytes widened = bytes_of(*rewrite_reliable_header(rewritten, 0x01, UINT32_MAX).value());
  EXPECT_EQ(widened[0] & 0x40, 0x40);
  EXPECT_EQ(peek_header_unchecked(widened).value()->header,
            (ReliableHeader{.flags = 0x01, .seq = UINT32_MAX, .ack = 0}));
  // The trailer is checked directly against the body.
  EXPECT_EQ(crc32(0, ByteView(widened).first(widened.size() - 4)),
            load_le<uint32_t>(widened.data() + widened.size() - 4));

  // A section that runs into the trailer.
  const Bytes cut =
      cat({{0x00, 0x01, 0x65, 0x00, 0xE8, 0x07}, kNodeAddress, {0x80, 1, 0, 0, 0, 0, 0, 0, 0}, {0xAA, 0xBB}});
  // The section is cut short where the trailer would begin.
  EXPECT_EQ(rewrite_reliable_header(cut, 0, 1).error(), TelemetryError::unpack("short buffer"));
}

TEST_F(EnvelopeTest, SealedReliablePacketStillOpensAfterEveryHop) {
  const Packet original = packet(kReliable, {3}, Bytes(200, 5), 9);
  const auto sealed = pack_envelope(original, {.reliable = ReliableHeader{.flags = 0x80}, .e2e_key_id = kKeyId});
  ASSERT_TRUE(sealed.ok());
  SharedBytes hop = sealed.value();
  // The seq values differ in size, so each hop changes the section's length while the seal must
  // still open.
  for (uint32_t seq : {1u, 300u, 1u << 30}) {
    hop = *rewrite_reliable_header(hop.span(), 0x00, seq).value();
    const auto opened = unpack_packet(hop.span());
    ASSERT_TRUE(opened.ok()) << opened.error().debug_string();
    EXPECT_TRUE(std::ranges::equal(opened->payload(), original.payload()));
  }
}

TEST_F(EnvelopeTest, TamperedSealsAreRefused) {
  const Packet original = packet(kPlain, {3}, kPayload, 0x1234);
  const Bytes envelope = bytes_of(pack_envelope(original, {.e2e_key_id = kKeyId}).value());
  // Header bytes (associated data), the nonce, the tag and the ciphertext.
  const size_t header = 13;
  const size_t nonce = header + 3;
  const size_t tag = nonce + 12 + 1;
  const size_t ciphertext = tag + 16;
  // A flipped bit in the header (associated data), nonce, tag or ciphertext must all fail the open
  // with the same error.
  for (size_t at : {size_t{4}, nonce + 2, tag + 5, ciphertext + 1}) {
    Bytes forged(envelope.begin(), envelope.end() - 4);
    forged[at] ^= 0x01;
    const auto result = unpack_packet(with_crc(forged));
    ASSERT_FALSE(result.ok()) << at;
    EXPECT_EQ(result.error(), TelemetryError::handler("crypto open")) << at;
  }
  Bytes unknown_key(envelope.begin(), envelope.end() - 4);
  // Key id 6 is not registered, so opening fails with bad_arg instead of a crypto error.
  unknown_key[header] = 0x06;
  EXPECT_EQ(unpack_packet(with_crc(unknown_key)).error(), TelemetryError::bad_arg());

  struct Field {
    size_t at;
    uint8_t value;
    TelemetryError error;
  };
  // Each length field set outside what the seal allows is refused by name before any opening is
  // tried.
  for (const Field& f : std::vector<Field>{{header + 1, 0x05, TelemetryError::unpack("bad e2e payload length")},
                                           {header + 2, 0x00, TelemetryError::unpack("bad e2e nonce length")},
                                           {header + 2, 0x41, TelemetryError::unpack("bad e2e nonce length")},
                                           {nonce + 12, 0x00, TelemetryError::unpack("bad e2e tag length")},
                                           {nonce + 12, 0x21, TelemetryError::unpack("bad e2e tag length")}}) {
    Bytes broken(envelope.begin(), envelope.end() - 4);
    broken[f.at] = f.value;
    EXPECT_EQ(unpack_packet(with_crc(broken)).error(), f.error) << f.at;
  }
  // The one-byte key id is replaced by a five-byte one, giving an id too large for 32 bits.
  Bytes big_key(envelope.begin(), envelope.begin() + static_cast<long>(header));
  big_key.insert(big_key.end(), {0x80, 0x80, 0x80, 0x80, 0x10});
  big_key.insert(big_key.end(), envelope.begin() + static_cast<long>(header) + 1, envelope.end() - 4);
  EXPECT_EQ(unpack_packet(with_crc(big_key)).error(), TelemetryError::unpack("e2e key id too large"));
}

TEST_F(EnvelopeTest, FindNameByAddress) {
  const SharedText boards[] = {SharedText("relay-b"), SharedText("sensor-7")};
  const LearnedNodeNames nodes[] = {{SharedText("alpha"), {}}, {SharedText("beta"), boards}};
  // Node names and the board names listed under them are both searched by address hash.
  EXPECT_EQ(find_name_by_address(sender_address_hash("beta"), nodes), SharedText("beta"));
  EXPECT_EQ(find_name_by_address(sender_address_hash("sensor-7"), nodes), SharedText("sensor-7"));
  EXPECT_FALSE(find_name_by_address(sender_address_hash("gamma"), nodes).has_value());
}

// Random and mutated envelopes must only ever give errors or packets.
TEST_F(EnvelopeTest, ReadersSurviveRandomAndMutatedInput) {
  std::mt19937_64 rng(12345);
  std::vector<Bytes> seeds;
  // Each seed packet is packed plain and sealed, giving 8 starting envelopes.
  for (const Packet& p :
       {packet(kPlain, {3}, kPayload, 1), packet(kReliable, {3}, Bytes(300, 1), 2),
        packet(kPlain, {3, 9}, Bytes(150, 0), 3, 9, "s", std::nullopt, {1, 2}),
        packet(kUnregistered, {3}, kPayload, 4, 1, "t", PacketShape::static_of(MessageDataType::UInt8, 4))}) {
    seeds.push_back(bytes_of(pack_packet(p).value()));
    seeds.push_back(bytes_of(
        pack_envelope(
            p, {.reliable = ReliableHeader{.flags = 0x80}, .contract_shape = p.shape_override(), .e2e_key_id = kKeyId})
            .value()));
  }
  // Results are discarded; every reader must simply return for any input.
  const auto exercise = [](const Bytes& input) {
    (void)unpack_packet(input);
    (void)unpack_header(input);
    (void)packed_packet_id(input);
    (void)peek_header_unchecked(input);
    (void)rewrite_reliable_header(input, 0x03, 77);
    if (input.size() >= 4) (void)peek_route_header(ByteView(input).first(input.size() - 4));
  };
  for (int round = 0; round < 20000; ++round) {
    Bytes input = seeds[rng() % seeds.size()];
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations && !input.empty(); ++m) {
      switch (rng() % 4) {
        case 0: input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: input[rng() % input.size()] = static_cast<uint8_t>(rng()); break;
        // Truncation can empty the input, which ends the mutation loop early.
        case 2: input.resize(rng() % input.size()); break;
        default: input.insert(input.begin() + static_cast<long>(rng() % input.size()), static_cast<uint8_t>(rng()));
      }
    }
    // Half of the inputs get a valid trailer so that the decoders behind it run.
    if (round % 2 == 0 && input.size() >= 4) {
      input.resize(input.size() - 4);
      // The trailer is recomputed so the input reaches the stages past the CRC check.
      input = with_crc(input);
    }
    exercise(input);
  }
  for (int round = 0; round < 2000; ++round) {
    // Noise of 0 to 79 bytes, each with a valid trailer.
    Bytes noise(rng() % 80);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    exercise(with_crc(noise));
  }
}

}  // namespace
}  // namespace vorl
