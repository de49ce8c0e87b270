// The Router's network variables: a data type's latest value, shared with
// the other routers, read, published and watched from Python.
#include <optional>
#include <utility>

#include "config/schema_registry.h"
#include "netvar/network_variables.h"
#include "python_api/arguments.h"
#include "python_api/callbacks.h"
#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "python_api/face_call.h"
#include "python_api/packet.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

// ValueError "bad data type" for a type the registry does not hold; checked
// under the wrapper lock, so that a poisoned router says so first.
bool registered_type(uint32_t ty) {
  // The registry is global, so the check needs no router state. It only runs inside
  // RouterFace::run.
  if (schema_registry().data_type_exists(ty)) return true;
  PyErr_SetString(PyExc_ValueError, "bad data type");
  return false;
}

// A new `Packet` for a value read, or None; made once the router's lock is gone.
PyObject* packet_or_none(std::optional<Packet> value) {
  // Py_RETURN_NONE returns a new reference to None when the read found no value.
  if (!value) Py_RETURN_NONE;
  // The packet is moved into the new Python object, and release hands its reference to the caller.
  return wrap_packet(std::move(*value)).release();
}

// (ty, ...): `read(router)` gives the value under the wrapper lock, after
// the registry check; the Packet object is made after the lock is released.
template <typename Read>
PyObject* read_variable(PyObject* self, uint32_t ty, Read&& read) {
  // The result is carried out of the locked section here, because the Python object is built only
  // after the lock is released.
  std::optional<Packet> value;
  // PyRef takes the None that marks success, so it is released. A null from run means the registry
  // check or the read failed, with the error set.
  PyRef done(RouterFace::run(self, [&](Router& router) -> PyObject* {
    if (!registered_type(ty)) return nullptr;
    auto got = read(router);
    // A core error becomes a Python exception, and nullptr propagates it through run.
    if (!got) return raise_telemetry_error(got.error());
    value = std::move(*got);
    // None only marks success; the real result is already in `value`.
    Py_RETURN_NONE;
  }));
  if (!done) return nullptr;
  return packet_or_none(std::move(value));
}

PyObject* enable_network_variable(PyObject* self, PyObject* args, PyObject* kwargs) {
  // All three arguments are required: the type, and the two permission flags.
  static constexpr const char* kNames[] = {"ty", "can_read", "can_write"};
  return face_call<RouterFace>(self, args, kwargs, "enable_network_variable", kNames, 3,
                               [&](PyObject** argv) -> PyObject* {
                                 uint32_t ty = 0;
                                 bool can_read = false;
                                 bool can_write = false;
                                 // The `||` chain stops at the first argument that fails, so only
                                 // that argument's error is left pending.
                                 if (!convert_argument(argv[0], kNames[0], to_u32, ty) ||
                                     !convert_argument(argv[1], kNames[1], to_bool, can_read) ||
                                     !convert_argument(argv[2], kNames[2], to_bool, can_write)) {
                                   return nullptr;
                                 }
                                 return RouterFace::run(self, [&](Router& router) -> PyObject* {
                                   if (!registered_type(ty)) return nullptr;
                                   return none_or_raise(router.enable_network_variable(ty, can_read, can_write));
                                 });
                               });
}

PyObject* set_network_variable(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"pkt"};
  return face_call<RouterFace>(self, args, kwargs, "set_network_variable", kNames, 1,
                               [&](PyObject** argv) -> PyObject* {
                                 const Packet* packet = nullptr;
                                 if (!convert_argument(argv[0], kNames[0], to_packet, packet)) return nullptr;
                                 // The router keeps its own copy; the caller's object stays as it is.
                                 const Packet value = *packet;
                                 return RouterFace::run(self, [&](Router& router) {
                                   return none_or_raise(router.set_network_variable(value));
                                 });
                               });
}

PyObject* get_network_variable(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"ty", "stale_after_ms"};
  return face_call<RouterFace>(self, args, kwargs, "get_network_variable", kNames, 2,
                               [&](PyObject** argv) -> PyObject* {
                                 uint32_t ty = 0;
                                 // Left empty, the optional means no staleness bound. Passing
                                 // stale_after_ms=None gives an empty bound, and 500 gives a bound
                                 // of 500.
                                 std::optional<uint64_t> stale_after_ms;
                                 if (!convert_argument(argv[0], kNames[0], to_u32, ty)) return nullptr;
                                 // Only a non-None value is converted, so a None never raises a
                                 // type error for `stale_after_ms`.
                                 if (argv[1] != Py_None) {
                                   uint64_t bound = 0;
                                   if (!convert_argument(argv[1], kNames[1], to_u64, bound)) return nullptr;
                                   stale_after_ms = bound;
                                 }
                                 // read_variable first checks that the type is registered, then
                                 // calls the core under the lock, and builds any Packet only after
                                 // the lock is released.
                                 return read_variable(self, ty, [&](Router& router) {
                                   return router.get_network_variable(ty, stale_after_ms);
                                 });
                               });
}

PyObject* cached_network_variable(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"ty"};
  return face_call<RouterFace>(self, args, kwargs, "cached_network_variable", kNames, 1,
                               [&](PyObject** argv) -> PyObject* {
                                 uint32_t ty = 0;
                                 if (!convert_argument(argv[0], kNames[0], to_u32, ty)) return nullptr;
                                 // The reserved-type test runs before the permission test. A
                                 // reserved type therefore always reports invalid_type, even if it
                                 // would be readable.
                                 return read_variable(self, ty, [&](Router& router) -> Result<std::optional<Packet>> {
                                   if (is_reserved_network_variable_type(ty)) return TelemetryError::invalid_type();
                                   if (!router.network_variable_readable(ty)) {
                                     return TelemetryError::permission_denied();
                                   }
                                   // The cache is read only once both checks pass; an empty
                                   // optional comes back to Python as None.
                                   return router.cached_network_variable(ty);
                                 });
                               });
}

PyObject* on_network_variable_update(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"ty", "callback"};
  // This uses the exclusive form of the call, as the side methods do, because it changes the
  // router's list of kept callables.
  return face_call_exclusive<RouterFace>(
      self, args, kwargs, "on_network_variable_update", kNames, 2, [&](PyObject** argv) -> PyObject* {
        uint32_t ty = 0;
        if (!convert_argument(argv[0], kNames[0], to_u32, ty)) return nullptr;
        PyObject* callback = argv[1];
        return RouterFace::run(self, [&](Router& router) -> PyObject* {
          if (!registered_type(ty)) return nullptr;
          // The core's registration comes first. If it fails, nothing is added to the router
          // object's callable list.
          auto added = router.on_network_variable_update(ty, network_variable_update_handler(callback));
          if (!added) return raise_telemetry_error(added.error());
          // The router object keeps a reference to the callable in its own list, so the callable
          // outlives the Python caller's reference.
          PyRouter::of(self).network_variable_callables.push_back(PyRef::borrow(callback));
          Py_RETURN_NONE;
        });
      });
}

PyMethodDef kMethods[] = {
    {"enable_network_variable", with_keywords(enable_network_variable), METH_VARARGS | METH_KEYWORDS,
     "enable_network_variable($self, ty, can_read, can_write)\n--\n\n"},
    {"set_network_variable", with_keywords(set_network_variable), METH_VARARGS | METH_KEYWORDS,
     "set_network_variable($self, pkt)\n--\n\n"},
    {"get_network_variable", with_keywords(get_network_variable), METH_VARARGS | METH_KEYWORDS,
     "get_network_variable($self, ty, stale_after_ms)\n--\n\n"},
    {"cached_network_variable", with_keywords(cached_network_variable), METH_VARARGS | METH_KEYWORDS,
     "cached_network_variable($self, ty)\n--\n\n"},
    {"on_network_variable_update", with_keywords(on_network_variable_update), METH_VARARGS | METH_KEYWORDS,
     "on_network_variable_update($self, ty, callback)\n--\n\n"},
};

}  // namespace

// Returns a span over the static table, which has no sentinel entry.
std::span<const PyMethodDef> router_variable_methods() { return kMethods; }

}  // namespace vorl::python
