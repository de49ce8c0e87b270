// The Router's side TX adaptors: a side per link, its TX callback a Python callable.
#include <memory>

#include "node/side.h"
#include "python_api/callbacks.h"
#include "python_api/router_object.h"

namespace vorl::python {

SideTx RouterFace::packed_tx(PyObject*, PyObject* callable) {
  return std::make_shared<const PackedSideTx>(router_side_tx(callable));
}

SideTx RouterFace::packet_tx(PyObject*, PyObject* callable) {
  return std::make_shared<const PacketSideTx>(router_packet_side_tx(callable));
}

}  // namespace vorl::python
