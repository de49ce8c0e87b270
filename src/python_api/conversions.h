#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "python_api/py_ref.h"

namespace vorl::python {

// Conversions of Python arguments to core values. Each returns false with a
// Python exception set when the object is not acceptable: TypeError for a
// wrong type, OverflowError for an integer outside the target's range (with
// the interpreter's own texts where it has them), or whatever a user's
// `__index__` or `__float__` raised.

// Integers: `int` or any object with `__index__`.
bool to_u8(PyObject* object, uint8_t& out);
bool to_u16(PyObject* object, uint16_t& out);
bool to_u32(PyObject* object, uint32_t& out);
bool to_u64(PyObject* object, uint64_t& out);
bool to_i32(PyObject* object, int32_t& out);
// Anything Python turns into a float.
bool to_f64(PyObject* object, double& out);
// Exactly `True` or `False`, or a NumPy boolean scalar; never an int.
bool to_bool(PyObject* object, bool& out);
// A `str` as UTF-8; the view lives as long as the object.
bool to_text(PyObject* object, std::string_view& out);
// A `bytes` object (or subclass) only, copied.
bool to_bytes(PyObject* object, Bytes& out);
// The same, viewed: the view lives as long as the object.
bool to_bytes_view(PyObject* object, ByteView& out);
// A sequence (never a `str`) of integers.
bool to_u32_list(PyObject* object, std::vector<uint32_t>& out);
// `bytes`, `bytearray`, or a sequence (never a `str`) of ints from 0 to 255.
bool to_payload(PyObject* object, Bytes& out);

// The bytes `Router.log` takes from any object: a `bytes` object's own, a
// `str`'s UTF-8, else what `bytes(object)` gives, else (that call's error
// dropped) the bytes of `memoryview(object)`, cast to single bytes when its
// items are wider. `out` views storage that `holder` keeps alive.
bool to_log_bytes(PyObject* object, PyRef& holder, ByteView& out);

// Sets the TypeError of an object that is not of the kind a parameter takes:
// "'<type>' object cannot be converted to '<kind>'".
void raise_wrong_kind(PyObject* object, const char* kind);

}  // namespace vorl::python
