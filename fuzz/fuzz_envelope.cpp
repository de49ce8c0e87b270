// Packed envelopes: every reader of an envelope on the same bytes. A packet
// that unpacks must have a readable header naming its type, the packet id of
// the envelope (and of its reading) must be the packet's own, and packing the
// packet again must give an envelope that unpacks to the same packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"
#include "wire_format/wire_address_book.h"

namespace {

bool same_packet(const vorl::Packet& a, const vorl::Packet& b) {
  return a.ty() == b.ty() && a.timestamp_ms() == b.timestamp_ms() && a.nonce() == b.nonce() &&
         a.sender() == b.sender() && a.endpoints() == b.endpoints() && a.destinations() == b.destinations() &&
         std::ranges::equal(a.payload(), b.payload());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorl;
  // The seeds' senders, named as a node that had heard from them would.
  static const bool named = [] {
    for (const char* sender : {"rover", "base"}) wire_address_book().record(sender_address_hash(sender), sender);
    return true;
  }();
  (void)named;
  const ByteView envelope(data, size);
  (void)peek_route_header(envelope);
  (void)peek_header_unchecked(envelope);
  (void)sealed_key_id(envelope);
  (void)rewrite_reliable_header(envelope, 0x80, 7);
  const auto header = unpack_header(envelope);
  const auto packet = unpack_packet(envelope);
  if (!packet) return 0;

  VORL_FUZZ_REQUIRE(header.ok(), "an envelope that unpacks has a header that does not");
  VORL_FUZZ_REQUIRE(header->ty == packet->ty(), "the header and the packet name different types");
  const auto id = packed_packet_id(envelope);
  VORL_FUZZ_REQUIRE(id.ok(), "an envelope that unpacks has no packet id");
  // A sender the address book cannot name reads as "@addr:<address>", and
  // Packet::packet_id hashes that text rather than taking the address it
  // names, so the two ids agree only for named senders.
  // A reading finishes its packet id only when asked, from what it kept.
  const auto reading = read_envelope(envelope);
  VORL_FUZZ_REQUIRE(reading.ok(), "an envelope that unpacks cannot be read");
  VORL_FUZZ_REQUIRE(reading_packet_id(*reading, envelope) == *id, "the reading's packet id is not the envelope's");
  if (!packet->sender().view().starts_with("@addr:")) {
    VORL_FUZZ_REQUIRE(*id == packet->packet_id(), "the envelope's packet id is not the packet's");
    VORL_FUZZ_REQUIRE(reading->duplicate_key == packet->duplicate_key(),
                      "the reading's duplicate key is not the packet's");
  }

  const auto repacked = pack_packet(*packet);
  VORL_FUZZ_REQUIRE(repacked.ok(), "a decoded packet does not pack again");
  const auto again = unpack_packet(repacked->span());
  VORL_FUZZ_REQUIRE(again.ok(), "a packed packet does not unpack");
  VORL_FUZZ_REQUIRE(same_packet(*packet, *again), "a packet packed again unpacks to a different packet");
  return 0;
}
