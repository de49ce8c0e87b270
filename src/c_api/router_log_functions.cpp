// Routers: logging bytes, floats and typed elements as new packets.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/checked_math.h"
#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_handles.h"
#include "config/schema_registry.h"
#include "packet/payload_fit.h"
#include "router/log_payload.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

// The core's four logging members of one element type (the wider integer
// forms serve only big-endian hosts: elsewhere they go out as bytes).
template <typename T>
struct LogMembers;
// Each use pastes the suffix into the four Router member names, so VORL_LOG_MEMBERS(uint16_t, i16)
// binds send to &Router::send_log_i16 and queue_at to &Router::queue_log_i16_at; the attribute
// keeps members that a given host never references from drawing warnings.
#define VORL_LOG_MEMBERS(T, suffix)                                                     \
  template <>                                                                           \
  struct LogMembers<T> {                                                                \
    [[maybe_unused]] static constexpr auto send = &Router::send_log_##suffix;           \
    [[maybe_unused]] static constexpr auto send_at = &Router::send_log_##suffix##_at;   \
    [[maybe_unused]] static constexpr auto queue = &Router::queue_log_##suffix;         \
    [[maybe_unused]] static constexpr auto queue_at = &Router::queue_log_##suffix##_at; \
  };
// The uint8_t specialisation is also the one reached on little-endian hosts for every wider
// element type, since log_elements_of hands those a span of bytes.
VORL_LOG_MEMBERS(uint8_t, bytes)
VORL_LOG_MEMBERS(uint16_t, i16)
VORL_LOG_MEMBERS(uint32_t, i32)
VORL_LOG_MEMBERS(uint64_t, i64)
VORL_LOG_MEMBERS(UInt128, i128)
VORL_LOG_MEMBERS(float, f32)
VORL_LOG_MEMBERS(double, f64)
#undef VORL_LOG_MEMBERS

// How a log call was asked to go out: its timestamp (none: the router's
// current time) and whether it is queued.
struct LogVariant {
  // Null means no timestamp; otherwise it is read only inside log_values, during the call.
  const uint64_t* timestamp_ms = nullptr;
  // True selects the queue_* members, false the send_* members.
  bool queue = false;
};

// Picks one of the four members of LogMembers<T> from the two fields of the variant, calls it
// through the member pointer, and turns the Router's result into a C status with status_of.
template <typename T>
int32_t log_values(Router& router, uint32_t ty, std::span<const T> values, LogVariant variant) {
  using M = LogMembers<T>;
  if (variant.timestamp_ms != nullptr) {
    // The caller's timestamp is read exactly once, here.
    const uint64_t at = *variant.timestamp_ms;
    return status_of(variant.queue ? (router.*M::queue_at)(ty, at, values) : (router.*M::send_at)(ty, at, values));
  }
  return status_of(variant.queue ? (router.*M::queue)(ty, values) : (router.*M::send)(ty, values));
}

// Logs the whole elements of T in the caller's bytes (which need not be
// aligned). A payload is its elements little-endian: on such a host that is
// the bytes as given, so they go out as bytes without a copy.
template <typename T>
int32_t log_elements_of(Router& router, uint32_t ty, ByteView bytes, LogVariant variant) {
  // Bytes that do not fill a whole element are dropped: ten bytes with T = uint32_t give count 2,
  // and only the first eight are logged.
  const size_t count = bytes.size() / sizeof(T);
  // Only one branch is compiled for a given host.
  if constexpr (std::endian::native == std::endian::little) {
    // T is deduced as uint8_t here, so on this host a uint32_t payload goes out through
    // send_log_bytes rather than send_log_i32.
    return log_values(router, ty, bytes.first(count * sizeof(T)), variant);
  } else {
    // The bytes are copied into storage aligned for T because the caller's bytes may not be; no
    // byte order is changed here.
    std::vector<T> values(count);
    // The guard keeps memcpy from being given a possibly null source when there are no elements.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return log_values(router, ty, std::span<const T>(values), variant);
  }
}

// The element forms of the typed functions, by kind and size.
enum class ElemKind : uint32_t { Unsigned = 0, Signed = 1, Float = 2 };
// One form per family of Router logging members, chosen by log_form.
enum class LogForm : uint8_t { Bytes, I16, I32, I64, I128, F32, F64 };

// Zero passes this check, but both later paths refuse it; the difference is only in order: size 3
// gives kBadArg before the type lookup, while size 0 with an unknown type gives kInvalidType.
bool is_element_size(size_t size) {
  return size == 0 || size == 1 || size == 2 || size == 4 || size == 8 || size == 16;
}

// Float allows only sizes 4 and 8; Unsigned and Signed share the integer forms, so (2, Signed)
// gives I16, (2, Float) gives no form, and any kind above 2 gives none.
std::optional<LogForm> log_form(size_t elem_size, uint32_t elem_kind) {
  if (elem_kind == static_cast<uint32_t>(ElemKind::Float)) {
    if (elem_size == 4) return LogForm::F32;
    if (elem_size == 8) return LogForm::F64;
    return std::nullopt;
  }
  if (elem_kind != static_cast<uint32_t>(ElemKind::Unsigned) && elem_kind != static_cast<uint32_t>(ElemKind::Signed)) {
    return std::nullopt;
  }
  // Signedness does not change the form: the integer members take unsigned elements and the bits
  // pass through as given.
  switch (elem_size) {
    case 1: return LogForm::Bytes;
    case 2: return LogForm::I16;
    case 4: return LogForm::I32;
    case 8: return LogForm::I64;
    case 16: return LogForm::I128;
    default: return std::nullopt;
  }
}

// Bytes are passed on whole; every other form goes through log_elements_of, which cuts the input
// to whole elements.
int32_t log_in_form(Router& router, uint32_t ty, LogForm form, ByteView bytes, LogVariant variant) {
  switch (form) {
    case LogForm::Bytes: return log_values(router, ty, bytes, variant);
    case LogForm::I16: return log_elements_of<uint16_t>(router, ty, bytes, variant);
    case LogForm::I32: return log_elements_of<uint32_t>(router, ty, bytes, variant);
    case LogForm::I64: return log_elements_of<uint64_t>(router, ty, bytes, variant);
    case LogForm::I128: return log_elements_of<UInt128>(router, ty, bytes, variant);
    case LogForm::F32: return log_elements_of<float>(router, ty, bytes, variant);
    case LogForm::F64: return log_elements_of<double>(router, ty, bytes, variant);
  }
  // Reached only for a value outside the enumerators, since every one of them is handled above.
  return kBadArg;
}

// `body(router)` once the handle, the data pair and the type are checked.
template <typename Body>
int32_t with_log_input(RouterHandle* handle, const void* data, size_t count, uint32_t ty, Body&& body) {
  // Checks run in order: the handle through with_node, then the pointer pair, then the type's
  // registration, so null data with count 5 gives kBadArg even for an unregistered type.
  return with_node(handle, [&](Router& router) -> int32_t {
    // Null data with a count of zero is accepted as empty input.
    if (data == nullptr && count != 0) return kBadArg;
    if (!schema_registry().data_type_exists(ty)) return kInvalidType;
    return body(router);
  });
}

int32_t log_bytes(RouterHandle* handle, uint32_t ty, const uint8_t* data, size_t len, LogVariant variant) {
  return with_log_input(handle, data, len, ty, [&](Router& router) -> int32_t {
    // A pair that input_bytes still refuses is reported as kBadArg.
    const std::optional<ByteView> input = input_bytes(data, len);
    if (!input) return kBadArg;
    // The input is fitted to the type's expected size first, and a fitting failure is returned as
    // its own status.
    const Result<PayloadBuffer> fitted = fit_payload_to_type(ty, *input);
    if (!fitted) return status_of(fitted);
    // The fitted payload goes out through the bytes members whatever element kind the type has.
    return log_values(router, ty, fitted->view(), variant);
  });
}

// Unlike log_bytes, there is no fitting step: the caller's floats go to the f32 members as a span,
// and count counts floats, not bytes.
int32_t log_f32(RouterHandle* handle, uint32_t ty, const float* values, size_t count, LogVariant variant) {
  return with_log_input(handle, values, count, ty, [&](Router& router) -> int32_t {
    const std::optional<std::span<const float>> input = input_array(values, count);
    if (!input) return kBadArg;
    return log_values(router, ty, *input, variant);
  });
}

// A static type of `fixed` bytes: the input cut or padded to it.
int32_t log_typed_static(Router& router, uint32_t ty, const vorl::DataTypeInfo& info, const void* data, size_t count,
                         size_t elem_size, uint32_t elem_kind, LogVariant variant) {
  // The registered type's payload size in bytes.
  const uint64_t fixed = info.fixed_size;
  // The fixed size must hold a whole number of elements: fixed 12 accepts elem_size 4 and refuses
  // 8; elem_size 0 is refused here before the modulo divides by it.
  if (elem_size == 0 || fixed % elem_size != 0) return kBadArg;
  // Saturating keeps a huge count times elem_size from wrapping to a small number; the product is
  // then capped at fixed, so count 5 with elem_size 4 and fixed 12 reads only 12 of the caller's
  // bytes.
  const uint64_t given = saturating_mul(static_cast<uint64_t>(count), static_cast<uint64_t>(elem_size));
  const Result<PayloadBuffer> fitted =
      fit_payload_to_type(ty, ByteView(static_cast<const uint8_t*>(data), std::min(given, fixed)));
  if (!fitted) return status_of(fitted);
  // The form is checked after fitting, so a fitting error is reported ahead of a bad element kind.
  const std::optional<LogForm> form = log_form(elem_size, elem_kind);
  if (!form) return kBadArg;
  // A NoData type logs an empty payload whatever was fitted.
  if (info.shape.element_kind == MessageDataType::NoData) return log_in_form(router, ty, *form, {}, variant);
  // An empty fitted payload for a type that carries data is reported as an Io status.
  if (fitted->empty()) return status_of(ErrorKind::Io);
  return log_in_form(router, ty, *form, fitted->view(), variant);
}

int32_t log_typed(RouterHandle* handle, uint32_t ty, const void* data, size_t count, size_t elem_size,
                  uint32_t elem_kind, LogVariant variant) {
  // The order here is handle, pointer pair, element size, type registration, then the static or
  // dynamic path chosen by the type's shape.
  return with_node(handle, [&](Router& router) -> int32_t {
    if (data == nullptr && count != 0) return kBadArg;
    if (!is_element_size(elem_size)) return kBadArg;
    if (!schema_registry().data_type_exists(ty)) return kInvalidType;
    const vorl::DataTypeInfo info = schema_registry().data_type_info(ty);
    if (info.shape.is_static()) {
      return log_typed_static(router, ty, info, data, count, elem_size, elem_kind, variant);
    }
    const std::optional<LogForm> form = log_form(elem_size, elem_kind);
    if (!form) return kBadArg;
    // A dynamic payload of no element is refused rather than logged empty.
    if (count == 0) return status_of(ErrorKind::Io);
    // Checked rather than saturated because here the product is the exact number of bytes read
    // from data, with no cap; overflow is refused.
    const std::optional<uint64_t> size = checked_mul(static_cast<uint64_t>(count), static_cast<uint64_t>(elem_size));
    if (!size) return kBadArg;
    const std::optional<ByteView> input = input_bytes(data, static_cast<size_t>(*size));
    if (!input) return kBadArg;
    // Dynamic types are not fitted: all count elements go out as given.
    return log_in_form(router, ty, *form, *input, variant);
  });
}

}  // namespace
}  // namespace vorl::capi

using vorl::capi::log_bytes;
using vorl::capi::log_f32;
using vorl::capi::log_typed;
using vorl::capi::LogVariant;

extern "C" {

// No timestamp and not queued, so the packet is sent at the router's current time.
int32_t vorl_router_log_bytes(RouterHandle* router, uint32_t ty, const uint8_t* data, size_t len) {
  return log_bytes(router, ty, data, len, {});
}

// Any nonzero queue byte queues the packet; a null timestamp_ms uses the router's current time.
int32_t vorl_router_log_bytes_ex(RouterHandle* router, uint32_t ty, const uint8_t* data, size_t len,
                                 const uint64_t* timestamp_ms, uint8_t queue) {
  return log_bytes(router, ty, data, len, LogVariant{timestamp_ms, queue != 0});
}

// Strings take the bytes path unchanged, so exactly len bytes are logged and no terminator is
// looked for.
int32_t vorl_router_log_string_ex(RouterHandle* router, uint32_t ty, const uint8_t* data, size_t len,
                                  const uint64_t* timestamp_ms, uint8_t queue) {
  return vorl_router_log_bytes_ex(router, ty, data, len, timestamp_ms, queue);
}

int32_t vorl_router_log_f32(RouterHandle* router, uint32_t ty, const float* values, size_t count) {
  return log_f32(router, ty, values, count, {});
}

int32_t vorl_router_log_f32_ex(RouterHandle* router, uint32_t ty, const float* values, size_t count,
                               const uint64_t* timestamp_ms, uint8_t queue) {
  return log_f32(router, ty, values, count, LogVariant{timestamp_ms, queue != 0});
}

// elem_kind is 0 for unsigned, 1 for signed and 2 for float elements; elem_size is the size of one
// element in bytes.
int32_t vorl_router_log_typed(RouterHandle* router, uint32_t ty, const void* data, size_t count, size_t elem_size,
                              uint32_t elem_kind) {
  return log_typed(router, ty, data, count, elem_size, elem_kind, {});
}

int32_t vorl_router_log_queue_typed(RouterHandle* router, uint32_t ty, const void* data, size_t count, size_t elem_size,
                                    uint32_t elem_kind) {
  // Queued, at the router's current time.
  return log_typed(router, ty, data, count, elem_size, elem_kind, LogVariant{nullptr, true});
}

int32_t vorl_router_log_typed_ex(RouterHandle* router, uint32_t ty, const void* data, size_t count, size_t elem_size,
                                 uint32_t elem_kind, const uint64_t* timestamp_ms, uint8_t queue) {
  return log_typed(router, ty, data, count, elem_size, elem_kind, LogVariant{timestamp_ms, queue != 0});
}

}  // extern "C"
