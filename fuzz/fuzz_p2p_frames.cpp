// Peer-to-peer frames: the first byte picks the layer (even: a message frame,
// and the stream frame it may carry; odd: a stream frame alone), the rest is
// the frame. A frame the decoders accept must encode back to the same bytes,
// and what it does to a small stream table must keep the table in its bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "p2p/p2p_frames.h"
#include "p2p/p2p_handlers.h"
#include "p2p/p2p_streams.h"

namespace {

using namespace vorl;

bool same_bytes(const SharedBytes& encoded, ByteView input) {
  return encoded.size() == input.size() &&
         (input.empty() || std::memcmp(encoded.data(), input.data(), input.size()) == 0);
}

void check_stream_frame(ByteView bytes, const P2pMessageInfo& origin) {
  const Result<P2pStreamFrame> frame = decode_p2p_stream_frame(bytes);
  if (!frame) return;
  const Result<SharedBytes> again =
      encode_p2p_stream_frame(frame->kind, frame->stream_id, frame->peer_stream_id, frame->sequence, frame->payload);
  VORL_FUZZ_REQUIRE(again.ok() && same_bytes(*again, bytes), "stream frame does not encode back to its bytes");
  // One table across inputs, so that frames meet streams earlier ones made.
  static P2pStreamTable table(8, 4096);
  const Result<P2pStreamOutcome> outcome = apply_p2p_stream_frame(table, *frame, origin);
  VORL_FUZZ_REQUIRE(outcome.ok(), "a stream frame failed against a table with free ids");
  VORL_FUZZ_REQUIRE(table.size() <= 8 && table.bytes() <= 4096, "stream table past its bounds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView bytes(data + 1, size - 1);
  if (data[0] % 2 == 1) {
    if (!is_p2p_stream_frame(bytes)) return 0;  // the magic is the message layer's test
    check_stream_frame(bytes, P2pMessageInfo{.source_hostname = SharedText("peer"),
                                             .source_address = 7,
                                             .source_port = 2,
                                             .destination_port = 1});
    return 0;
  }
  const Result<P2pMessageFrame> message = decode_p2p_message_frame(bytes);
  if (!message) return 0;
  const Result<SharedBytes> again =
      encode_p2p_message_frame(message->destination_port, message->source_port, message->source_address,
                               message->source_hostname, message->payload);
  VORL_FUZZ_REQUIRE(again.ok() && same_bytes(*again, bytes), "message frame does not encode back to its bytes");
  if (is_p2p_stream_frame(message->payload)) {
    check_stream_frame(message->payload, p2p_message_info(*message));
  }
  return 0;
}
