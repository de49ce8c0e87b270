#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/shared_array.h"
#include "config/result.h"
#include "config/schema_types.h"
#include "packet/identity_mixer.h"
#include "packet/payload_buffer.h"

namespace vorl {

// What a packet is made from. The shared parts are adopted as given, so a
// router can hand every packet the same sender text and a type's endpoint list.
struct PacketSpec {
  uint32_t ty = 0;
  SharedArray<uint32_t> endpoints;
  SharedText sender;
  uint64_t timestamp_ms = 0;
  uint16_t nonce = 0;  // 0: none
  PayloadBuffer payload;
  std::optional<PacketShape> shape;  // replaces the data type's shape when present
  SharedArray<uint64_t> destinations;
};

// One typed telemetry message. Immutable: copies share the sender, the lists
// and a payload above 64 bytes. Schema facts (shape, names) are looked up in
// the process registry when they are needed, so they follow its changes.
class Packet {
  // Only `create` names it: the public constructor below exists so that a
  // packet can be built in place inside its `Result`, saving a move of the
  // payload, and is of no use elsewhere.
  struct Key {
    explicit Key() = default;
  };

 public:
  Packet(Key, PacketSpec&& spec);
  // The same with the payload copied from `payload` (`spec.payload` unused).
  Packet(Key, PacketSpec&& spec, ByteView payload);

  // EmptyEndpoints first; then the payload against the shape (SizeMismatch,
  // InvalidUtf8).
  static Result<Packet> create(PacketSpec spec);
  // The same, for a caller that has just read the type's registered shape
  // (Dynamic Binary when unregistered) and need not look it up again.
  static Result<Packet> create(PacketSpec spec, const PacketShape& registered_shape);
  // The same for a payload that still lies in received bytes (`spec.payload`
  // unused), built straight into the optional the receive path keeps it in:
  // the payload is copied once, where a packet handed on by value would be
  // copied again at each move (never empty).
  static std::optional<Result<Packet>> create_in_optional(PacketSpec&& spec, ByteView payload,
                                                          const PacketShape& registered_shape);
  // The same checks, with the packet built straight into the value that
  // keeps it (`spec.payload` unused, the payload copied from `payload` once):
  // `Holder` is made from (std::in_place, Key, PacketSpec&&, ByteView), so a
  // checked packet is never moved into its holder.
  template <typename Holder>
  static Result<Holder> create_in(PacketSpec&& spec, ByteView payload, const PacketShape& registered_shape) {
    VORL_TRY(check_spec(spec, payload, registered_shape));
    return Result<Holder>(std::in_place, std::in_place, Key(), std::move(spec), payload);
  }
  static Result<Packet> create(uint32_t ty, std::span<const uint32_t> endpoints, std::string_view sender,
                               uint64_t timestamp_ms, uint16_t nonce, ByteView payload,
                               std::optional<PacketShape> shape = std::nullopt,
                               SharedArray<uint64_t> destinations = {});

  // Re-runs the checks of `create` against the registry as it is now.
  Result<void> validate() const;
  // TypeMismatch, carrying element sizes, when the packet holds another kind.
  Result<void> check_element_kind(MessageDataType kind) const;

  Result<std::vector<uint8_t>> data_as_u8() const;
  Result<std::vector<int8_t>> data_as_i8() const;
  Result<std::vector<uint16_t>> data_as_u16() const;
  Result<std::vector<int16_t>> data_as_i16() const;
  Result<std::vector<uint32_t>> data_as_u32() const;
  Result<std::vector<int32_t>> data_as_i32() const;
  Result<std::vector<uint64_t>> data_as_u64() const;
  Result<std::vector<int64_t>> data_as_i64() const;
  Result<std::vector<float>> data_as_f32() const;
  Result<std::vector<double>> data_as_f64() const;
  Result<std::vector<bool>> data_as_bool() const;
  // The text before the trailing zero bytes.
  Result<std::string> data_as_string() const;

  uint32_t ty() const { return ty_; }
  const SharedText& sender() const { return sender_; }
  const SharedArray<uint32_t>& endpoints() const { return endpoints_; }
  const SharedArray<uint64_t>& destinations() const { return destinations_; }
  uint64_t timestamp_ms() const { return timestamp_ms_; }
  uint16_t nonce() const { return nonce_; }
  uint64_t data_size() const { return payload_.size(); }
  ByteView payload() const { return payload_.view(); }
  const PayloadBuffer& payload_buffer() const { return payload_; }
  const std::optional<PacketShape>& shape_override() const { return shape_override_; }
  // The override, else the registry's current shape of `ty`.
  PacketShape shape() const;

  // "Type: ..., Data Size: ..., Sender: ..., Endpoints: [...], Timestamp: ... (...)"
  std::string header_string() const;
  // The header and the payload's values, e.g. "{Type: T, ..., Data: (1, 2)}".
  std::string to_string() const;
  // The identity that travels in acknowledgements: sender address, type and
  // endpoint names, timestamp, nonce, size and payload. Destinations and the
  // shape override take no part.
  uint64_t packet_id() const;
  // What duplicate suppression compares: a key of the same fields, equal
  // exactly when the packet ids are (but for chance collisions of either).
  uint64_t duplicate_key() const;

 private:
  template <typename T>
  Result<std::vector<T>> data_as(MessageDataType kind) const;
  // The checks of `create` with the registered shape known.
  static Result<void> check_spec(const PacketSpec& spec, ByteView payload, const PacketShape& registered_shape);
  // `payload` is a PayloadBuffer or the bytes to copy into one.
  template <typename Payload>
  Packet(PacketSpec& spec, Payload&& payload);

  uint32_t ty_;
  uint16_t nonce_;
  uint64_t timestamp_ms_;
  SharedText sender_;
  SharedArray<uint32_t> endpoints_;
  SharedArray<uint64_t> destinations_;
  std::optional<PacketShape> shape_override_;
  PayloadBuffer payload_;
};

// The text part of a String payload: its bytes before any trailing zeros.
std::string_view trim_trailing_zeros(ByteView payload);

// The packet id of the fields a packet (or an envelope) carries; the type and
// endpoints count by their current registry names.
uint64_t packet_identity(uint32_t sender_address, uint32_t ty, std::span<const uint32_t> endpoints,
                         uint64_t timestamp_ms, uint16_t nonce, ByteView payload);
// The same in two steps: the part of one sender, type and endpoint list
// (kept per thread while the registry stays as it is), then the rest.
IdentityMixer packet_identity_prefix(uint32_t sender_address, uint32_t ty, std::span<const uint32_t> endpoints);
uint64_t packet_identity(IdentityMixer prefix, uint64_t timestamp_ms, uint16_t nonce, ByteView payload);
// The duplicate key of the same fields. The packet id goes a byte at a time
// (its values are on the wire); this key, kept in memory only, a word at a
// time. Each step is a bijection of the state, so fields of one length from
// one prefix never collide.
uint64_t duplicate_key(IdentityMixer prefix, uint64_t timestamp_ms, uint16_t nonce, ByteView payload);

// A fresh per-packet nonce: odd, so never 0. One atomic step, no lock.
uint16_t next_packet_nonce();
// The nonce the call `ahead` calls from now will give, taking none: lets a
// caller see whether an operation used one.
uint16_t upcoming_packet_nonce(uint32_t ahead = 0);
// The 32-bit wire address of a sender name; never 0 or 1.
uint32_t sender_address_hash(std::string_view name);

}  // namespace vorl
