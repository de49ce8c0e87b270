// The Router's logging methods: Python values become the payload of a new
// packet of a data type. Every conversion (which may run Python code) is
// done before the wrapper lock is taken; the payload is then fitted to a
// static type's size, so such a type always gets exactly its size.
#include <optional>
#include <span>
#include <vector>

#include "config/schema_registry.h"
#include "packet/payload_fit.h"
#include "python_api/conversions.h"
#include "python_api/face_call.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

// The four core operations of one element width.
template <typename T>
struct LogFamily {
  Result<void> (Router::*send)(uint32_t, std::span<const T>);
  Result<void> (Router::*send_at)(uint32_t, uint64_t, std::span<const T>);
  Result<void> (Router::*queue)(uint32_t, std::span<const T>);
  Result<void> (Router::*queue_at)(uint32_t, uint64_t, std::span<const T>);
};

#define VORL_LOG_FAMILY(suffix, T)                                                               \
  constexpr LogFamily<T> k_##suffix{&Router::send_log_##suffix, &Router::send_log_##suffix##_at, \
                                    &Router::queue_log_##suffix, &Router::queue_log_##suffix##_at};
VORL_LOG_FAMILY(bytes, uint8_t)
VORL_LOG_FAMILY(i16, uint16_t)
VORL_LOG_FAMILY(i32, uint32_t)
VORL_LOG_FAMILY(i64, uint64_t)
VORL_LOG_FAMILY(f32, float)
VORL_LOG_FAMILY(f64, double)
#undef VORL_LOG_FAMILY

// When the packet is stamped and whether it waits on the TX queue.
struct LogOptions {
  std::optional<uint64_t> timestamp_ms;  // none: the core's own time
  bool queue = false;
};

// The element worker of one width: the wrapper lock, then the core operation
// `options` choose.
template <typename T>
PyObject* log_elements(PyObject* self, const LogFamily<T>& family, uint32_t ty, const LogOptions& options,
                       std::span<const T> values) {
  return RouterFace::run(self, [&](Router& router) {
    if (options.timestamp_ms) {
      return none_or_raise(
          (router.*(options.queue ? family.queue_at : family.send_at))(ty, *options.timestamp_ms, values));
    }
    return none_or_raise((router.*(options.queue ? family.queue : family.send))(ty, values));
  });
}

bool bad_length() {
  PyErr_SetString(PyExc_ValueError, "buffer length not divisible by elem_size");
  return false;
}

// The buffer read as consecutive little-endian elements (whole ones only).
template <typename T>
std::vector<T> decode_elements(ByteView bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  for (size_t i = 0; i < out.size(); ++i) out[i] = load_le<T>(bytes.data() + i * sizeof(T));
  return out;
}

// The same, false with the ValueError when the buffer is empty or not a
// whole number of elements.
template <typename T>
bool read_elements(ByteView bytes, std::vector<T>& out) {
  if (bytes.empty() || bytes.size() % sizeof(T) != 0) return bad_length();
  out = decode_elements<T>(bytes);
  return true;
}

template <typename T>
PyObject* log_read_elements(PyObject* self, const LogFamily<T>& family, uint32_t ty, const LogOptions& options,
                            ByteView bytes) {
  std::vector<T> values;
  if (!read_elements(bytes, values)) return nullptr;
  return log_elements<T>(self, family, ty, options, values);
}

// `timestamp_ms` (None: the core's time) and `queue`, at `argv[first]` on.
bool convert_log_options(PyObject** argv, size_t first, LogOptions& out) {
  uint64_t timestamp = 0;
  if (argv[first] != nullptr && argv[first] != Py_None) {
    if (!convert_argument(argv[first], "timestamp_ms", to_u64, timestamp)) return false;
    out.timestamp_ms = timestamp;
  }
  return convert_defaulted_argument(argv[first + 1], "queue", to_bool, out.queue);
}

enum ElemKind : uint32_t { kUnsigned = 0, kSigned = 1, kFloat = 2 };

// The payload as elements of the kind and size asked for, to the family of their width.
PyObject* log_as_elements(PyObject* self, uint32_t ty, const LogOptions& options, ByteView bytes, uint64_t size,
                          uint32_t kind) {
  if (kind == kUnsigned || kind == kSigned) {
    switch (size) {
      case 1:
        // Signed bytes need one at least; unsigned ones may be none.
        if (kind == kSigned && bytes.empty()) {
          bad_length();
          return nullptr;
        }
        return log_elements(self, k_bytes, ty, options, bytes);
      case 2: return log_read_elements(self, k_i16, ty, options, bytes);
      case 4: return log_read_elements(self, k_i32, ty, options, bytes);
      default: return log_read_elements(self, k_i64, ty, options, bytes);
    }
  }
  if (kind == kFloat && size == 4) return log_read_elements(self, k_f32, ty, options, bytes);
  if (kind == kFloat && size == 8) return log_read_elements(self, k_f64, ty, options, bytes);
  PyErr_SetString(PyExc_ValueError, "unsupported elem_kind/elem_size combination");
  return nullptr;
}

PyObject* log(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"ty", "data", "elem_size", "elem_kind", "timestamp_ms", "queue"};
  return face_call<RouterFace>(self, args, kwargs, "log", kNames, 4, [&](PyObject** argv) -> PyObject* {
    uint32_t ty = 0;
    uint64_t elem_size = 0;
    uint32_t elem_kind = 0;
    LogOptions options;
    if (!convert_argument(argv[0], kNames[0], to_u32, ty) || !convert_argument(argv[2], kNames[2], to_u64, elem_size) ||
        !convert_argument(argv[3], kNames[3], to_u32, elem_kind) || !convert_log_options(argv, 4, options)) {
      return nullptr;
    }
    if (elem_size != 1 && elem_size != 2 && elem_size != 4 && elem_size != 8) {
      PyErr_SetString(PyExc_ValueError, "elem_size must be 1,2,4,8");
      return nullptr;
    }
    if (!require_registered_type(ty)) return nullptr;
    PyRef holder;
    ByteView data;
    if (!to_log_bytes(argv[1], holder, data)) return nullptr;
    auto fitted = fit_payload_to_type(ty, data);
    if (!fitted) return raise_telemetry_error(fitted.error());
    return log_as_elements(self, ty, options, fitted->view(), elem_size, elem_kind);
  });
}

PyObject* log_bytes(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"ty", "data", "timestamp_ms", "queue"};
  return face_call<RouterFace>(self, args, kwargs, "log_bytes", kNames, 2, [&](PyObject** argv) -> PyObject* {
    uint32_t ty = 0;
    LogOptions options;
    if (!convert_argument(argv[0], kNames[0], to_u32, ty) || !convert_log_options(argv, 2, options) ||
        !require_registered_type(ty)) {
      return nullptr;
    }
    ByteView bytes;
    if (!to_bytes_view(argv[1], bytes)) return nullptr;
    auto fitted = fit_payload_to_type(ty, bytes);
    if (!fitted) return raise_telemetry_error(fitted.error());
    return log_elements(self, k_bytes, ty, options, fitted->view());
  });
}

// The items of a sequence (never a `str`), each as the nearest f32.
bool to_f32_values(PyObject* values, std::vector<float>& out) {
  if (PyUnicode_Check(values)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(values)) {
    raise_wrong_kind(values, "Sequence");
    return false;
  }
  const Py_ssize_t size = PySequence_Size(values);
  if (size < 0) return false;
  out.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item(PySequence_GetItem(values, i));
    double value = 0;
    if (!item || !to_f64(item.get(), value)) return false;
    out.push_back(static_cast<float>(value));
  }
  return true;
}

PyObject* log_f32(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"ty", "values", "timestamp_ms", "queue"};
  return face_call<RouterFace>(self, args, kwargs, "log_f32", kNames, 2, [&](PyObject** argv) -> PyObject* {
    uint32_t ty = 0;
    LogOptions options;
    std::vector<float> values;
    if (!convert_argument(argv[0], kNames[0], to_u32, ty) || !convert_log_options(argv, 2, options) ||
        !require_registered_type(ty) || !to_f32_values(argv[1], values)) {
      return nullptr;
    }
    if (!schema_registry().data_type_shape(ty).is_static())
      return log_elements<float>(self, k_f32, ty, options, values);
    // A static type gets its size in whole floats: padded with 0.0 or cut.
    if (schema_registry().fixed_size(ty) % sizeof(float) != 0) return raise_telemetry_error(TelemetryError::bad_arg());
    Bytes encoded(values.size() * sizeof(float));
    for (size_t i = 0; i < values.size(); ++i) store_le(encoded.data() + i * sizeof(float), values[i]);
    auto fitted = fit_payload_to_type(ty, encoded);
    if (!fitted) return raise_telemetry_error(fitted.error());
    return log_elements<float>(self, k_f32, ty, options, decode_elements<float>(fitted->view()));
  });
}

PyMethodDef kMethods[] = {
    {"log_bytes", with_keywords(log_bytes), METH_VARARGS | METH_KEYWORDS,
     "log_bytes($self, ty, data, timestamp_ms=None, queue=False)\n--\n\n"},
    {"log_f32", with_keywords(log_f32), METH_VARARGS | METH_KEYWORDS,
     "log_f32($self, ty, values, timestamp_ms=None, queue=False)\n--\n\n"},
    {"log", with_keywords(log), METH_VARARGS | METH_KEYWORDS,
     "log($self, ty, data, elem_size, elem_kind, timestamp_ms=None, queue=False)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> router_logging_methods() { return kMethods; }

}  // namespace vorl::python
