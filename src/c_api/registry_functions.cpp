// Data types, endpoints, schema documents, tuning values and the device
// identifier: process-wide state reached without a handle.
#include <algorithm>
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "config/device_identifier.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

// Registry texts: -13 when not UTF-8.
TextInput registry_text(const char* text, size_t len) { return input_text(text, len, kUnpackFailed); }

// Points the record's name and description at the registry's shared texts with their lengths;
// nothing is copied, so the host reads the registry's own storage.
template <typename Record>
void fill_texts(Record& out, const SharedText& name, const SharedText& description) {
  out.name = name.view().data();
  out.name_len = name.size();
  out.description = description.view().data();
  out.description_len = description.size();
}

// Steps 2 to 4 of filling a record from a lookup's result.
int32_t fill_data_type(const std::optional<vorl::DataTypeInfo>& info, uint32_t missing_id, uint32_t* endpoints_out,
                       size_t endpoints_cap, ::DataTypeInfo* out) {
  // A missing entry is not an error: the record is zeroed, exists stays 0, id echoes missing_id,
  // and kOk is returned.
  if (!info) {
    *out = ::DataTypeInfo{};
    out->id = missing_id;
    return kOk;
  }
  const std::span<const uint32_t> endpoints = info->endpoints.span();
  // Endpoints are copied only into a given buffer; a short one fails with kBadArg before *out is
  // touched. With a null buffer the count is still reported, e.g. 3 endpoints give num_endpoints 3
  // and a null endpoints pointer, so the host can size a buffer and call again.
  if (endpoints_out != nullptr) {
    if (endpoints_cap < endpoints.size()) return kBadArg;
    std::copy(endpoints.begin(), endpoints.end(), endpoints_out);
  }
  ::DataTypeInfo record{};
  record.exists = 1;
  record.id = info->id;
  record.is_static = info->shape.is_static() ? 1 : 0;
  record.element_count = info->shape.static_count();
  record.message_data_type = static_cast<uint8_t>(info->shape.element_kind);
  record.message_class = static_cast<uint8_t>(info->shape.message_class);
  record.reliable = static_cast<uint8_t>(info->reliable);
  record.priority = info->priority;
  record.e2e_encryption = static_cast<uint8_t>(info->e2e_encryption);
  // Dynamic shapes report 0 whatever fixed_size holds, as vorl_dtype_expected_size also does.
  record.fixed_size = info->shape.is_static() ? info->fixed_size : 0;
  record.endpoints = endpoints_out;
  record.num_endpoints = endpoints.size();
  // The texts are shared with the registry's entry, which keeps them alive.
  fill_texts(record, info->name, info->description);
  *out = record;
  return kOk;
}

int32_t fill_endpoint(const std::optional<vorl::EndpointInfo>& info, uint32_t missing_id, ::EndpointInfo* out) {
  *out = ::EndpointInfo{};
  if (!info) {
    out->id = missing_id;
    return kOk;
  }
  out->exists = 1;
  out->id = info->id;
  out->link_local_only = info->link_local_only ? 1 : 0;
  fill_texts(*out, info->name, info->description);
  return kOk;
}

int32_t register_data_type(uint32_t ty, const char* name, size_t name_len, const char* description,
                           size_t description_len, uint8_t is_static, uint64_t element_count,
                           uint8_t message_data_type, uint8_t message_class, uint8_t reliable, uint8_t priority,
                           const uint32_t* endpoints, size_t endpoint_count) {
  // The first failing check decides the code: pointer and count checks give kBadArg, text that is
  // not UTF-8 gives kUnpackFailed, and out-of-range enum bytes give kBadArg. A null name is
  // refused even at length 0; a description may be null only with length 0.
  if (name == nullptr) return kBadArg;
  if (description == nullptr && description_len != 0) return kBadArg;
  const std::optional<std::span<const uint32_t>> endpoint_ids = input_array(endpoints, endpoint_count);
  if (!endpoint_ids) return kBadArg;
  const TextInput name_text = registry_text(name, name_len);
  if (name_text.status != kOk) return name_text.status;
  const TextInput description_text = registry_text(description, description_len);
  if (description_text.status != kOk) return description_text.status;
  // Each enum byte may not pass its last enumerator; e.g. a reliable value above Unordered is
  // kBadArg.
  if (message_data_type >= kMessageDataTypeCount) return kBadArg;
  if (message_class > static_cast<uint8_t>(MessageClass::Warning)) return kBadArg;
  if (reliable > static_cast<uint8_t>(ReliableMode::Unordered)) return kBadArg;

  const auto kind = static_cast<MessageDataType>(message_data_type);
  const auto klass = static_cast<MessageClass>(message_class);
  // element_count is used only for a static shape; every new type starts at PreferOff, changed
  // afterwards through vorl_dtype_set_e2e_encryption_policy.
  const DataTypeSpec spec{
      .id = ty,
      .name = name_text.text,
      .description = description_text.text,
      .shape = is_static != 0 ? PacketShape::static_of(kind, element_count, klass) : PacketShape::dynamic_of(kind, klass),
      .endpoints = *endpoint_ids,
      .reliable = static_cast<ReliableMode>(reliable),
      .priority = priority,
      .e2e_encryption = E2eEncryptionPolicy::PreferOff};
  return status_of(schema_registry().register_data_type(spec));
}

// The same text checks and codes as register_data_type, with no enum bytes to range-check.
int32_t register_endpoint(uint32_t endpoint, const char* name, size_t name_len, const char* description,
                          size_t description_len, uint8_t link_local_only) {
  if (name == nullptr) return kBadArg;
  if (description == nullptr && description_len != 0) return kBadArg;
  const TextInput name_text = registry_text(name, name_len);
  if (name_text.status != kOk) return name_text.status;
  const TextInput description_text = registry_text(description, description_len);
  if (description_text.status != kOk) return description_text.status;
  return status_of(schema_registry().register_endpoint(EndpointSpec{.id = endpoint,
                                                                    .name = name_text.text,
                                                                    .description = description_text.text,
                                                                    .link_local_only = link_local_only != 0}));
}

// A registry name that must be given: null is refused whatever the length.
template <typename Body>
int32_t with_registry_name(const char* name, size_t name_len, Body&& body) {
  if (name == nullptr) return kBadArg;
  // Text that is not UTF-8 gives kUnpackFailed here, not kBadArg.
  const TextInput text = registry_text(name, name_len);
  if (text.status != kOk) return text.status;
  return std::forward<Body>(body)(text.text);
}

}  // namespace
}  // namespace vorl::capi

using vorl::capi::guarded;
using vorl::capi::kBadArg;
using vorl::capi::kOk;
using vorl::capi::status_of;

extern "C" {

// 1 for a registered type, 0 otherwise.
uint8_t vorl_dtype_exists(uint32_t ty) {
  return guarded([&]() -> uint8_t { return vorl::schema_registry().data_type_exists(ty) ? 1 : 0; });
}

// An unknown type is kInvalidType; a dynamic type answers 0 and a static one its fixed_size
// through count_result.
int32_t vorl_dtype_expected_size(uint32_t ty) {
  return guarded([&]() -> int32_t {
    const std::optional<vorl::DataTypeInfo> info = vorl::schema_registry().find_data_type(ty);
    if (!info) return vorl::capi::kInvalidType;
    return vorl::capi::count_result(info->shape.is_static() ? info->fixed_size : 0);
  });
}

// An unknown id still returns kOk with exists 0 and id set to ty, so callers must test exists
// rather than the status.
int32_t vorl_dtype_get_info(uint32_t ty, uint32_t* endpoints_out, size_t endpoints_cap, DataTypeInfo* out) {
  return guarded([&]() -> int32_t {
    if (out == nullptr) return kBadArg;
    return vorl::capi::fill_data_type(vorl::schema_registry().find_data_type(ty), ty, endpoints_out, endpoints_cap,
                                      out);
  });
}

// An unknown name also returns kOk with exists 0, but id is 0 since no id was given.
int32_t vorl_dtype_get_info_by_name(const char* name, size_t name_len, uint32_t* endpoints_out, size_t endpoints_cap,
                                    DataTypeInfo* out) {
  return guarded([&]() -> int32_t {
    if (out == nullptr) return kBadArg;
    return vorl::capi::with_registry_name(name, name_len, [&](std::string_view text) {
      return vorl::capi::fill_data_type(vorl::schema_registry().data_type_info_by_name(text), 0, endpoints_out,
                                        endpoints_cap, out);
    });
  });
}

// The form without _ex passes a null description of length 0, which clears register_data_type's
// description checks.
int32_t vorl_dtype_register(uint32_t ty, const char* name, size_t name_len, uint8_t is_static, uint64_t element_count,
                            uint8_t message_data_type, uint8_t message_class, uint8_t reliable, uint8_t priority,
                            const uint32_t* endpoints, size_t endpoint_count) {
  return guarded([&] {
    return vorl::capi::register_data_type(ty, name, name_len, nullptr, 0, is_static, element_count,
                                          message_data_type, message_class, reliable, priority, endpoints,
                                          endpoint_count);
  });
}

int32_t vorl_dtype_register_ex(uint32_t ty, const char* name, size_t name_len, const char* description,
                               size_t description_len, uint8_t is_static, uint64_t element_count,
                               uint8_t message_data_type, uint8_t message_class, uint8_t reliable, uint8_t priority,
                               const uint32_t* endpoints, size_t endpoint_count) {
  return guarded([&] {
    return vorl::capi::register_data_type(ty, name, name_len, description, description_len, is_static,
                                          element_count, message_data_type, message_class, reliable, priority,
                                          endpoints, endpoint_count);
  });
}

int32_t vorl_dtype_remove(uint32_t ty) {
  return guarded([&] { return status_of(vorl::schema_registry().remove_data_type(ty)); });
}

int32_t vorl_dtype_remove_by_name(const char* name, size_t name_len) {
  return guarded([&] {
    return vorl::capi::with_registry_name(name, name_len, [](std::string_view text) {
      return status_of(vorl::schema_registry().remove_data_type_by_name(text));
    });
  });
}

int32_t vorl_dtype_set_e2e_encryption_policy(uint32_t ty, uint8_t policy) {
  return guarded([&]() -> int32_t {
    // Policy bytes above RequireOn are refused before the registry is asked.
    if (policy > static_cast<uint8_t>(vorl::E2eEncryptionPolicy::RequireOn)) return kBadArg;
    return status_of(
        vorl::schema_registry().set_e2e_encryption_policy(ty, static_cast<vorl::E2eEncryptionPolicy>(policy)));
  });
}

uint8_t vorl_endpoint_exists(uint32_t endpoint) {
  return guarded([&]() -> uint8_t { return vorl::schema_registry().endpoint_exists(endpoint) ? 1 : 0; });
}

// As with data types, a missing endpoint is kOk with exists 0 and id echoing the request; the
// by-name form echoes 0.
int32_t vorl_endpoint_get_info(uint32_t endpoint, EndpointInfo* out) {
  return guarded([&]() -> int32_t {
    if (out == nullptr) return kBadArg;
    return vorl::capi::fill_endpoint(vorl::schema_registry().find_endpoint(endpoint), endpoint, out);
  });
}

int32_t vorl_endpoint_get_info_by_name(const char* name, size_t name_len, EndpointInfo* out) {
  return guarded([&]() -> int32_t {
    if (out == nullptr) return kBadArg;
    return vorl::capi::with_registry_name(name, name_len, [&](std::string_view text) {
      return vorl::capi::fill_endpoint(vorl::schema_registry().endpoint_info_by_name(text), 0, out);
    });
  });
}

int32_t vorl_endpoint_register(uint32_t endpoint, const char* name, size_t name_len, uint8_t link_local_only) {
  return guarded(
      [&] { return vorl::capi::register_endpoint(endpoint, name, name_len, nullptr, 0, link_local_only); });
}

int32_t vorl_endpoint_register_ex(uint32_t endpoint, const char* name, size_t name_len, const char* description,
                                  size_t description_len, uint8_t link_local_only) {
  return guarded([&] {
    return vorl::capi::register_endpoint(endpoint, name, name_len, description, description_len, link_local_only);
  });
}

int32_t vorl_endpoint_remove(uint32_t endpoint) {
  return guarded([&] { return status_of(vorl::schema_registry().remove_endpoint(endpoint)); });
}

int32_t vorl_endpoint_remove_by_name(const char* name, size_t name_len) {
  return guarded([&] {
    return vorl::capi::with_registry_name(name, name_len, [](std::string_view text) {
      return status_of(vorl::schema_registry().remove_endpoint_by_name(text));
    });
  });
}

int32_t vorl_schema_register_json_bytes(const uint8_t* data, size_t len) {
  return guarded([&]() -> int32_t {
    // Null is refused even at length 0; the bytes go to the registry as text with no UTF-8 check
    // here, and the registry's failures come back through status_of.
    if (data == nullptr) return kBadArg;
    return status_of(vorl::schema_registry().register_schema_json_bytes(vorl::as_text({data, len})));
  });
}

int32_t vorl_schema_register_json_file(const char* path, size_t path_len) {
  return guarded([&] {
    // The path goes through with_registry_name, so a null path is kBadArg and one that is not
    // UTF-8 is kUnpackFailed.
    return vorl::capi::with_registry_name(path, path_len, [](std::string_view text) {
      return status_of(vorl::schema_registry().register_schema_json_file(text));
    });
  });
}

int32_t vorl_get_runtime_tuning_config(RuntimeTuningConfig* out) {
  return guarded([&]() -> int32_t {
    if (out == nullptr) return kBadArg;
    // A field-by-field copy between the core and C structs: a field added to either must be added
    // here and in vorl_set_runtime_tuning_config, or it is left out of the copy.
    const vorl::RuntimeTuningConfig values = vorl::runtime_tuning().get();
    out->payload_compress_threshold = values.payload_compress_threshold;
    out->static_string_length = values.static_string_length;
    out->static_hex_length = values.static_hex_length;
    out->string_precision = values.string_precision;
    out->max_handler_retries = values.max_handler_retries;
    out->reliable_retransmit_ms = values.reliable_retransmit_ms;
    out->reliable_max_retries = values.reliable_max_retries;
    out->reliable_max_pending = values.reliable_max_pending;
    out->reliable_max_return_routes = values.reliable_max_return_routes;
    out->reliable_max_end_to_end_pending = values.reliable_max_end_to_end_pending;
    out->reliable_max_end_to_end_ack_cache = values.reliable_max_end_to_end_ack_cache;
    return kOk;
  });
}

int32_t vorl_set_runtime_tuning_config(const RuntimeTuningConfig* cfg) {
  return guarded([&]() -> int32_t {
    if (cfg == nullptr) return kBadArg;
    // Every field is sent at once; runtime_tuning().set decides whether the whole set is accepted,
    // and its status is returned unchanged.
    const vorl::RuntimeTuningConfig values{
        .payload_compress_threshold = cfg->payload_compress_threshold,
        .static_string_length = cfg->static_string_length,
        .static_hex_length = cfg->static_hex_length,
        .string_precision = cfg->string_precision,
        .max_handler_retries = cfg->max_handler_retries,
        .reliable_retransmit_ms = cfg->reliable_retransmit_ms,
        .reliable_max_retries = cfg->reliable_max_retries,
        .reliable_max_pending = cfg->reliable_max_pending,
        .reliable_max_return_routes = cfg->reliable_max_return_routes,
        .reliable_max_end_to_end_pending = cfg->reliable_max_end_to_end_pending,
        .reliable_max_end_to_end_ack_cache = cfg->reliable_max_end_to_end_ack_cache};
    return status_of(vorl::runtime_tuning().set(values));
  });
}

int32_t vorl_runtime_device_identifier(char* dst, size_t dst_len) {
  // The identifier is read fresh on each call and written through text_out.
  return guarded([&] { return vorl::capi::text_out(vorl::device_identifier().get(), dst, dst_len); });
}

int32_t vorl_set_runtime_device_identifier(const char* value, size_t len) {
  return guarded([&]() -> int32_t {
    // An empty identifier is refused here, while set_sender_id accepts an empty name; text that is
    // not UTF-8 is kBadArg too, not the registry's kUnpackFailed.
    if (value == nullptr || len == 0) return kBadArg;
    const vorl::capi::TextInput text = vorl::capi::input_text(value, len, kBadArg);
    if (text.status != kOk) return text.status;
    return status_of(vorl::device_identifier().set(text.text));
  });
}

}  // extern "C"
