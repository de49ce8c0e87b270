/*
 * Provides the add- and remove-side Python methods that any node face plugs into its method table.
 * Each add method parses its arguments and wraps `tx` with the face's adaptor into a SideTx. It
 * then calls the private add_side, which registers the side with the core inside Face::run and
 * stores the Python callable in the object's `tx` list at the index of the returned side id.
 * remove_side asks the core first and clears that slot only after the core succeeds. Each add or
 * remove runs under face_call_exclusive, and the object's `tx` list is the only state these
 * methods share.
 */
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "node/side.h"
#include "python_api/arguments.h"
#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "python_api/face_call.h"
#include "side_transport/side_transport_settings.h"

namespace vorl::python {

// The four side methods, alike on Router and Relay: a side per link, its TX
// callback a Python callable that the object also keeps at the side id.
// `SideMethods<Face>::kTable` is a class's table; besides the skeleton of
// face_call.h its face gives `object(self)` (with the `tx` list and the
// `borrow` flag) and the adaptors `packed_tx(self, tx)` and `packet_tx(self, tx)`
// of its kind.
template <typename Face>
struct SideMethods {
  // The adaptor is chosen at compile time. Packed sides wrap `tx` with Face::packed_tx;
  // add_side_packet below uses Face::packet_tx.
  static PyObject* add_side_packed(PyObject* self, PyObject* args, PyObject* kwargs) {
    return add_side_of_kind<Face::packed_tx>(self, args, kwargs, "add_side_packed");
  }

  static PyObject* add_side_packet(PyObject* self, PyObject* args, PyObject* kwargs) {
    return add_side_of_kind<Face::packet_tx>(self, args, kwargs, "add_side_packet");
  }

  static PyObject* add_side_packed_profile(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"name",
                                             "tx",
                                             "reliable_enabled",
                                             "profile",
                                             "max_frame_bytes",
                                             "compact_header_target_bytes",
                                             "max_side_transport_templates"};
    // Of the seven names, the first two, `name` and `tx`, are required, and the other five are
    // taken with convert_defaulted_argument.
    return face_call_exclusive<Face>(
        self, args, kwargs, "add_side_packed_profile", kNames, 2, [&](PyObject** argv) -> PyObject* {
          SideArguments side;
          side.tx = argv[1];
          // "ipv6_like" is the profile used when the caller gives none, matching the default shown
          // in the docstring.
          std::string_view profile_name = "ipv6_like";
          // Profile sides carry Kind::Profile plus the transport limits parsed below, whereas
          // add_side_of_kind passes default-constructed options.
          AddSideOptions options{.kind = AddSideOptions::Kind::Profile};
          // The `&&` chain stops at the first failed conversion, so exactly one error is pending
          // when `converted` is false.
          const bool converted =
              convert_argument(argv[0], kNames[0], to_text, side.name) &&
              convert_defaulted_argument(argv[2], kNames[2], to_bool, side.reliable_enabled) &&
              convert_defaulted_argument(argv[3], kNames[3], to_text, profile_name) &&
              convert_defaulted_argument(argv[4], kNames[4], to_u64, options.max_frame_bytes) &&
              convert_defaulted_argument(argv[5], kNames[5], to_u64, options.compact_header_target_bytes) &&
              convert_defaulted_argument(argv[6], kNames[6], to_u64, options.max_side_transport_templates);
          if (!converted) return nullptr;
          // An unknown profile name raises ValueError listing the four accepted names, before the
          // node is touched.
          const auto profile = parse_side_transport_profile(profile_name);
          if (!profile) {
            PyErr_SetString(PyExc_ValueError, "profile must be canonical, template, ipv6_like, or ipv4_like");
            return nullptr;
          }
          options.profile = *profile;
          // Profile sides always use the packed adaptor; there is no Packet variant of a profile
          // side.
          return add_side(self, side, Face::packed_tx(self, side.tx), options);
        });
  }

  static PyObject* remove_side(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"side_id"};
    return face_call_exclusive<Face>(self, args, kwargs, "remove_side", kNames, 1, [&](PyObject** argv) -> PyObject* {
      uint32_t side = 0;
      if (!convert_argument(argv[0], kNames[0], to_u32, side)) return nullptr;
      // The `auto&` parameter lets the same lambda run on whichever node type the face holds.
      return Face::run(self, [&](auto& node) -> PyObject* {
        // When the core refuses the removal, the stored callable is kept and the core's error is
        // raised.
        if (auto removed = node.remove_side(side); !removed) return raise_telemetry_error(removed.error());
        auto& object = Face::object(self);
        // The slot is cleared, not erased, so every other side id still indexes its own callable.
        // The bounds check covers ids that never had a stored callable.
        if (side < object.tx.size()) object.tx[side] = PyRef();
        Py_RETURN_NONE;
      });
    });
  }

  // As an inline static member there is one table per Face, shared by all translation units.
  static inline PyMethodDef kTable[] = {
      {"add_side_packed", with_keywords(add_side_packed), METH_VARARGS | METH_KEYWORDS,
       "add_side_packed($self, name, tx, reliable_enabled=False)\n--\n\n"},
      {"add_side_packed_profile", with_keywords(add_side_packed_profile), METH_VARARGS | METH_KEYWORDS,
       "add_side_packed_profile($self, name, tx, reliable_enabled=False, profile=\"ipv6_like\", max_frame_bytes=0, "
       "compact_header_target_bytes=0, max_side_transport_templates=64)\n--\n\n"},
      {"add_side_packet", with_keywords(add_side_packet), METH_VARARGS | METH_KEYWORDS,
       "add_side_packet($self, name, tx, reliable_enabled=False)\n--\n\n"},
      {"remove_side", with_keywords(remove_side), METH_VARARGS | METH_KEYWORDS, "remove_side($self, side_id)\n--\n\n"},
  };

 private:
  // The arguments common to both add paths; `tx` is the raw callable, stored by add_side after the
  // core accepts the side.
  struct SideArguments {
    std::string_view name;
    PyObject* tx = nullptr;
    bool reliable_enabled = false;
  };

  // Adds the side through the core (under the object's exclusive borrow,
  // taken by the caller) and keeps `tx` at the side id; the result is the id.
  static PyObject* add_side(PyObject* self, const SideArguments& side, SideTx tx, const AddSideOptions& options) {
    return Face::run(self, [&](auto& node) -> PyObject* {
      // The id comes from the core, and the same id indexes the `tx` list.
      const uint64_t id = node.add_side(side.name, std::move(tx), side.reliable_enabled, options);
      auto& callables = Face::object(self).tx;
      // The list grows with empty slots as needed. For example, with size 2 and id 4 it is resized
      // to 5, slots 2 and 3 stay empty and slot 4 gets the callable.
      if (callables.size() <= id) callables.resize(id + 1);
      callables[id] = PyRef::borrow(side.tx);
      return PyLong_FromUnsignedLongLong(id);
    });
  }

  // add_side_packed and add_side_packet share this parameter list, and both require the first two
  // names.
  static constexpr const char* kSideParameters[] = {"name", "tx", "reliable_enabled"};

  // Adaptor is the face's function that turns the Python callable into the SideTx the core calls.
  template <SideTx (*Adaptor)(PyObject*, PyObject*)>
  static PyObject* add_side_of_kind(PyObject* self, PyObject* args, PyObject* kwargs, const char* function) {
    return face_call_exclusive<Face>(
        self, args, kwargs, function, kSideParameters, 2, [&](PyObject** argv) -> PyObject* {
          SideArguments side;
          side.tx = argv[1];
          if (!convert_argument(argv[0], "name", to_text, side.name) ||
              !convert_defaulted_argument(argv[2], "reliable_enabled", to_bool, side.reliable_enabled)) {
            return nullptr;
          }
          return add_side(self, side, Adaptor(self, side.tx), {});
        });
  }
};

}  // namespace vorl::python
