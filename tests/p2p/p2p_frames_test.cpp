// The message and stream frame codecs: what they write, and that no
// truncated, extended or lying frame gets past the decoders.
#include "p2p/p2p_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/packet.h"

namespace vorl {
namespace {

// Copies the encoder's shared buffer into a plain vector, so whole frames can be compared with
// EXPECT_EQ and single bytes overwritten in place.
Bytes bytes_of(const SharedBytes& shared) { return Bytes(shared.span().begin(), shared.span().end()); }
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(P2pMessageFrame, WritesTheFieldsInOrder) {
  const Bytes payload = {0xAA, 0xBB, 0xCC};
  const Bytes frame = bytes_of(encode_p2p_message_frame(0x0102, 0x0304, 0x05060708, "ab", payload).value());
  // All fields are little-endian: version 1, destination port (2 bytes), source port (2), source
  // address (4), hostname length (2), payload length (4), then the hostname and the payload; here
  // 15 + 2 + 3 = 20 bytes.
  const Bytes expected = {1, 0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05, 2,
                          0, 3,    0,    0,    0,    'a',  'b',  0xAA, 0xBB, 0xCC};
  EXPECT_EQ(frame, expected);

  // Decoding the encoder's own bytes gives back every field unchanged, so the two directions agree
  // on the layout.
  const P2pMessageFrame decoded = decode_p2p_message_frame(frame).value();
  EXPECT_EQ(decoded.destination_port, 0x0102);
  EXPECT_EQ(decoded.source_port, 0x0304);
  EXPECT_EQ(decoded.source_address, 0x05060708u);
  EXPECT_EQ(decoded.source_hostname, "ab");
  EXPECT_EQ(Bytes(decoded.payload.begin(), decoded.payload.end()), payload);
}

TEST(P2pMessageFrame, EmptyHostnameAndPayloadMakeFifteenBytes) {
  // Both length fields are zero, so the frame is exactly the fixed header with nothing after it.
  const SharedBytes frame = encode_p2p_message_frame(7, 0, 1, "", {}).value();
  ASSERT_EQ(frame.size(), kP2pMessageHeaderBytes);
  const P2pMessageFrame decoded = decode_p2p_message_frame(frame.span()).value();
  EXPECT_TRUE(decoded.source_hostname.empty());
  EXPECT_TRUE(decoded.payload.empty());
  EXPECT_EQ(decoded.source_port, 0);
}

TEST(P2pMessageFrame, RefusesWhatItsLengthFieldsCannotCarry) {
  // The hostname length field is 16 bits: 65535 bytes is the most it holds, and one byte more is
  // refused while encoding, with a pack error rather than an unpack one.
  const std::string longest(65535, 'h');
  EXPECT_TRUE(encode_p2p_message_frame(1, 1, 1, longest, {}).ok());
  const Result<SharedBytes> too_long = encode_p2p_message_frame(1, 1, 1, longest + "h", {});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), TelemetryError::pack("p2p hostname too long"));

  // Refused before a byte is read, so the view's memory need not be there.
  const uint8_t one = 0;
  // One more than the 32-bit payload length field can hold, so both encoders must refuse it from
  // the size alone.
  const ByteView huge(&one, size_t{1} << 32);
  const Result<SharedBytes> payload_too_long = encode_p2p_message_frame(1, 1, 1, "", huge);
  ASSERT_FALSE(payload_too_long.ok());
  EXPECT_EQ(payload_too_long.error(), TelemetryError::pack("p2p payload too long"));
  const Result<SharedBytes> stream_too_long = encode_p2p_stream_frame(P2pStreamFrameKind::kData, 1, 2, 3, huge);
  ASSERT_FALSE(stream_too_long.ok());
  EXPECT_EQ(stream_too_long.error(), TelemetryError::pack("p2p stream payload too long"));
}

TEST(P2pMessageFrame, EveryTruncationAndExtensionIsRefused) {
  const Bytes payload = {1, 2, 3, 4, 5};
  // The frame is 15 + 6 + 5 = 26 bytes; every shorter copy from 0 to 25 bytes fails, with the
  // short error below the 15-byte header and the length error from 15 on.
  const Bytes frame = bytes_of(encode_p2p_message_frame(9, 8, 7, "node-x", payload).value());
  for (size_t size = 0; size < frame.size(); ++size) {
    SCOPED_TRACE(size);
    // A copy of just that many bytes, so that ASan sees any read past them.
    const Bytes cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(size));
    const Result<P2pMessageFrame> r = decode_p2p_message_frame(cut);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), size < kP2pMessageHeaderBytes ? "p2p frame short" : "p2p frame length");
  }
  // A trailing byte is refused as well: the length fields must account for the frame's size
  // exactly, not merely fit inside it.
  Bytes longer = frame;
  longer.push_back(0);
  EXPECT_EQ(decode_p2p_message_frame(longer).error(), TelemetryError::unpack("p2p frame length"));
}

TEST(P2pMessageFrame, LengthFieldsAreCheckedAgainstTheBytesPresent) {
  struct Case {
    const char* name;
    uint16_t hostname_length;
    uint32_t payload_length;
  };
  // Lengths that would wrap a 32-bit sum back onto the frame's real size
  // must not pass: 15 + h + p is taken in 64 bits.
  const Case cases[] = {
      {"largest both", 0xFFFF, 0xFFFFFFFF},
      {"wraps 32 bits onto the size", 0, 0xFFFFFFFF - 14 + 3},
      {"hostname too long", 4, 0},
      {"payload too long", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame carries "abc" and no payload, 18 bytes; offsets 9 and 11 are the hostname and
    // payload length fields. A hostname length of 4, or a payload length of 4, each asks for 19
    // bytes and is refused.
    Bytes frame = bytes_of(encode_p2p_message_frame(1, 2, 3, "abc", {}).value());
    store_le(frame.data() + 9, c.hostname_length);
    store_le(frame.data() + 11, c.payload_length);
    EXPECT_EQ(decode_p2p_message_frame(frame).error(), TelemetryError::unpack("p2p frame length"));
  }
}

TEST(P2pMessageFrame, RefusesAnotherVersionAndAHostnameThatIsNotUtf8) {
  Bytes frame = bytes_of(encode_p2p_message_frame(1, 2, 3, "ab", {}).value());
  Bytes other_version = frame;
  other_version[0] = 2;
  EXPECT_EQ(decode_p2p_message_frame(other_version).error(), TelemetryError::unpack("p2p frame version"));
  // Offset 15 is the first hostname byte; 0xC3 followed by 'b' is not valid UTF-8.
  frame[kP2pMessageHeaderBytes] = 0xC3;  // a lead byte with no continuation
  EXPECT_EQ(decode_p2p_message_frame(frame).error(), TelemetryError::unpack("p2p hostname utf8"));
}

TEST(P2pMessageFrame, SourceMustBeTheSenderOrItsWireStandIn) {
  // A sender matches if it equals the hostname, or is "@addr:" followed by nothing but the decimal
  // sender_address_hash of that hostname; an extra digit, a sign or another name's hash fails, and
  // an empty hostname matches an empty sender.
  const std::string stand_in = "@addr:" + std::to_string(sender_address_hash("alpha"));
  struct Case {
    const char* hostname;
    std::string sender;
    bool matches;
  };
  const Case cases[] = {
      {"alpha", "alpha", true},
      {"alpha", stand_in, true},
      {"alpha", "beta", false},
      {"alpha", "alph", false},
      {"alpha", "@addr:" + std::to_string(sender_address_hash("beta")), false},
      {"alpha", stand_in + "0", false},
      {"alpha", "@addr:+" + std::to_string(sender_address_hash("alpha")), false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hostname) + " from " + c.sender);
    EXPECT_EQ(p2p_source_matches_sender(c.hostname, c.sender), c.matches);
  }
}

TEST(P2pStreamFrame, WritesTheFieldsInOrder) {
  const Bytes payload = {9, 8};
  const Bytes frame =
      bytes_of(encode_p2p_stream_frame(P2pStreamFrameKind::kAcceptReply, 0x01020304, 5, 6, payload).value());
  // Four fixed bytes, version 1, a kind byte (3 for kAcceptReply), then stream id, peer stream id,
  // sequence and payload length as little-endian 32-bit values at offsets 6, 10, 14 and 18, then
  // the payload: 22 + 2 = 24 bytes.
  const Bytes expected = {'V', 'Q', 'L', 'M', 1, 0x03, 4, 3, 2, 1, 5, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 9, 8};
  EXPECT_EQ(frame, expected);
  EXPECT_TRUE(is_p2p_stream_frame(frame));
  const P2pStreamFrame decoded = decode_p2p_stream_frame(frame).value();
  EXPECT_EQ(decoded.kind, P2pStreamFrameKind::kAcceptReply);
  EXPECT_EQ(decoded.stream_id, 0x01020304u);
  EXPECT_EQ(decoded.peer_stream_id, 5u);
  EXPECT_EQ(decoded.sequence, 6u);
  EXPECT_EQ(Bytes(decoded.payload.begin(), decoded.payload.end()), payload);
}

TEST(P2pStreamFrame, OnlyPayloadsStartingWithTheMagicAreStreamFrames) {
  // Fewer than four bytes never match, and a wrong fourth byte fails even with more bytes after
  // it.
  EXPECT_FALSE(is_p2p_stream_frame(bytes_of("")));
  EXPECT_FALSE(is_p2p_stream_frame(bytes_of("VQL")));
  EXPECT_FALSE(is_p2p_stream_frame(bytes_of("VQLX and more")));
  EXPECT_TRUE(is_p2p_stream_frame(bytes_of("VQLM")));
}

TEST(P2pStreamFrame, EveryTruncationAndExtensionIsRefused) {
  // The payload "data" makes a 26-byte frame, so sizes 0 to 21 are short and 22 to 25 fail on
  // length.
  const Bytes frame = bytes_of(encode_p2p_stream_frame(P2pStreamFrameKind::kData, 1, 2, 3, bytes_of("data")).value());
  for (size_t size = 0; size < frame.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(size));
    const Result<P2pStreamFrame> r = decode_p2p_stream_frame(cut);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), size < kP2pStreamHeaderBytes ? "p2p stream frame short" : "p2p stream frame length");
  }
  Bytes longer = frame;
  longer.push_back(0);
  EXPECT_EQ(decode_p2p_stream_frame(longer).error(), TelemetryError::unpack("p2p stream frame length"));

  Bytes lying = bytes_of(encode_p2p_stream_frame(P2pStreamFrameKind::kData, 1, 2, 3, {}).value());
  // Overwrites the payload length at offset 18 of an empty 22-byte frame with 0xFFFFFFFF.
  store_le(lying.data() + 18, uint32_t{0xFFFFFFFF});
  EXPECT_EQ(decode_p2p_stream_frame(lying).error(), TelemetryError::unpack("p2p stream frame length"));
  // With both the version and the length wrong, the version error comes back, so the decoder
  // checks the version before the length.
  lying[4] = 0;
  EXPECT_EQ(decode_p2p_stream_frame(lying).error(), TelemetryError::unpack("p2p stream frame version"));
}

TEST(P2pStreamFrame, AnEmptyPayloadMakesTwentyTwoBytes) {
  // A kClose frame with no payload is only its 22-byte header.
  const SharedBytes frame = encode_p2p_stream_frame(P2pStreamFrameKind::kClose, 1, 2, 3, {}).value();
  ASSERT_EQ(frame.size(), kP2pStreamHeaderBytes);
  EXPECT_TRUE(decode_p2p_stream_frame(frame.span()).value().payload.empty());
}

}  // namespace
}  // namespace vorl
