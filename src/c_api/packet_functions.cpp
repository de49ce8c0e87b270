// Packet views: raw payload access, typed decoding, texts, packing, and the
// owned records of unpacked envelopes.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/packet_views.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

// An unpacked packet; its views point into the packet's own shared storage.
struct OwnedPacket {
  // The unpacked packet itself; the views vorl_owned_pkt_view hands out point into it, so they
  // stay valid until vorl_owned_pkt_free deletes this record.
  vorl::Packet packet;
};

// An envelope's header fields; views point at the shared sender and endpoints.
struct OwnedHeader {
  // Copied or moved out of the unpacked header; the sender and endpoints are moved in, so the
  // views from vorl_owned_header_view last until vorl_owned_header_free.
  uint32_t ty;
  vorl::SharedText sender;
  vorl::SharedArray<uint32_t> endpoints;
  uint64_t timestamp_ms;
};

namespace vorl::capi {
namespace {

// The element widths, in bytes, that the raw copies accept; 0 is not among them, and each caller
// handles 0 on its own.
bool is_element_size(size_t size) { return size == 1 || size == 2 || size == 4 || size == 8 || size == 16; }

// Converts the view, then runs `body(packet)`; -10 for a null view or one that
// does not convert.
template <typename Body>
int32_t with_packet(const PacketView* view, Body&& body) {
  return guarded([&]() -> int32_t {
    if (view == nullptr) return kBadArg;
    const std::optional<Packet> packet = packet_from_view(*view);
    // Unlike the node functions' with_view, which answers -3, a view that does not convert is the
    // same kBadArg as a null one.
    if (!packet) return kBadArg;
    return std::forward<Body>(body)(*packet);
  });
}

// A typed getter: the packet's payload decoded by `decode`, element-out.
template <typename T, typename Decode>
int32_t get_elements(const PacketView* view, T* dst, size_t dst_count, Decode decode) {
  return with_packet(view, [&](const Packet& packet) -> int32_t {
    // `decode` is a Packet member returning a Result over a contiguous vector; a failed decode
    // returns its own status unchanged.
    auto values = (packet.*decode)();
    if (!values) return status_of(values);
    return elements_out(std::span<const T>(*values), dst, dst_count);
  });
}

int32_t get_bools(const PacketView* view, uint8_t* dst, size_t dst_count) {
  return with_packet(view, [&](const Packet& packet) -> int32_t {
    const Result<std::vector<bool>> values = packet.data_as_bool();
    if (!values) return status_of(values);
    // std::vector<bool> is bit-packed and has no contiguous storage for a span, so each value is
    // widened to one byte, 1 or 0, before copying out.
    std::vector<uint8_t> bytes(values->begin(), values->end());
    return elements_out(std::span<const uint8_t>(bytes), dst, dst_count);
  });
}

// Element kinds of the raw typed copy.
enum class RawKind : uint32_t { Unsigned = 0, Signed = 1, Float = 2 };

}  // namespace
}  // namespace vorl::capi

using vorl::capi::guarded;
using vorl::capi::kBadArg;
using vorl::capi::kOk;
using vorl::capi::status_of;
using vorl::capi::with_packet;

extern "C" {

// Hands back the view's payload pointer as given, without converting the view, so no type or UTF-8
// checks run; out_len is written only for a non-null view.
const uint8_t* vorl_pkt_bytes_ptr(const PacketView* view, size_t* out_len) {
  return guarded([&]() -> const uint8_t* {
    if (view == nullptr) return nullptr;
    if (out_len != nullptr) *out_len = view->payload_len;
    return view->payload;
  });
}

int32_t vorl_pkt_copy_bytes(const PacketView* view, void* dst, size_t dst_len) {
  return guarded([&]() -> int32_t {
    if (view == nullptr) return kBadArg;
    // input_bytes refuses a null payload with a nonzero length.
    const std::optional<vorl::ByteView> payload = vorl::capi::input_bytes(view->payload, view->payload_len);
    if (!payload) return kBadArg;
    return vorl::capi::bytes_out(*payload, dst, dst_len);
  });
}

int32_t vorl_pkt_copy_data(const PacketView* view, size_t elem_size, void* dst, size_t dst_count) {
  return guarded([&]() -> int32_t {
    if (view == nullptr || !vorl::capi::is_element_size(elem_size)) return kBadArg;
    // The payload must hold a whole number of elements; e.g. 10 bytes at elem_size 4 is kBadArg,
    // while 12 bytes gives a count of 3.
    if (view->payload_len % elem_size != 0) return kBadArg;
    // Tested after divisibility, so an empty payload returns 0 for any accepted size even when its
    // pointer is null.
    if (view->payload_len == 0) return 0;
    if (view->payload == nullptr) return kBadArg;
    const size_t count = view->payload_len / elem_size;
    const int32_t result = vorl::capi::count_result(count);
    // The payload is copied raw only when dst has room for every element; with a null or short dst
    // only the count comes back, so a caller can size a buffer and call again.
    if (result >= 0 && dst != nullptr && dst_count >= count) std::memcpy(dst, view->payload, view->payload_len);
    return result;
  });
}

const void* vorl_pkt_data_ptr(const PacketView* view, size_t elem_size, size_t* out_count) {
  return guarded([&]() -> const void* {
    // An unsupported nonzero size returns null with out_count untouched; elem_size 0 falls to the
    // next test, which zeroes out_count.
    if (view == nullptr || (elem_size != 0 && !vorl::capi::is_element_size(elem_size))) return nullptr;
    if (elem_size == 0 || view->payload_len % elem_size != 0) {
      if (out_count != nullptr) *out_count = 0;
      return nullptr;
    }
    // No copy is made: the pointer is the view's own and lasts as long as the host keeps that
    // storage.
    if (out_count != nullptr) *out_count = view->payload_len / elem_size;
    return view->payload;
  });
}

int32_t vorl_pkt_get_u8(const PacketView* view, uint8_t* dst, size_t dst_count) {
  // Each typed getter decodes through its own Packet member, which decides which payloads it
  // accepts; its failure status comes back unchanged.
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_u8);
}
int32_t vorl_pkt_get_i8(const PacketView* view, int8_t* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_i8);
}
int32_t vorl_pkt_get_u16(const PacketView* view, uint16_t* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_u16);
}
int32_t vorl_pkt_get_i16(const PacketView* view, int16_t* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_i16);
}
int32_t vorl_pkt_get_u32(const PacketView* view, uint32_t* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_u32);
}
int32_t vorl_pkt_get_i32(const PacketView* view, int32_t* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_i32);
}
int32_t vorl_pkt_get_u64(const PacketView* view, uint64_t* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_u64);
}
int32_t vorl_pkt_get_i64(const PacketView* view, int64_t* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_i64);
}
int32_t vorl_pkt_get_f32(const PacketView* view, float* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_f32);
}
int32_t vorl_pkt_get_f64(const PacketView* view, double* dst, size_t dst_count) {
  return vorl::capi::get_elements(view, dst, dst_count, &vorl::Packet::data_as_f64);
}
int32_t vorl_pkt_get_bool(const PacketView* view, uint8_t* dst, size_t dst_count) {
  return vorl::capi::get_bools(view, dst, dst_count);
}

// The payload is decoded as text on every call; vorl_pkt_get_string_len runs the same decode, so
// its answer fits this call's dst.
int32_t vorl_pkt_get_string(const PacketView* view, char* dst, size_t dst_len) {
  return with_packet(view, [&](const vorl::Packet& packet) -> int32_t {
    const vorl::Result<std::string> text = packet.data_as_string();
    if (!text) return status_of(text);
    return vorl::capi::text_out(*text, dst, dst_len);
  });
}

int32_t vorl_pkt_get_string_len(const PacketView* view) {
  return with_packet(view, [&](const vorl::Packet& packet) -> int32_t {
    const vorl::Result<std::string> text = packet.data_as_string();
    if (!text) return status_of(text);
    return vorl::capi::text_len(*text);
  });
}

int32_t vorl_pkt_get_typed(const PacketView* view, void* dst, size_t dst_count, size_t elem_size, uint32_t elem_kind) {
  return guarded([&]() -> int32_t {
    if (view == nullptr || (elem_size != 0 && !vorl::capi::is_element_size(elem_size))) return kBadArg;
    // An empty payload returns 0 before the size is needed, so elem_size 0 is accepted only in
    // that case.
    if (view->payload_len == 0) return 0;
    if (elem_size == 0 || view->payload == nullptr || view->payload_len % elem_size != 0) return kBadArg;
    const size_t count = view->payload_len / elem_size;
    const int32_t result = vorl::capi::count_result(count);
    // A sizing call (null or short dst) or a negative count returns here, before elem_kind is
    // looked at.
    if (result < 0 || dst == nullptr || dst_count < count) return result;
    // The kind only limits the width: Float needs 4 or 8 bytes, e.g. elem_size 2 with kind 2 is
    // kBadArg; the bytes are copied unchanged whatever the kind.
    switch (static_cast<vorl::capi::RawKind>(elem_kind)) {
      case vorl::capi::RawKind::Unsigned:
      case vorl::capi::RawKind::Signed: break;
      case vorl::capi::RawKind::Float:
        if (elem_size != 4 && elem_size != 8) return kBadArg;
        break;
      default: return kBadArg;
    }
    std::memcpy(dst, view->payload, view->payload_len);
    return result;
  });
}

// The header and full-string texts are rebuilt from the converted packet on each call; each has a
// _len twin over the same text so a host can size dst first.
int32_t vorl_pkt_header_string(const PacketView* view, char* dst, size_t dst_len) {
  return with_packet(view,
                     [&](const vorl::Packet& packet) { return vorl::capi::text_out(packet.header_string(), dst, dst_len); });
}

int32_t vorl_pkt_header_string_len(const PacketView* view) {
  return with_packet(view, [](const vorl::Packet& packet) { return vorl::capi::text_len(packet.header_string()); });
}

int32_t vorl_pkt_to_string(const PacketView* view, char* dst, size_t dst_len) {
  return with_packet(view,
                     [&](const vorl::Packet& packet) { return vorl::capi::text_out(packet.to_string(), dst, dst_len); });
}

int32_t vorl_pkt_to_string_len(const PacketView* view) {
  return with_packet(view, [](const vorl::Packet& packet) { return vorl::capi::text_len(packet.to_string()); });
}

int32_t vorl_pkt_pack(const PacketView* view, void* dst, size_t dst_len) {
  return with_packet(view, [&](const vorl::Packet& packet) -> int32_t {
    // Validation runs before packing, so an invalid packet yields validate's status and no
    // envelope is built.
    if (const vorl::Result<void> valid = packet.validate(); !valid) return status_of(valid);
    const vorl::Result<vorl::SharedBytes> envelope = vorl::pack_packet(packet);
    if (!envelope) return status_of(envelope);
    return vorl::capi::bytes_out(envelope->span(), dst, dst_len);
  });
}

int32_t vorl_pkt_pack_len(const PacketView* view) {
  return with_packet(view, [](const vorl::Packet& packet) -> int32_t {
    if (const vorl::Result<void> valid = packet.validate(); !valid) return status_of(valid);
    // Runs after the same validation as vorl_pkt_pack, so both fail alike for an invalid packet;
    // count_result turns the length into the int32 answer.
    const vorl::Result<uint64_t> length = vorl::checked_packed_capacity(packet);
    if (!length) return status_of(length);
    return vorl::capi::count_result(*length);
  });
}

// Three outcomes: kBadArg for null bytes with a length, kUnpackFailed when the envelope does not
// unpack, else the unpacked packet's validation status.
int32_t vorl_pkt_validate_packed(const uint8_t* bytes, size_t len) {
  return guarded([&]() -> int32_t {
    const std::optional<vorl::ByteView> envelope = vorl::capi::input_bytes(bytes, len);
    if (!envelope) return kBadArg;
    const vorl::Result<vorl::Packet> packet = vorl::unpack_packet(*envelope);
    if (!packet) return vorl::capi::kUnpackFailed;
    return status_of(packet->validate());
  });
}

// The caller owns the result and frees it with vorl_owned_pkt_free; null stands for refused bytes,
// an envelope that does not unpack and a packet that fails validation alike.
OwnedPacket* vorl_pkt_unpack_owned(const uint8_t* bytes, size_t len) {
  return guarded([&]() -> OwnedPacket* {
    const std::optional<vorl::ByteView> envelope = vorl::capi::input_bytes(bytes, len);
    if (!envelope) return nullptr;
    vorl::Result<vorl::Packet> packet = vorl::unpack_packet(*envelope);
    if (!packet || !packet->validate()) return nullptr;
    return new OwnedPacket{std::move(packet).value()};
  });
}

// Only the header is unpacked and no validate call is made, unlike vorl_pkt_unpack_owned; null
// when the bytes are refused or the header does not unpack.
OwnedHeader* vorl_pkt_unpack_header_owned(const uint8_t* bytes, size_t len) {
  return guarded([&]() -> OwnedHeader* {
    const std::optional<vorl::ByteView> envelope = vorl::capi::input_bytes(bytes, len);
    if (!envelope) return nullptr;
    vorl::Result<vorl::EnvelopeHeader> header = vorl::unpack_header(*envelope);
    if (!header) return nullptr;
    // Moving the shared sender and endpoints keeps them alive in the record after the local Result
    // is gone.
    return new OwnedHeader{header->ty, std::move(header->sender), std::move(header->endpoints),
                           header->timestamp_ms};
  });
}

// The filled view borrows from pkt->packet and is good only until vorl_owned_pkt_free.
int32_t vorl_owned_pkt_view(const OwnedPacket* pkt, PacketView* out) {
  return guarded([&]() -> int32_t {
    if (pkt == nullptr || out == nullptr) return kBadArg;
    *out = vorl::capi::view_of_packet(pkt->packet);
    return kOk;
  });
}

int32_t vorl_owned_header_view(const OwnedHeader* hdr, PacketView* out) {
  return guarded([&]() -> int32_t {
    // A header-only view: data_size and payload_len are both 0 with a null payload, and the sender
    // and endpoints borrow from hdr.
    if (hdr == nullptr || out == nullptr) return kBadArg;
    *out = PacketView{.ty = hdr->ty,
                      .data_size = 0,
                      .sender = hdr->sender.view().data(),
                      .sender_len = hdr->sender.size(),
                      .endpoints = hdr->endpoints.data(),
                      .num_endpoints = hdr->endpoints.size(),
                      .timestamp_ms = hdr->timestamp_ms,
                      .payload = nullptr,
                      .payload_len = 0};
    return kOk;
  });
}

void vorl_owned_pkt_free(OwnedPacket* pkt) {
  // delete on null does nothing, so a null record is accepted.
  guarded([&] { delete pkt; });
}

void vorl_owned_header_free(OwnedHeader* hdr) {
  guarded([&] { delete hdr; });
}

}  // extern "C"
