#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/bytes.h"
#include "base/shared_array.h"
#include "config/result.h"
#include "p2p/p2p_frames.h"

// What the callbacks bound to peer-to-peer ports are handed. The payload
// view lives for the call only: a callback copies what it keeps.

namespace vorl {

// Who sent a received message, as its frame says.
struct P2pMessageInfo {
  SharedText source_hostname;
  uint32_t source_address = 0;
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
};

P2pMessageInfo p2p_message_info(const P2pMessageFrame& message);

// A failure stops the delivery to the callbacks bound after it.
using P2pHandler = std::function<Result<void>(const P2pMessageInfo&, ByteView)>;

enum class P2pStreamEvent : uint8_t { Accepted = 0, Connected = 1, Data = 2, Closed = 3, Reset = 4 };

// "Accepted", "Connected", "Data", "Closed" or "Reset".
std::string_view p2p_stream_event_name(P2pStreamEvent event);

struct P2pStreamInfo {
  P2pStreamEvent kind = P2pStreamEvent::Data;
  uint32_t stream_id = 0;  // this router's id of the stream
  uint32_t peer_stream_id = 0;
  uint32_t sequence = 0;  // as the frame carried it, unchecked
  SharedText peer_hostname;
  uint32_t peer_address = 0;
  uint16_t local_port = 0;
  uint16_t peer_port = 0;
};

using P2pStreamHandler = std::function<Result<void>(const P2pStreamInfo&, ByteView)>;

}  // namespace vorl
