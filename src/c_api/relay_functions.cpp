// Relays: construction, release, sides and receiving.
#include <memory>
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/node_functions.h"
#include "c_api/node_handles.h"
#include "c_api/router_callbacks.h"
#include "relay/relay.h"

namespace vorl::capi {
namespace {

// Relays are created, released, given sides and fed received traffic here. Each exported entry
// point forwards to a vorl::capi helper that the router file also uses, and passes the relay's own
// failure texts through the relay_ side adaptors. Construction checks the memory configuration
// before building anything, and it hands the Relay this fixed sender id; vorl_relay_set_sender_id
// can replace it later. Release sends a farewell and runs one last tx-queue pass before it gives
// back the handle. Receiving goes through with_bytes or with_view, which hand the lambda the Relay
// and the host's data as a ByteView or a Packet.
constexpr std::string_view kRelaySenderId = "RELAY";

}  // namespace

}  // namespace vorl::capi

using vorl::ByteView;
using vorl::Packet;
using vorl::Relay;
using vorl::capi::add_side;
using vorl::capi::guarded;
using vorl::capi::kBadArg;
using vorl::capi::relay_packed_side_tx;
using vorl::capi::relay_packet_side_tx;

extern "C" {

// The short form passes a null MemoryConfig, so memory_from chooses the configuration.
RelayHandle* vorl_relay_new(NowMsFn now_ms, void* clock_user) {
  return vorl_relay_new_with_memory(now_ms, clock_user, nullptr);
}

// guarded_new wraps the construction. An invalid memory configuration gives nullptr before any
// Relay exists. Otherwise the relay gets a CallbackClock even for a null now_ms, plus the fixed
// sender id and the config.
RelayHandle* vorl_relay_new_with_memory(NowMsFn now_ms, void* clock_user, const MemoryConfig* memory) {
  return vorl::capi::guarded_new([&]() -> RelayHandle* {
    const vorl::MemoryConfig config = vorl::capi::memory_from(memory);
    if (!config.is_valid()) return nullptr;
    auto relay =
        std::make_shared<Relay>(vorl::capi::relay_clock(now_ms, clock_user), vorl::capi::kRelaySenderId, config);
    return vorl::capi::make_handle<RelayHandle>(std::move(relay));
  });
}

// A null handle is a no-op. A handle without a node is released with no farewell.
void vorl_relay_free(RelayHandle* relay) {
  guarded([&] {
    if (relay == nullptr) return;
    if (relay->node) {
      // A farewell and the last queued sends; their failures have no one to go to.
      (void)relay->node->announce_leave();
      (void)relay->node->process_tx_queue(0);
    }
    // The release comes last because the two calls above still use relay->node.
    vorl::capi::release_handle(relay);
  });
}

// The side's frames go to the host's tx with the relay's packed failure text. No size limit or
// profile is set.
int32_t vorl_relay_add_side_packed(RelayHandle* relay, const char* name, size_t name_len, PackedTxFn tx, void* user,
                                   uint8_t reliable_enabled) {
  return add_side(relay, name, name_len, tx, user, reliable_enabled, relay_packed_side_tx);
}

int32_t vorl_relay_add_side_packed_small_packets(RelayHandle* relay, const char* name, size_t name_len, PackedTxFn tx,
                                                 void* user, uint8_t reliable_enabled, uint64_t max_frame_bytes) {
  // Without a frame limit a relay side sends plain envelopes.
  const vorl::AddSideOptions options{
      .kind = max_frame_bytes == 0 ? vorl::AddSideOptions::Kind::Plain : vorl::AddSideOptions::Kind::SmallPackets,
      .max_frame_bytes = max_frame_bytes};
  // With 0 the options are Plain; with 1200 they are SmallPackets with max_frame_bytes 1200. The
  // router's version always uses SmallPackets.
  return add_side(relay, name, name_len, tx, user, reliable_enabled, relay_packed_side_tx, options);
}

int32_t vorl_relay_add_side_packed_profile(RelayHandle* relay, const char* name, size_t name_len, PackedTxFn tx,
                                           void* user, uint8_t reliable_enabled, uint32_t profile,
                                           uint64_t max_frame_bytes, uint64_t compact_header_target_bytes,
                                           uint64_t max_side_transport_templates) {
  // An unknown profile is refused before anything else, whatever the handle.
  const auto options =
      vorl::capi::profile_options(profile, max_frame_bytes, compact_header_target_bytes, max_side_transport_templates);
  // profile_options gives nothing for a profile it does not know. That makes kBadArg before
  // add_side runs, so no side is created.
  if (!options) return kBadArg;
  return add_side(relay, name, name_len, tx, user, reliable_enabled, relay_packed_side_tx, *options);
}

int32_t vorl_relay_add_side_packet(RelayHandle* relay, const char* name, size_t name_len, PacketTxFn tx, void* user,
                                   uint8_t reliable_enabled) {
  // Packet sides hand the host a PacketView rather than packed bytes, and they report failures
  // with the relay packet text.
  return add_side(relay, name, name_len, tx, user, reliable_enabled, relay_packet_side_tx);
}

int32_t vorl_relay_remove_side(RelayHandle* relay, int32_t side_id) { return vorl::capi::remove_side(relay, side_id); }

int32_t vorl_relay_set_side_ingress_enabled(RelayHandle* relay, int32_t side_id, uint8_t enabled) {
  return vorl::capi::set_side_ingress_enabled(relay, side_id, enabled);
}

int32_t vorl_relay_set_side_egress_enabled(RelayHandle* relay, int32_t side_id, uint8_t enabled) {
  return vorl::capi::set_side_egress_enabled(relay, side_id, enabled);
}

int32_t vorl_relay_note_side_link_probe_sample(RelayHandle* relay, int32_t side_id, uint64_t bytes,
                                               uint64_t duration_ms) {
  return vorl::capi::note_side_link_probe_sample(relay, side_id, bytes, duration_ms);
}

// Here side_id is unsigned and is passed unchanged to Relay::rx_packed_from_side. with_bytes turns
// the host pointer and length into a ByteView for the call.
int32_t vorl_relay_rx_packed_from_side(RelayHandle* relay, uint32_t side_id, const uint8_t* bytes, size_t len) {
  return vorl::capi::with_bytes(relay, bytes, len,
                                [&](Relay& r, ByteView b) { return r.rx_packed_from_side(side_id, b); });
}

// with_view turns the host's PacketView into a Packet before the relay receives it from the side.
int32_t vorl_relay_rx_packet_from_side(RelayHandle* relay, uint32_t side_id, const PacketView* packet) {
  return vorl::capi::with_view(relay, packet,
                               [&](Relay& r, const Packet& p) { return r.rx_packet_from_side(side_id, p); });
}

}  // extern "C"
