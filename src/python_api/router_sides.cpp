// The Router's side methods: a side per link, its TX callback a Python callable.
#include "python_api/callbacks.h"
#include "python_api/router_object.h"
#include "python_api/side_methods.h"

namespace vorl::python {

SideTx RouterFace::packed_tx(PyObject* callable) {
  return std::make_shared<const PackedSideTx>(router_side_tx(callable));
}

SideTx RouterFace::packet_tx(PyObject* callable) {
  return std::make_shared<const PacketSideTx>(router_packet_side_tx(callable));
}

std::span<const PyMethodDef> router_side_methods() { return SideMethods<RouterFace>::kTable; }

}  // namespace vorl::python
