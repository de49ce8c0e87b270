/*
 * Converts Python argument objects into core integers, floats, booleans, text and byte buffers.
 * Each function returns false with a Python exception set, and `out` is written only on success.
 * Integers pass through `__index__` and are then range-checked against the target type. Sequences
 * are converted element by element into a temporary vector. `to_log_bytes` tries several routes in
 * turn and keeps the source alive in `holder` for as long as `out` views it.
 */
#include "python_api/conversions.h"

#include <cstring>
#include <limits>

namespace vorl::python {
namespace {

// The text the interpreter's own unsigned conversion raises, reused so range errors read alike.
constexpr const char* kTooBig = "int too big to convert";

// Example for `to_u8`: 300 converts to 300, which is above 255, so OverflowError `kTooBig`.
// Negative numbers and values past 64 bits are rejected by the interpreter call itself.
bool to_unsigned(PyObject* object, uint64_t max, uint64_t& out) {
  PyRef index(PyNumber_Index(object));
  if (!index) return false;
  // Raises "can't convert negative int to unsigned" or kTooBig itself.
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // All-ones is both a valid value (2^64-1) and the error marker, so only a pending exception
  // makes it a failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  if (value > max) {
    PyErr_SetString(PyExc_OverflowError, kTooBig);
    return false;
  }
  out = value;
  return true;
}

template <typename T>
bool to_unsigned_as(PyObject* object, T& out) {
  uint64_t value = 0;
  // The limit of `T` is widened to 64 bits; after the check, the narrowing cast cannot lose bits.
  if (!to_unsigned(object, std::numeric_limits<T>::max(), value)) return false;
  out = static_cast<T>(value);
  return true;
}

// NumPy's boolean scalar, recognised by its type name so that the module
// needs no NumPy.
bool is_numpy_bool(PyObject* object) {
  // Either type name is accepted; the check is by exact name, so subclasses are not matched.
  const char* name = Py_TYPE(object)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

// A sequence other than a `str`, element by element with `convert`.
template <typename T, typename Convert>
bool to_list(PyObject* object, const char* kind, Convert&& convert, std::vector<T>& out) {
  // A `str` is a sequence too, so it is excluded first; otherwise "abc" would be read as three
  // elements.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise_wrong_kind(object, kind);
    return false;
  }
  // A negative size means the length query raised. The size is read once, so a sequence that
  // shrinks during the loop fails at `PySequence_GetItem`.
  const Py_ssize_t size = PySequence_Size(object);
  if (size < 0) return false;
  std::vector<T> values;
  values.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item(PySequence_GetItem(object, i));
    if (!item) return false;
    T value{};
    if (!convert(item.get(), value)) return false;
    values.push_back(value);
  }
  // `out` changes only after every element converted, so a failure leaves it as it was.
  out = std::move(values);
  return true;
}

// An integer from `min` to `max`; OverflowError `outside` for any other.
bool to_integer_in(PyObject* object, long long min, long long max, const char* outside, long long& out) {
  PyRef index(PyNumber_Index(object));
  if (!index) return false;
  int overflow = 0;
  // Instead of raising for values past `long long`, this sets `overflow`, so huge numbers get the
  // same `outside` text as merely out-of-range ones. Example: `to_i32(2**40)` gives value 2^40 >
  // INT32_MAX, so OverflowError `kTooBig`.
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || value < min || value > max) {
    PyErr_SetString(PyExc_OverflowError, outside);
    return false;
  }
  out = value;
  return true;
}

bool to_byte_value(PyObject* object, uint8_t& out) {
  long long value = 0;
  // Example: 256 fails with "byte must be in range(0, 256)"; -1 fails the same way.
  if (!to_integer_in(object, 0, 255, "byte must be in range(0, 256)", value)) return false;
  out = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

void raise_wrong_kind(PyObject* object, const char* kind) {
  PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to '%s'", Py_TYPE(object)->tp_name, kind);
}

bool to_u8(PyObject* object, uint8_t& out) { return to_unsigned_as(object, out); }
bool to_u16(PyObject* object, uint16_t& out) { return to_unsigned_as(object, out); }
bool to_u32(PyObject* object, uint32_t& out) { return to_unsigned_as(object, out); }
bool to_u64(PyObject* object, uint64_t& out) { return to_unsigned_as(object, out); }

bool to_i32(PyObject* object, int32_t& out) {
  long long value = 0;
  using Limits = std::numeric_limits<int32_t>;
  if (!to_integer_in(object, Limits::min(), Limits::max(), kTooBig, value)) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool to_f64(PyObject* object, double& out) {
  // -1.0 is also a real result, so only a pending exception marks failure; non-numbers raise
  // TypeError inside the call.
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool to_bool(PyObject* object, bool& out) {
  // Only the two singletons count; an `int` such as 1 falls through to the TypeError.
  if (PyBool_Check(object)) {
    out = object == Py_True;
    return true;
  }
  if (is_numpy_bool(object)) {
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  raise_wrong_kind(object, "bool");
  return false;
}

bool to_text(PyObject* object, std::string_view& out) {
  if (!PyUnicode_Check(object)) {
    raise_wrong_kind(object, "str");
    return false;
  }
  Py_ssize_t size = 0;
  // The UTF-8 buffer is cached inside the `str` object, which is why the view lives as long as the
  // object; the returned size keeps embedded NULs.
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);  // a lone surrogate raises here
  if (utf8 == nullptr) return false;
  out = std::string_view(utf8, static_cast<size_t>(size));
  return true;
}

bool to_bytes_view(PyObject* object, ByteView& out) {
  if (!PyBytes_Check(object)) {
    raise_wrong_kind(object, "bytes");
    return false;
  }
  // No copy: the view points into the object's own storage.
  out = ByteView(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(object)),
                 static_cast<size_t>(PyBytes_GET_SIZE(object)));
  return true;
}

bool to_bytes(PyObject* object, Bytes& out) {
  ByteView bytes;
  if (!to_bytes_view(object, bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool to_u32_list(PyObject* object, std::vector<uint32_t>& out) { return to_list(object, "Sequence", to_u32, out); }

bool to_payload(PyObject* object, Bytes& out) {
  if (PyBytes_Check(object)) return to_bytes(object, out);
  if (PyByteArray_Check(object)) {
    const auto* data = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(object));
    // A `bytearray` is copied at once, since its storage can be resized later.
    out.assign(data, data + PyByteArray_GET_SIZE(object));
    return true;
  }
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise_wrong_kind(object, "bytes");
    return false;
  }
  // Example: `[1, 2, 300]` fails at the third element with the byte-range error, and `out` keeps
  // its old contents.
  return to_list(object, "bytes", to_byte_value, out);
}

namespace {

// A `bytes` result of a conversion step, kept by `holder`.
bool take_bytes_result(PyRef result, PyRef& holder, ByteView& out) {
  // A null result fails with its exception already set; a result that is not `bytes` gets a
  // TypeError. `holder` takes the result only on success, so `out` never views a dropped object.
  if (!result || !to_bytes_view(result.get(), out)) return false;
  holder = std::move(result);
  return true;
}

// `builtins.<name>(object)`; a tuple stays one argument.
PyRef call_builtin(PyObject* builtins, const char* name, PyObject* object) {
  PyRef callable(PyObject_GetAttrString(builtins, name));
  if (!callable) return {};
  // One-argument call: a tuple is passed whole instead of being unpacked into several arguments.
  return PyRef(PyObject_CallOneArg(callable.get(), object));
}

// The bytes of `memoryview(object)`, read as single bytes.
PyRef memoryview_bytes(PyObject* builtins, PyObject* object) {
  PyRef view = call_builtin(builtins, "memoryview", object);
  if (!view) return {};
  PyRef itemsize(PyObject_GetAttrString(view.get(), "itemsize"));
  uint64_t size = 0;
  if (!itemsize || !to_u64(itemsize.get(), size)) return {};
  // For example, a view with 4-byte items is cast to format "B" before `tobytes`; if the cast
  // raises, null is returned with that exception set.
  if (size != 1) {
    view = PyRef(PyObject_CallMethod(view.get(), "cast", "s", "B"));
    if (!view) return {};
  }
  return PyRef(PyObject_CallMethod(view.get(), "tobytes", nullptr));
}

}  // namespace

bool to_log_bytes(PyObject* object, PyRef& holder, ByteView& out) {
  if (PyBytes_Check(object)) {
    // `holder` refers to the object itself, since `out` views its buffer.
    holder = PyRef::borrow(object);
    return to_bytes_view(object, out);
  }
  if (PyUnicode_Check(object)) {
    std::string_view text;
    if (!to_text(object, text)) return false;
    out = as_bytes(text);
    holder = PyRef::borrow(object);
    return true;
  }
  PyRef builtins(PyImport_ImportModule("builtins"));
  if (!builtins) return false;
  // Anything `bytes()` accepts is taken here; for example, the int 3 gives three zero bytes.
  PyRef converted = call_builtin(builtins.get(), "bytes", object);
  if (converted) return take_bytes_result(std::move(converted), holder, out);
  PyErr_Clear();  // not bytes-convertible: the buffer it may expose is tried next
  // If the memoryview route also fails, its exception is the one left set.
  return take_bytes_result(memoryview_bytes(builtins.get(), object), holder, out);
}

}  // namespace vorl::python
