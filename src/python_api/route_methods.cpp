// The route methods' conversions.
#include "python_api/route_methods.h"

#include "python_api/router_object.h"

namespace vorl::python {

bool to_route_source(PyObject* object, ItemSource& out) {
  // None maps to the node's own traffic. Any other object must convert as a u32, and a failed
  // conversion is left raised by to_u32.
  if (object == Py_None) {
    out = ItemSource::local();
    return true;
  }
  uint32_t side = 0;
  if (!to_u32(object, side)) return false;
  out = ItemSource::from_side(side);
  return true;
}

// The numbers follow the order Fanout, Weighted, Failover; a new mode needs its own case here.
bool route_mode_from_number(int32_t number, RouteSelectionMode& out) {
  switch (number) {
    case 0: out = RouteSelectionMode::Fanout; return true;
    case 1: out = RouteSelectionMode::Weighted; return true;
    case 2: out = RouteSelectionMode::Failover; return true;
    default: PyErr_SetString(PyExc_ValueError, "invalid route selection mode"); return false;
  }
}

}  // namespace vorl::python
