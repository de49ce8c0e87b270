/*
 * Defines the read-only Python `Packet` class. wrap_packet moves a core Packet into the object's
 * inline storage, packet_dealloc destroys it, and every method and property reads it through
 * held(). The readers turn core results into Python values and raise the core error on failure.
 * The type is built once from kSpec with instantiation disallowed, so objects come only from
 * wrap_packet.
 */
#include "python_api/packet.h"

#include <new>
#include <string>
#include <vector>

#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "wire_format/envelope_writer.h"

namespace vorl::python {
namespace {

// Object layout for Packet: the Python header, then the core Packet constructed in place by
// wrap_packet.
struct PyPacket {
  PyObject ob_base;  // the header every Python object starts with
  // Built in place after allocation and destroyed in dealloc: the object is
  // never changed in between.
  alignas(Packet) unsigned char storage[sizeof(Packet)];

  // std::launder is needed because the Packet was created by placement new into a byte array; a
  // plain cast of storage is not guaranteed to reach that object.
  const Packet& packet() const { return *std::launder(reinterpret_cast<const Packet*>(storage)); }
};

// Valid only for objects of the Packet type, or a subclass, whose storage has been built;
// to_packet checks the type before calling it.
const Packet& held(PyObject* self) { return reinterpret_cast<PyPacket*>(self)->packet(); }

// The size is cast to Py_ssize_t; text that is not valid UTF-8 makes PyUnicode return null with an
// exception set.
PyObject* new_text(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* new_bytes(ByteView bytes) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
}

// The Wide type of new_list picks the overload: unsigned values widen to u64, signed ones to i64,
// and floats to double. For example, an int8 -5 becomes the Python int -5, and a float32 becomes a
// Python float.
PyObject* to_py(uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* to_py(int64_t value) { return PyLong_FromLongLong(value); }
PyObject* to_py(double value) { return PyFloat_FromDouble(value); }
PyObject* to_py(bool value) { return PyBool_FromLong(value); }

// A list of the elements, each converted through the widest Python-facing type.
template <typename Wide, typename T>
PyObject* new_list(const std::vector<T>& values) {
  // PyList_New makes a list of null slots. A failure part way through returns null, and PyRef
  // drops the partly filled list, whose null slots list deallocation tolerates.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* item = to_py(static_cast<Wide>(values[i]));
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM steals item's reference, so nothing is decremented here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// The typed readers: the core result as a list, or the core error raised.
template <typename Wide, typename T>
PyObject* list_result(Result<std::vector<T>> (Packet::*read)() const, PyObject* self) {
  return guard_call([&]() -> PyObject* {
    auto values = (held(self).*read)();
    if (!values) return raise_telemetry_error(values.error());
    return new_list<Wide>(*values);
  });
}

// The reader is a template argument, so each table entry is a distinct function with the
// METH_NOARGS signature. For example, data_as<int64_t, int8_t, &Packet::data_as_i8> reads int8
// values and makes each one a Python int through to_py(int64_t).
template <typename Wide, typename T, Result<std::vector<T>> (Packet::*Read)() const>
PyObject* data_as(PyObject* self, PyObject*) {
  return list_result<Wide>(Read, self);
}

PyObject* data_as_u8(PyObject* self, PyObject*) {
  return guard_call([&]() -> PyObject* {
    // The u8 reader returns a Python bytes object, unlike the other integer readers, which return
    // lists.
    auto values = held(self).data_as_u8();
    if (!values) return raise_telemetry_error(values.error());
    return new_bytes(*values);
  });
}

PyObject* data_as_string(PyObject* self, PyObject*) {
  return guard_call([&]() -> PyObject* {
    auto text = held(self).data_as_string();
    if (!text) return raise_telemetry_error(text.error());
    return new_text(*text);
  });
}

PyObject* header_string(PyObject* self, PyObject*) {
  return guard_call([&] { return new_text(held(self).header_string()); });
}

PyObject* wire_size(PyObject* self, PyObject*) {
  // Returns the size the packed form would take, from packed_len, without packing.
  return guard_call([&] { return PyLong_FromUnsignedLongLong(packed_len(held(self))); });
}

PyObject* pack(PyObject* self, PyObject*) {
  return guard_call([&]() -> PyObject* {
    // Packs the whole packet into an envelope and returns its bytes; a packing failure raises the
    // core error.
    auto envelope = pack_packet(held(self));
    if (!envelope) return raise_telemetry_error(envelope.error());
    return new_bytes(envelope->span());
  });
}

PyObject* packet_str(PyObject* self) {
  return guard_call([&] { return new_text(held(self).to_string()); });
}

// The getters convert one field each; ty comes back as a plain int, not as a DataType member.
PyObject* get_ty(PyObject* self, void*) { return PyLong_FromUnsignedLong(held(self).ty()); }
PyObject* get_data_size(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(held(self).data_size()); }
PyObject* get_sender(PyObject* self, void*) { return new_text(held(self).sender().view()); }
PyObject* get_timestamp_ms(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(held(self).timestamp_ms()); }
PyObject* get_payload(PyObject* self, void*) { return new_bytes(held(self).payload()); }
PyObject* get_endpoints(PyObject* self, void*) {
  const auto& endpoints = held(self).endpoints();
  // The endpoint ids are copied into a vector<uint32_t> so that new_list can widen each one to
  // uint64_t.
  return guard_call([&] { return new_list<uint64_t>(std::vector<uint32_t>(endpoints.begin(), endpoints.end())); });
}

// Destroys the in-place Packet before freeing the memory. The type's reference is dropped last,
// because each instance of a heap type made by PyType_FromSpec holds one.
void packet_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  held(self).~Packet();
  type->tp_free(self);
  Py_DECREF(type);
}

// The part before `--` is the text signature that Python's inspect reads; the rest becomes the
// docstring.
#define VORL_READER_DOC(name, what) #name "($self)\n--\n\nDecode the payload as a list of " what "."

// Ends with the null entry that the type machinery uses to find the end of the table.
PyMethodDef kMethods[] = {
    {"data_as_u8", data_as_u8, METH_NOARGS, VORL_READER_DOC(data_as_u8, "u8 values for unsigned byte arrays")},
    {"data_as_u16", data_as<uint64_t, uint16_t, &Packet::data_as_u16>, METH_NOARGS,
     VORL_READER_DOC(data_as_u16, "u16 values for unsigned 16-bit arrays")},
    {"data_as_u32", data_as<uint64_t, uint32_t, &Packet::data_as_u32>, METH_NOARGS,
     VORL_READER_DOC(data_as_u32, "u32 values for unsigned 32-bit arrays")},
    {"data_as_u64", data_as<uint64_t, uint64_t, &Packet::data_as_u64>, METH_NOARGS,
     VORL_READER_DOC(data_as_u64, "u64 values for unsigned 64-bit arrays")},
    {"data_as_i8", data_as<int64_t, int8_t, &Packet::data_as_i8>, METH_NOARGS,
     VORL_READER_DOC(data_as_i8, "i8 values for signed 8-bit arrays")},
    {"data_as_i16", data_as<int64_t, int16_t, &Packet::data_as_i16>, METH_NOARGS,
     VORL_READER_DOC(data_as_i16, "i16 values for signed 16-bit arrays")},
    {"data_as_i32", data_as<int64_t, int32_t, &Packet::data_as_i32>, METH_NOARGS,
     VORL_READER_DOC(data_as_i32, "i32 values for signed 32-bit arrays")},
    {"data_as_i64", data_as<int64_t, int64_t, &Packet::data_as_i64>, METH_NOARGS,
     VORL_READER_DOC(data_as_i64, "i64 values for signed 64-bit arrays")},
    {"data_as_f32", data_as<double, float, &Packet::data_as_f32>, METH_NOARGS,
     VORL_READER_DOC(data_as_f32, "floats for float32 arrays")},
    {"data_as_f64", data_as<double, double, &Packet::data_as_f64>, METH_NOARGS,
     VORL_READER_DOC(data_as_f64, "floats for float64 arrays")},
    {"data_as_bool", data_as<bool, bool, &Packet::data_as_bool>, METH_NOARGS,
     VORL_READER_DOC(data_as_bool, "bools for boolean arrays")},
    {"data_as_string", data_as_string, METH_NOARGS,
     "data_as_string($self)\n--\n\nDecode payload as a UTF-8 string for `DataType::String`."},
    {"header_string", header_string, METH_NOARGS,
     "header_string($self)\n--\n\nHuman-readable header string (no payload)."},
    {"wire_size", wire_size, METH_NOARGS, "wire_size($self)\n--\n\nWire size in bytes when packed."},
    {"pack", pack, METH_NOARGS, "pack($self)\n--\n\nPack to wire format bytes."},
    {nullptr, nullptr, 0, nullptr},
};

#undef VORL_READER_DOC

PyGetSetDef kProperties[] = {
    {"ty", get_ty, nullptr, "DataType as an integer (see `DataType` IntEnum).", nullptr},
    {"data_size", get_data_size, nullptr, "Declared data size for the packet payload, in bytes.", nullptr},
    {"sender", get_sender, nullptr, "Sender identifier as a UTF-8 string.", nullptr},
    {"endpoints", get_endpoints, nullptr, "Endpoints as integer IDs (see `DataEndpoint` IntEnum).", nullptr},
    {"timestamp_ms", get_timestamp_ms, nullptr, "Packet timestamp in milliseconds (source-defined semantics).",
     nullptr},
    {"payload", get_payload, nullptr, "Raw payload bytes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char kDoc[] =
    "Python-visible wrapper around `Packet`.\n"
    "\n"
    "Constructed indirectly via:\n"
    "- `unpack_packet_py`\n"
    "- `make_packet`\n"
    "- callbacks (router handlers)";

// With Py_TPFLAGS_DISALLOW_INSTANTIATION set in kSpec there is no tp_new, so Python code cannot
// call Packet() directly.
PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(packet_dealloc)},
    {Py_tp_str, reinterpret_cast<void*>(packet_str)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kProperties},
    {0, nullptr},
};

// The base size covers the header plus the inline Packet storage; the item size is 0 because
// objects have a fixed size.
PyType_Spec kSpec = {
    "builtins.Packet", sizeof(PyPacket), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots,
};

}  // namespace

PyTypeObject* packet_type() {
  // Kept for the life of the process, so every module object of it shares one class.
  static PyTypeObject* type = nullptr;
  // On failure the static stays null, so the next call tries again, and the exception from
  // PyType_FromSpec is left set for the caller.
  if (type == nullptr) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
  return type;
}

PyRef wrap_packet(Packet packet) {
  PyTypeObject* type = packet_type();
  if (type == nullptr) return {};
  PyRef object(type->tp_alloc(type, 0));
  if (!object) return {};
  // The Packet is moved into storage only after allocation succeeds; on an earlier return,
  // `packet` is simply destroyed as this function's argument.
  new (reinterpret_cast<PyPacket*>(object.get())->storage) Packet(std::move(packet));
  return object;
}

bool to_packet(PyObject* object, const Packet*& out) {
  PyTypeObject* type = packet_type();
  if (type == nullptr) return false;
  // PyObject_TypeCheck also accepts instances of subclasses.
  if (!PyObject_TypeCheck(object, type)) {
    raise_wrong_kind(object, "Packet");
    return false;
  }
  // The pointer borrows from `object`, so the caller must keep the object alive while using it.
  out = &held(object);
  return true;
}

}  // namespace vorl::python
