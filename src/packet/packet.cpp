/*
 * Creates and checks packets and reads their payloads back as typed values. Every create path runs
 * check_spec, which requires a nonempty endpoint list and a payload fitting the shape, before the
 * Key-guarded constructor builds the packet. The shape used is the spec's override or, without
 * one, the shape registered for the type. validate repeats the same checks on a built packet, and
 * the data_as accessors first require the shape's element kind to be the one asked for, then copy
 * the payload out.
 */
#include "packet/packet.h"

#include <cstring>

#include "base/utf8.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"

namespace vorl {
namespace {

// A static shape allows exactly one size; a dynamic one is judged by its element kind.
Result<void> check_payload(const PacketShape& shape, ByteView payload) {
  const uint64_t n = payload.size();
  if (shape.is_static()) {
    const uint64_t expected = fixed_payload_size(shape, runtime_tuning());
    if (n != expected) return TelemetryError::size_mismatch(expected, n);
    return {};
  }
  switch (shape.element_kind) {
    case MessageDataType::String:
      // Trailing zero bytes are trimmed first, so a zero-padded string still passes.
      if (!is_valid_utf8(trim_trailing_zeros(payload))) return TelemetryError::invalid_utf8();
      return {};
    case MessageDataType::Binary: return {};
    case MessageDataType::NoData: return TelemetryError::size_mismatch(0, n);
    default: {
      const uint64_t size = fixed_element_size(shape.element_kind);
      // Other kinds need a whole number of elements: with an element size of 4, a 10-byte payload
      // fails as size_mismatch(4, 10).
      if (n % size != 0) return TelemetryError::size_mismatch(size, n);
      return {};
    }
  }
}

}  // namespace

std::string_view trim_trailing_zeros(ByteView payload) {
  size_t n = payload.size();
  while (n > 0 && payload[n - 1] == 0) --n;
  return as_text(payload.first(n));
}

// Takes the spec by reference and moves its fields out, while the payload arrives separately:
// either the spec's own buffer or a view given beside it.
template <typename Payload>
Packet::Packet(PacketSpec& spec, Payload&& payload)
    : ty_(spec.ty),
      nonce_(spec.nonce),
      timestamp_ms_(spec.timestamp_ms),
      sender_(std::move(spec.sender)),
      endpoints_(std::move(spec.endpoints)),
      destinations_(std::move(spec.destinations)),
      shape_override_(spec.shape),
      payload_(std::forward<Payload>(payload)) {}

Packet::Packet(Key, PacketSpec&& spec) : Packet(spec, std::move(spec.payload)) {}

// Used by create_in_optional, whose payload is a view rather than the spec's buffer.
Packet::Packet(Key, PacketSpec&& spec, ByteView payload) : Packet(spec, payload) {}

Result<void> Packet::check_spec(const PacketSpec& spec, ByteView payload, const PacketShape& registered_shape) {
  if (spec.endpoints.empty()) return TelemetryError::empty_endpoints();
  // The override wins over the registered shape, matching what shape() reports later.
  return check_payload(spec.shape ? *spec.shape : registered_shape, payload);
}

Result<Packet> Packet::create(PacketSpec spec) {
  // An override spares the registry its lookup.
  const PacketShape registered = spec.shape ? *spec.shape : schema_registry().data_type_shape(spec.ty);
  VORL_TRY(check_spec(spec, spec.payload.view(), registered));
  return Result<Packet>(std::in_place, Key(), std::move(spec));
}

Result<Packet> Packet::create(PacketSpec spec, const PacketShape& registered_shape) {
  VORL_TRY(check_spec(spec, spec.payload.view(), registered_shape));
  return Result<Packet>(std::in_place, Key(), std::move(spec));
}

std::optional<Result<Packet>> Packet::create_in_optional(PacketSpec&& spec, ByteView payload,
                                                         const PacketShape& registered_shape) {
  // Each return builds the optional in the caller's place: a named one would
  // first be cleared whole.
  Result<void> checked = check_spec(spec, payload, registered_shape);
  if (!checked) return std::optional<Result<Packet>>(std::in_place, std::move(checked).error());
  return std::optional<Result<Packet>>(std::in_place, std::in_place, Key(), std::move(spec), payload);
}

Result<Packet> Packet::create(uint32_t ty, std::span<const uint32_t> endpoints, std::string_view sender,
                              uint64_t timestamp_ms, uint16_t nonce, ByteView payload, std::optional<PacketShape> shape,
                              SharedArray<uint64_t> destinations) {
  // Checked before anything is copied.
  if (endpoints.empty()) return TelemetryError::empty_endpoints();
  return create(PacketSpec{.ty = ty,
                           .endpoints = SharedArray<uint32_t>(endpoints),
                           .sender = SharedText(sender),
                           .timestamp_ms = timestamp_ms,
                           .nonce = nonce,
                           .payload = PayloadBuffer(payload),
                           .shape = shape,
                           .destinations = std::move(destinations)});
}

PacketShape Packet::shape() const {
  // Without an override the registry is asked on every call, so the packet is judged by the type's
  // shape as registered at that moment.
  return shape_override_ ? *shape_override_ : schema_registry().data_type_shape(ty_);
}

Result<void> Packet::validate() const {
  if (endpoints_.empty()) return TelemetryError::empty_endpoints();
  return check_payload(shape(), payload());
}

Result<void> Packet::check_element_kind(MessageDataType kind) const {
  const MessageDataType own = shape().element_kind;
  if (own == kind) return {};
  // The error reports the two kinds' element sizes, the requested one first.
  return TelemetryError::type_mismatch(element_size(kind, runtime_tuning()), element_size(own, runtime_tuning()));
}

template <typename T>
Result<std::vector<T>> Packet::data_as(MessageDataType kind) const {
  VORL_TRY(check_element_kind(kind));
  const size_t n = payload_.size();
  // A 10-byte payload read as u32 fails as size_mismatch(8, 10), the largest whole-element length
  // below it.
  if (n % sizeof(T) != 0) return TelemetryError::size_mismatch(n - n % sizeof(T), n);
  std::vector<T> values(n / sizeof(T));
  // memcpy is skipped for an empty payload, since its pointers may then be null.
  if (n != 0) std::memcpy(values.data(), payload_.data(), n);  // payloads are little-endian, as is the host
  return values;
}

Result<std::vector<uint8_t>> Packet::data_as_u8() const { return data_as<uint8_t>(MessageDataType::UInt8); }
Result<std::vector<int8_t>> Packet::data_as_i8() const { return data_as<int8_t>(MessageDataType::Int8); }
Result<std::vector<uint16_t>> Packet::data_as_u16() const { return data_as<uint16_t>(MessageDataType::UInt16); }
Result<std::vector<int16_t>> Packet::data_as_i16() const { return data_as<int16_t>(MessageDataType::Int16); }
Result<std::vector<uint32_t>> Packet::data_as_u32() const { return data_as<uint32_t>(MessageDataType::UInt32); }
Result<std::vector<int32_t>> Packet::data_as_i32() const { return data_as<int32_t>(MessageDataType::Int32); }
Result<std::vector<uint64_t>> Packet::data_as_u64() const { return data_as<uint64_t>(MessageDataType::UInt64); }
Result<std::vector<int64_t>> Packet::data_as_i64() const { return data_as<int64_t>(MessageDataType::Int64); }
Result<std::vector<float>> Packet::data_as_f32() const { return data_as<float>(MessageDataType::Float32); }
Result<std::vector<double>> Packet::data_as_f64() const { return data_as<double>(MessageDataType::Float64); }

Result<std::vector<bool>> Packet::data_as_bool() const {
  VORL_TRY(check_element_kind(MessageDataType::Bool));
  std::vector<bool> values;
  values.reserve(payload_.size());
  // Any nonzero byte reads as true; no length check is needed since each element is one byte.
  for (uint8_t byte : payload()) values.push_back(byte != 0);
  return values;
}

Result<std::string> Packet::data_as_string() const {
  VORL_TRY(check_element_kind(MessageDataType::String));
  // Trailing zeros are dropped before the UTF-8 check, so they never reach the returned string.
  const std::string_view text = trim_trailing_zeros(payload());
  if (!is_valid_utf8(text)) return TelemetryError::invalid_utf8();
  return std::string(text);
}

}  // namespace vorl
