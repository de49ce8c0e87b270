#pragma once

#include "packet/packet.h"
#include "python_api/py_ref.h"

namespace vorl::python {

// The `Packet` class: the type object, made on first use and kept for the
// life of the process. Null with an exception set when it cannot be made.
PyTypeObject* packet_type();

// A new `Packet` object holding `packet`; null with an exception set when it
// cannot be allocated.
PyRef wrap_packet(Packet packet);

// The packet inside a `Packet` object (or subclass instance), borrowed for
// as long as the object lives; false with a TypeError for any other object.
bool to_packet(PyObject* object, const Packet*& out);

}  // namespace vorl::python
