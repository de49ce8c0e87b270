// The module's functions: packets from fields or bytes, and the process-wide
// registry, tuning values and device identifier.
#include <optional>
#include <string>
#include <vector>

#include "config/device_identifier.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "packet/payload_fit.h"
#include "python_api/arguments.h"
#include "python_api/conversions.h"
#include "python_api/dict_fill.h"
#include "python_api/errors.h"
#include "python_api/module.h"
#include "python_api/packet.h"
#include "wire_format/envelope_reader.h"

namespace vorl::python {
namespace {

// --- results

PyObject* new_text(std::string_view text) {
  // Passing the explicit length keeps embedded NUL characters and does not rely on a terminator;
  // on failure this returns null with the Python exception already set.
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Builds a Python list of ints from the ids, in order; an empty span gives an empty list. The
// result is a new reference, or null with an exception set.
PyObject* new_id_list(std::span<const uint32_t> ids) {
  // The list is created at its final size, so each slot is filled in place below rather than
  // appended.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < ids.size(); ++i) {
    PyObject* item = PyLong_FromUnsignedLong(ids[i]);
    // An early return here leaves the list held by `list`, since it is only handed out through
    // `release()` on the success path.
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM steals the reference to `item`, so no decref follows here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// The full description of a registered data type. The enum-like fields are exported as their
// integer values, and `exists` is always True, so one key tells this apart from the
// `missing_by_id` / `missing_by_name` dicts.
PyObject* data_type_dict(const DataTypeInfo& info) {
  return DictFill()
      .set("exists", PyBool_FromLong(1))
      .set("id", PyLong_FromUnsignedLong(info.id))
      .set("name", new_text(info.name.view()))
      .set("description", new_text(info.description.view()))
      .set("is_static", PyBool_FromLong(info.shape.is_static()))
      .set("element_count", PyLong_FromUnsignedLongLong(info.shape.static_count()))
      .set("message_data_type", PyLong_FromLong(static_cast<long>(info.shape.element_kind)))
      .set("message_class", PyLong_FromLong(static_cast<long>(info.shape.message_class)))
      .set("reliable", PyLong_FromLong(static_cast<long>(info.reliable)))
      .set("priority", PyLong_FromLong(info.priority))
      .set("e2e_encryption", PyLong_FromLong(static_cast<long>(info.e2e_encryption)))
      .set("fixed_size", PyLong_FromUnsignedLongLong(info.fixed_size))
      .set("endpoints", new_id_list(info.endpoints.span()))
      .finish().release();
}

// The endpoint counterpart of `data_type_dict`, with the same `exists` = True marker.
PyObject* endpoint_dict(const EndpointInfo& info) {
  return DictFill()
      .set("exists", PyBool_FromLong(1))
      .set("id", PyLong_FromUnsignedLong(info.id))
      .set("name", new_text(info.name.view()))
      .set("description", new_text(info.description.view()))
      .set("link_local_only", PyBool_FromLong(info.link_local_only))
      .finish().release();
}

// The lookup-miss result: `exists` is False and the queried id is echoed back, so callers test one
// key instead of catching an exception.
PyObject* missing_by_id(uint32_t id) {
  return DictFill().set("exists", PyBool_FromLong(0)).set("id", PyLong_FromUnsignedLong(id)).finish().release();
}
// Like `missing_by_id`, but it echoes the queried name for the by-name lookups.
PyObject* missing_by_name(std::string_view name) {
  return DictFill().set("exists", PyBool_FromLong(0)).set("name", new_text(name)).finish().release();
}

// The eleven keys match the keyword names of `set_runtime_tuning_config` one for one, so a
// returned dict can be passed back with `**`. The two fields read with `to_u32` in the setter are
// exported with PyLong_FromUnsignedLong, and the rest with the 64-bit form.
PyObject* tuning_dict(const RuntimeTuningConfig& c) {
  return DictFill()
      .set("payload_compress_threshold", PyLong_FromUnsignedLongLong(c.payload_compress_threshold))
      .set("static_string_length", PyLong_FromUnsignedLongLong(c.static_string_length))
      .set("static_hex_length", PyLong_FromUnsignedLongLong(c.static_hex_length))
      .set("string_precision", PyLong_FromUnsignedLongLong(c.string_precision))
      .set("max_handler_retries", PyLong_FromUnsignedLongLong(c.max_handler_retries))
      .set("reliable_retransmit_ms", PyLong_FromUnsignedLong(c.reliable_retransmit_ms))
      .set("reliable_max_retries", PyLong_FromUnsignedLong(c.reliable_max_retries))
      .set("reliable_max_pending", PyLong_FromUnsignedLongLong(c.reliable_max_pending))
      .set("reliable_max_return_routes", PyLong_FromUnsignedLongLong(c.reliable_max_return_routes))
      .set("reliable_max_end_to_end_pending", PyLong_FromUnsignedLongLong(c.reliable_max_end_to_end_pending))
      .set("reliable_max_end_to_end_ack_cache", PyLong_FromUnsignedLongLong(c.reliable_max_end_to_end_ack_cache))
      .finish().release();
}

// A plain function taking `bool`, so it can be passed as the converter that `result_to_py` applies
// to the `remove_*` results.
PyObject* new_bool(bool value) { return PyBool_FromLong(value); }

// --- argument lists

#define VORL_SIGNATURE(function, required, ...)                      \
  static constexpr const char* kNames[] = {__VA_ARGS__};             \
  static constexpr Signature kSignature{function, kNames, required}; \
  PyObject* argv[std::size(kNames)];                                 \
  if (!match_arguments(kSignature, args, kwargs, argv)) return nullptr

// A function of one argument, converted with `convert` and handed to `body`.
template <typename T, typename Convert, typename Body>
PyObject* one_argument_call(const char* function, const char* name, Convert&& convert, PyObject* args, PyObject* kwargs,
                            Body&& body) {
  // `guard_call` wraps the whole body, so argument matching, conversion and `body` all run inside
  // it.
  return guard_call([&]() -> PyObject* {
    const char* const names[] = {name};
    PyObject* argv[1];
    // The one parameter is required (count 1), so a call without it fails here before any
    // conversion.
    if (!match_arguments(Signature{function, names, 1}, args, kwargs, argv)) return nullptr;
    // The value is zero-initialized so that `T` is in a defined state before `convert_argument`
    // fills it.
    T value{};
    if (!convert_argument(argv[0], name, convert, value)) return nullptr;
    // Whatever `body` returns is passed through unchanged, including null with an exception set.
    return body(value);
  });
}

// --- packets

PyObject* unpack_packet_py(PyObject*, PyObject* args, PyObject* kwargs) {
  // The work runs in two steps: decode the wire bytes, then validate the decoded packet. Only a
  // packet that passes both is wrapped, and each failure is raised as a telemetry error carrying
  // its own error value.
  return guard_call([&]() -> PyObject* {
    VORL_SIGNATURE("unpack_packet_py", 1, "data");
    Bytes data;
    // `to_bytes` reports its own Python exception, so a false result only needs the null return.
    if (!to_bytes(argv[0], data)) return nullptr;
    auto packet = unpack_packet(data);
    if (!packet) return raise_telemetry_error(packet.error());
    // Validation runs after decoding, so a packet that parses but breaks the packet rules is
    // rejected here, not handed to Python.
    if (auto valid = packet->validate(); !valid) return raise_telemetry_error(valid.error());
    // The packet is moved into the Python wrapper, and `release()` hands its new reference to the
    // caller.
    return wrap_packet(std::move(*packet)).release();
  });
}

// This reads only the envelope, through `unpack_header`, with no full decode and no `validate()`
// call. The returned dict holds the type id, sender text, endpoint ids and timestamp.
PyObject* peek_header_py(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    VORL_SIGNATURE("peek_header_py", 1, "data");
    Bytes data;
    if (!to_bytes(argv[0], data)) return nullptr;
    auto header = unpack_header(data);
    if (!header) return raise_telemetry_error(header.error());
    return DictFill()
        .set("ty", PyLong_FromUnsignedLong(header->ty))
        .set("sender", new_text(header->sender.view()))
        .set("endpoints", new_id_list(header->endpoints.span()))
        .set("timestamp_ms", PyLong_FromUnsignedLongLong(header->timestamp_ms))
        .finish().release();
  });
}

// The checks run in a fixed order: convert the four scalar and list arguments, confirm the type
// and then each endpoint against the registry, convert and fit the payload, then create the
// packet. The first failure stops the call.
PyObject* make_packet(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    VORL_SIGNATURE("make_packet", 5, "ty", "sender", "endpoints", "timestamp_ms", "payload");
    uint32_t ty = 0;
    std::string_view sender;
    std::vector<uint32_t> endpoints;
    uint64_t timestamp_ms = 0;
    // The `||` chain stops at the first argument that fails to convert, so only that argument's
    // error is reported.
    if (!convert_argument(argv[0], "ty", to_u32, ty) || !convert_argument(argv[1], "sender", to_text, sender) ||
        !convert_argument(argv[2], "endpoints", to_u32_list, endpoints) ||
        !convert_argument(argv[3], "timestamp_ms", to_u64, timestamp_ms)) {
      return nullptr;
    }
    // One reference to the process-wide registry serves both the type check and the endpoint
    // checks.
    const SchemaRegistry& registry = schema_registry();
    // An unregistered `ty` is raised as `invalid_type`, before endpoints or payload are looked at.
    if (!registry.data_type_exists(ty)) return raise_telemetry_error(TelemetryError::invalid_type());
    for (uint32_t endpoint : endpoints) {
      // The first unregistered endpoint ends the call; an empty endpoint list passes this loop
      // untouched.
      if (!registry.endpoint_exists(endpoint)) return raise_telemetry_error(TelemetryError::unpack("bad endpoint"));
    }
    Bytes payload;
    // The payload is converted only after the registry checks pass, so for a bad `ty` the registry
    // error wins over a payload conversion error.
    if (!to_payload(argv[4], payload)) return nullptr;
    // The payload is fitted against the registered type `ty`; any error from the fit is raised as
    // it stands.
    auto fitted = fit_payload_to_type(ty, payload);
    if (!fitted) return raise_telemetry_error(fitted.error());
    // Each call takes a fresh value from `next_packet_nonce()`, so two calls with identical
    // arguments still get separate nonces.
    auto packet = Packet::create(PacketSpec{.ty = ty,
                                            .endpoints = SharedArray<uint32_t>(endpoints),
                                            .sender = SharedText(sender),
                                            .timestamp_ms = timestamp_ms,
                                            .nonce = next_packet_nonce(),
                                            .payload = std::move(*fitted)});
    // `Packet::create` can still reject the assembled spec, and its error is raised unchanged.
    if (!packet) return raise_telemetry_error(packet.error());
    return wrap_packet(std::move(*packet)).release();
  });
}

// --- device identifier and tuning

PyObject* runtime_device_identifier(PyObject*, PyObject*) {
  // Registered as METH_NOARGS, so there is no argument parsing; it returns the current identifier
  // as a str.
  return guard_call([] { return new_text(device_identifier().get()); });
}

PyObject* set_runtime_device_identifier(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<std::string_view>("set_runtime_device_identifier", "value", to_text, args, kwargs,
                                             [](std::string_view value) -> PyObject* {
                                               // The identifier object may refuse the value; in
                                               // that case its error is raised and nothing is
                                               // returned.
                                               auto set = device_identifier().set(value);
                                               if (!set) return raise_telemetry_error(set.error());
                                               // The result is read back through `get()` rather
                                               // than echoing `value`, so the caller sees what is
                                               // actually held after `set`.
                                               return new_text(device_identifier().get());
                                             });
}

PyObject* runtime_tuning_config(PyObject*, PyObject*) {
  return guard_call([] { return tuning_dict(runtime_tuning().get()); });
}

// All eleven keywords are optional (required count 0). The call starts from a copy of the current
// configuration, converts the given arguments into that copy, then stores the whole copy at once.
PyObject* set_runtime_tuning_config(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    VORL_SIGNATURE("set_runtime_tuning_config", 0, "payload_compress_threshold", "static_string_length",
                   "static_hex_length", "string_precision", "max_handler_retries", "reliable_retransmit_ms",
                   "reliable_max_retries", "reliable_max_pending", "reliable_max_return_routes",
                   "reliable_max_end_to_end_pending", "reliable_max_end_to_end_ack_cache");
    // This copy is the base the given arguments are written into before the single `set` below.
    RuntimeTuningConfig c = runtime_tuning().get();
    // The `&&` chain stops at the first bad argument, and `runtime_tuning().set` is reached only
    // when every given argument has converted.
    const bool converted = convert_optional_argument(argv[0], kNames[0], to_u64, c.payload_compress_threshold) &&
                           convert_optional_argument(argv[1], kNames[1], to_u64, c.static_string_length) &&
                           convert_optional_argument(argv[2], kNames[2], to_u64, c.static_hex_length) &&
                           convert_optional_argument(argv[3], kNames[3], to_u64, c.string_precision) &&
                           convert_optional_argument(argv[4], kNames[4], to_u64, c.max_handler_retries) &&
                           convert_optional_argument(argv[5], kNames[5], to_u32, c.reliable_retransmit_ms) &&
                           convert_optional_argument(argv[6], kNames[6], to_u32, c.reliable_max_retries) &&
                           convert_optional_argument(argv[7], kNames[7], to_u64, c.reliable_max_pending) &&
                           convert_optional_argument(argv[8], kNames[8], to_u64, c.reliable_max_return_routes) &&
                           convert_optional_argument(argv[9], kNames[9], to_u64, c.reliable_max_end_to_end_pending) &&
                           convert_optional_argument(argv[10], kNames[10], to_u64, c.reliable_max_end_to_end_ack_cache);
    if (!converted) return nullptr;
    // The complete configuration is handed to `set` in one call; if it is refused, the error is
    // raised and no dict is returned.
    if (auto set = runtime_tuning().set(c); !set) return raise_telemetry_error(set.error());
    // The dict is built from a fresh `get()` after the store, giving the configuration as held
    // after `set`.
    return tuning_dict(runtime_tuning().get());
  });
}

// --- registry

PyObject* endpoint_exists(PyObject*, PyObject* args, PyObject* kwargs) {
  // This returns a bare bool; for details of an endpoint use `endpoint_info`.
  return one_argument_call<uint32_t>("endpoint_exists", "endpoint", to_u32, args, kwargs,
                                     [](uint32_t id) { return new_bool(schema_registry().endpoint_exists(id)); });
}

// This returns a bare bool; for details of a data type use `data_type_info`.
PyObject* data_type_exists(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<uint32_t>("data_type_exists", "ty", to_u32, args, kwargs,
                                     [](uint32_t ty) { return new_bool(schema_registry().data_type_exists(ty)); });
}

// Two arguments are required; `link_local_only` and `description` go through
// `convert_defaulted_argument`, matching the defaults shown in the docstring.
PyObject* register_endpoint(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    VORL_SIGNATURE("register_endpoint", 2, "endpoint", "name", "link_local_only", "description");
    EndpointSpec spec;
    if (!convert_argument(argv[0], "endpoint", to_u32, spec.id) ||
        !convert_argument(argv[1], "name", to_text, spec.name) ||
        !convert_defaulted_argument(argv[2], "link_local_only", to_bool, spec.link_local_only) ||
        !convert_defaulted_argument(argv[3], "description", to_text, spec.description)) {
      return nullptr;
    }
    // On success the registry's result is turned into a Python int with PyLong_FromUnsignedLong;
    // on failure `result_to_py` handles the error.
    return result_to_py(schema_registry().register_endpoint(spec), PyLong_FromUnsignedLong);
  });
}

// The range checks of the registry's enum-like bytes, in their fixed order.
bool check_data_type_bytes(uint8_t kind, uint8_t message_class, uint8_t reliable, uint8_t e2e) {
  // The checks are tried in a fixed order and the first one that fails names the fault. For
  // example, with `kind` equal to `kMessageDataTypeCount` and `reliable` = 3, only "bad
  // message_data_type" is reported. `message_class`, `reliable` and `e2e` accept 0 to 2.
  const char* fault = kind >= kMessageDataTypeCount ? "bad message_data_type"
                      : message_class > 2           ? "bad message_class"
                      : reliable > 2                ? "bad reliable"
                      : e2e > 2                     ? "bad e2e_encryption"
                                                    : nullptr;
  // A range fault becomes a ValueError, not a telemetry error, because no registry call has
  // happened yet.
  if (fault != nullptr) PyErr_SetString(PyExc_ValueError, fault);
  return fault == nullptr;
}

// Seven arguments are required, and the last four take the defaults shown in the docstring. Every
// byte is range-checked before it is cast to an enum, and the packet shape depends on `is_static`.
PyObject* register_data_type(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    VORL_SIGNATURE("register_data_type", 7, "ty", "name", "is_static", "element_count", "message_data_type",
                   "message_class", "endpoints", "reliable", "priority", "description", "e2e_encryption");
    uint32_t ty = 0;
    std::string_view name;
    bool is_static = false;
    uint64_t element_count = 0;
    uint8_t kind = 0;
    uint8_t message_class = 0;
    std::vector<uint32_t> endpoints;
    uint8_t reliable = 0;
    uint8_t priority = 0;
    std::string_view description;
    uint8_t e2e = 0;
    // The `&&` chain stops at the first argument that fails to convert, so later arguments are not
    // looked at.
    const bool converted = convert_argument(argv[0], kNames[0], to_u32, ty) &&
                           convert_argument(argv[1], kNames[1], to_text, name) &&
                           convert_argument(argv[2], kNames[2], to_bool, is_static) &&
                           convert_argument(argv[3], kNames[3], to_u64, element_count) &&
                           convert_argument(argv[4], kNames[4], to_u8, kind) &&
                           convert_argument(argv[5], kNames[5], to_u8, message_class) &&
                           convert_argument(argv[6], kNames[6], to_u32_list, endpoints) &&
                           convert_defaulted_argument(argv[7], kNames[7], to_u8, reliable) &&
                           convert_defaulted_argument(argv[8], kNames[8], to_u8, priority) &&
                           convert_defaulted_argument(argv[9], kNames[9], to_text, description) &&
                           convert_defaulted_argument(argv[10], kNames[10], to_u8, e2e);
    // The range check comes before the casts below, so those casts only ever see values inside the
    // enum ranges.
    if (!converted || !check_data_type_bytes(kind, message_class, reliable, e2e)) return nullptr;
    const auto element_kind = static_cast<MessageDataType>(kind);
    const auto klass = static_cast<MessageClass>(message_class);
    // When `is_static` is false, `dynamic_of` is used and `element_count` is converted but does
    // not enter the spec.
    const DataTypeSpec spec{.id = ty,
                            .name = name,
                            .description = description,
                            .shape = is_static ? PacketShape::static_of(element_kind, element_count, klass)
                                               : PacketShape::dynamic_of(element_kind, klass),
                            .endpoints = endpoints,
                            .reliable = static_cast<ReliableMode>(reliable),
                            .priority = priority,
                            .e2e_encryption = static_cast<E2eEncryptionPolicy>(e2e)};
    // On success the registry's result is converted with PyLong_FromUnsignedLong.
    return result_to_py(schema_registry().register_data_type(spec), PyLong_FromUnsignedLong);
  });
}

PyObject* register_schema_json_bytes(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    VORL_SIGNATURE("register_schema_json_bytes", 1, "data");
    Bytes data;
    if (!to_bytes(argv[0], data)) return nullptr;
    // `data` is still in scope during the registry call, so the text view made by `as_text` stays
    // valid; success gives None.
    return none_or_raise(schema_registry().register_schema_json_bytes(as_text(data)));
  });
}

// The path goes to the registry as text, and success gives None.
PyObject* register_schema_json_file(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<std::string_view>(
      "register_schema_json_file", "path", to_text, args, kwargs,
      [](std::string_view path) { return none_or_raise(schema_registry().register_schema_json_file(path)); });
}

PyObject* endpoint_info(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<uint32_t>("endpoint_info", "endpoint", to_u32, args, kwargs, [](uint32_t id) {
    // A miss gives the `exists` = False dict, not an exception.
    auto info = schema_registry().find_endpoint(id);
    return info ? endpoint_dict(*info) : missing_by_id(id);
  });
}

PyObject* data_type_info(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<uint32_t>("data_type_info", "ty", to_u32, args, kwargs, [](uint32_t ty) {
    // A miss gives the `exists` = False dict with `ty` echoed back.
    auto info = schema_registry().find_data_type(ty);
    return info ? data_type_dict(*info) : missing_by_id(ty);
  });
}

PyObject* endpoint_info_by_name(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<std::string_view>("endpoint_info_by_name", "name", to_text, args, kwargs,
                                             [](std::string_view name) {
                                               // A miss gives the `exists` = False dict with the
                                               // name echoed back.
                                               auto info = schema_registry().endpoint_info_by_name(name);
                                               return info ? endpoint_dict(*info) : missing_by_name(name);
                                             });
}

PyObject* data_type_info_by_name(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<std::string_view>("data_type_info_by_name", "name", to_text, args, kwargs,
                                             [](std::string_view name) {
                                               // A miss gives the `exists` = False dict with the
                                               // name echoed back.
                                               auto info = schema_registry().data_type_info_by_name(name);
                                               return info ? data_type_dict(*info) : missing_by_name(name);
                                             });
}

PyObject* remove_endpoint(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<uint32_t>("remove_endpoint", "endpoint", to_u32, args, kwargs, [](uint32_t id) {
    // The registry's bool result is converted with `new_bool`; an error goes through
    // `result_to_py`.
    return result_to_py(schema_registry().remove_endpoint(id), new_bool);
  });
}

PyObject* remove_endpoint_by_name(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<std::string_view>(
      "remove_endpoint_by_name", "name", to_text, args, kwargs,
      [](std::string_view name) { return result_to_py(schema_registry().remove_endpoint_by_name(name), new_bool); });
}

PyObject* remove_data_type(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<uint32_t>("remove_data_type", "ty", to_u32, args, kwargs, [](uint32_t ty) {
    // The registry's bool result is converted with `new_bool`; an error goes through
    // `result_to_py`.
    return result_to_py(schema_registry().remove_data_type(ty), new_bool);
  });
}

PyObject* remove_data_type_by_name(PyObject*, PyObject* args, PyObject* kwargs) {
  return one_argument_call<std::string_view>(
      "remove_data_type_by_name", "name", to_text, args, kwargs,
      [](std::string_view name) { return result_to_py(schema_registry().remove_data_type_by_name(name), new_bool); });
}

#undef VORL_SIGNATURE

// Each docstring starts with "name(args)\n--\n\n", the form CPython reads as the function's text
// signature. The table has no null sentinel, because `add_functions` walks it as a fixed-size
// array and `kModule` has no `m_methods`.
PyMethodDef kFunctions[] = {
    {"unpack_packet_py", with_keywords(unpack_packet_py), METH_VARARGS | METH_KEYWORDS,
     "unpack_packet_py(data)\n--\n\nUnpacks wire bytes into a `PyPacket` instance."},
    {"peek_header_py", with_keywords(peek_header_py), METH_VARARGS | METH_KEYWORDS,
     "peek_header_py(data)\n--\n\nPeeks the packet envelope from wire bytes and returns a Python dictionary "
     "summary."},
    {"make_packet", with_keywords(make_packet), METH_VARARGS | METH_KEYWORDS,
     "make_packet(ty, sender, endpoints, timestamp_ms, payload)\n--\n\nBuilds a `PyPacket` from explicit packet "
     "fields supplied by Python."},
    {"runtime_device_identifier", runtime_device_identifier, METH_NOARGS, "runtime_device_identifier()\n--\n\n"},
    {"set_runtime_device_identifier", with_keywords(set_runtime_device_identifier), METH_VARARGS | METH_KEYWORDS,
     "set_runtime_device_identifier(value)\n--\n\n"},
    {"runtime_tuning_config", runtime_tuning_config, METH_NOARGS, "runtime_tuning_config()\n--\n\n"},
    {"set_runtime_tuning_config", with_keywords(set_runtime_tuning_config), METH_VARARGS | METH_KEYWORDS,
     "set_runtime_tuning_config(payload_compress_threshold=None, static_string_length=None, static_hex_length=None, "
     "string_precision=None, max_handler_retries=None, reliable_retransmit_ms=None, reliable_max_retries=None, "
     "reliable_max_pending=None, reliable_max_return_routes=None, reliable_max_end_to_end_pending=None, "
     "reliable_max_end_to_end_ack_cache=None)\n--\n\n"},
    {"endpoint_exists", with_keywords(endpoint_exists), METH_VARARGS | METH_KEYWORDS,
     "endpoint_exists(endpoint)\n--\n\n"},
    {"data_type_exists", with_keywords(data_type_exists), METH_VARARGS | METH_KEYWORDS, "data_type_exists(ty)\n--\n\n"},
    {"register_endpoint", with_keywords(register_endpoint), METH_VARARGS | METH_KEYWORDS,
     "register_endpoint(endpoint, name, link_local_only=False, description=\"\")\n--\n\n"},
    {"register_data_type", with_keywords(register_data_type), METH_VARARGS | METH_KEYWORDS,
     "register_data_type(ty, name, is_static, element_count, message_data_type, message_class, endpoints, "
     "reliable=0, priority=0, description=\"\", e2e_encryption=0)\n--\n\n"},
    {"register_schema_json_bytes", with_keywords(register_schema_json_bytes), METH_VARARGS | METH_KEYWORDS,
     "register_schema_json_bytes(data)\n--\n\n"},
    {"register_schema_json_file", with_keywords(register_schema_json_file), METH_VARARGS | METH_KEYWORDS,
     "register_schema_json_file(path)\n--\n\n"},
    {"endpoint_info", with_keywords(endpoint_info), METH_VARARGS | METH_KEYWORDS, "endpoint_info(endpoint)\n--\n\n"},
    {"data_type_info", with_keywords(data_type_info), METH_VARARGS | METH_KEYWORDS, "data_type_info(ty)\n--\n\n"},
    {"endpoint_info_by_name", with_keywords(endpoint_info_by_name), METH_VARARGS | METH_KEYWORDS,
     "endpoint_info_by_name(name)\n--\n\n"},
    {"data_type_info_by_name", with_keywords(data_type_info_by_name), METH_VARARGS | METH_KEYWORDS,
     "data_type_info_by_name(name)\n--\n\n"},
    {"remove_endpoint", with_keywords(remove_endpoint), METH_VARARGS | METH_KEYWORDS,
     "remove_endpoint(endpoint)\n--\n\n"},
    {"remove_endpoint_by_name", with_keywords(remove_endpoint_by_name), METH_VARARGS | METH_KEYWORDS,
     "remove_endpoint_by_name(name)\n--\n\n"},
    {"remove_data_type", with_keywords(remove_data_type), METH_VARARGS | METH_KEYWORDS, "remove_data_type(ty)\n--\n\n"},
    {"remove_data_type_by_name", with_keywords(remove_data_type_by_name), METH_VARARGS | METH_KEYWORDS,
     "remove_data_type_by_name(name)\n--\n\n"},
};

}  // namespace

bool add_functions(PyObject* module) {
  // The module name is fetched once and passed to every function as its module, which sets each
  // function's `__module__`.
  PyRef module_name(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return false;
  for (PyMethodDef& def : kFunctions) {
    // `def` points into the static `kFunctions` array, which outlives the function objects. The
    // loop stops at the first failed addition, and any functions added before it stay on the
    // module.
    if (!add_to_module(module, def.ml_name, PyRef(PyCFunction_NewEx(&def, module, module_name.get())))) return false;
  }
  return true;
}

}  // namespace vorl::python
