// The Router's name and address: its sender id (which is its hostname) and
// the u32 address derived from it or asked for by the host.
#include "python_api/arguments.h"
#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "python_api/face_call.h"
#include "python_api/identity_members.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

using Identity = IdentityMembers<RouterFace>;

// Read-only property: takes the wrapper's lock through `RouterFace::run` and returns the core's
// current address as a Python int.
PyObject* current_address(PyObject* self, void*) {
  return face_call<RouterFace>(self, [&] {
    return RouterFace::run(self, [](Router& router) { return PyLong_FromUnsignedLong(router.current_address()); });
  });
}

// Both arguments are optional; they are converted and validated before the core is touched, so bad
// input never reaches the router.
PyObject* configure_address(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"address_mode", "requested_address"};
  return face_call<RouterFace>(self, args, kwargs, "configure_address", kNames, 0, [&](PyObject** argv) -> PyObject* {
    uint8_t mode = 0;
    uint32_t requested = 0;
    if (!convert_defaulted_argument(argv[0], kNames[0], to_u8, mode) ||
        !convert_defaulted_argument(argv[1], kNames[1], to_u32, requested)) {
      return nullptr;
    }
    // Address 0 stands for "none": asking for it asks for 1, in every mode.
    if (requested == 0) requested = 1;
    // Checked after the requested address is adjusted; e.g. `configure_address(1)` asks the core
    // for mode 1 with address 1.
    if (mode > 2) {
      PyErr_SetString(PyExc_ValueError, "bad address_mode");
      return nullptr;
    }
    return RouterFace::run(self, [&](Router& router) -> PyObject* {
      auto changed = router.configure_address(mode, requested);
      // A failure reported by the core becomes a Python exception instead of None.
      if (!changed) return raise_telemetry_error(changed.error());
      Py_RETURN_NONE;
    });
  });
}

PyMethodDef kMethods[] = {
    {"set_sender_id", with_keywords(Identity::set_sender_id), METH_VARARGS | METH_KEYWORDS, Identity::kSetSenderIdDoc},
    {"configure_address", with_keywords(configure_address), METH_VARARGS | METH_KEYWORDS,
     "configure_address($self, address_mode=0, requested_address=0)\n--\n\n"},
};

// Both properties have no setter, so assigning to them fails; the all-null entry terminates the
// table.
PyGetSetDef kProperties[] = {
    {"sender_id", Identity::sender_id, nullptr, nullptr, nullptr},
    {"current_address", current_address, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

std::span<const PyMethodDef> router_identity_methods() { return kMethods; }
// `router_type` passes this table to `make_node_class` as the class's properties.
PyGetSetDef* router_properties() { return kProperties; }

}  // namespace vorl::python
