/*
 * Python bindings for route configuration, shared by any node class. Each method parses its
 * arguments through face_call<Face> with a name list and a count, converts each argument (route
 * source, u32 ids, bool, i32 mode), and only then runs the core operation through Face::run; for
 * RelayFace that call goes through call_locked on the wrapper lock. none_or_raise turns a core
 * error into a Python exception and returns None on success. Three private helpers handle the
 * argument shapes that several methods share.
 */
#pragma once

#include <cstdint>

#include "node/route_tables.h"
#include "python_api/conversions.h"
#include "python_api/face_call.h"
#include "queue/node_item.h"

namespace vorl::python {

// A route's source: None stands for the node's own traffic, an int (u32)
// for a side id. A negative int is refused like any other out of range.
bool to_route_source(PyObject* object, ItemSource& out);
// The route selection mode a signed number names; ValueError "invalid
// route selection mode" for any but 0, 1 and 2.
bool route_mode_from_number(int32_t number, RouteSelectionMode& out);

// The twelve methods that shape where a node's traffic goes. Router and
// Relay offer them with the same names, arguments, checks and results; a
// class's table is `RouteMethods<Face>::kTable`, its face (face_call.h)
// bringing the skeleton of the class and its core node, whose operations of
// the same names take the source as an `ItemSource`.
template <typename Face>
struct RouteMethods {
  // All three arguments are converted before Face::run, so a bad argument raises without touching
  // the node or its lock.
  static PyObject* set_route(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"src_side_id", "dst_side_id", "enabled"};
    return face_call<Face>(self, args, kwargs, "set_route", kNames, 3, [&](PyObject** argv) -> PyObject* {
      ItemSource source;
      uint32_t destination = 0;
      bool enabled = false;
      // The conversions run left to right and stop at the first failure, so only the first bad
      // argument is reported.
      if (!convert_argument(argv[0], kNames[0], to_route_source, source) ||
          !convert_argument(argv[1], kNames[1], to_u32, destination) ||
          !convert_argument(argv[2], kNames[2], to_bool, enabled)) {
        return nullptr;
      }
      // `node` is auto so that one body serves whichever core node type Face::run hands over, such
      // as Relay for RelayFace.
      return Face::run(self, [&](auto& node) { return none_or_raise(node.set_route(source, destination, enabled)); });
    });
  }

  static PyObject* clear_route(PyObject* self, PyObject* args, PyObject* kwargs) {
    // clear_route has the same (src_side_id, dst_side_id) shape as the weight and priority clears,
    // so pair_call does its parsing.
    return pair_call(self, args, kwargs, "clear_route", [](auto& node, ItemSource source, uint32_t destination) {
      return node.clear_route(source, destination);
    });
  }

  static PyObject* set_typed_route(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"src_side_id", "ty", "dst_side_id", "enabled"};
    return face_call<Face>(self, args, kwargs, "set_typed_route", kNames, 4, [&](PyObject** argv) -> PyObject* {
      ItemSource source;
      uint32_t ty = 0;
      uint32_t destination = 0;
      bool enabled = false;
      if (!convert_argument(argv[0], kNames[0], to_route_source, source) ||
          !convert_argument(argv[1], kNames[1], to_u32, ty) ||
          !convert_argument(argv[2], kNames[2], to_u32, destination) ||
          !convert_argument(argv[3], kNames[3], to_bool, enabled)) {
        return nullptr;
      }
      return Face::run(self, [&](auto& node) -> PyObject* {
        // A type the registry does not hold is refused before the node is asked.
        if (!require_registered_type(ty)) return nullptr;
        return none_or_raise(node.set_typed_route(source, ty, destination, enabled));
      });
    });
  }

  static PyObject* clear_typed_route(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"src_side_id", "ty", "dst_side_id"};
    return face_call<Face>(self, args, kwargs, "clear_typed_route", kNames, 3, [&](PyObject** argv) -> PyObject* {
      ItemSource source;
      uint32_t ty = 0;
      uint32_t destination = 0;
      if (!convert_argument(argv[0], kNames[0], to_route_source, source) ||
          !convert_argument(argv[1], kNames[1], to_u32, ty) ||
          !convert_argument(argv[2], kNames[2], to_u32, destination)) {
        return nullptr;
      }
      return Face::run(self, [&](auto& node) -> PyObject* {
        // This is the same registry check as in set_typed_route, so an unknown ty raises before
        // the node is asked to clear anything.
        if (!require_registered_type(ty)) return nullptr;
        return none_or_raise(node.clear_typed_route(source, ty, destination));
      });
    });
  }

  static PyObject* set_route_weight(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The third name, weight, is passed in so that errors and keywords use it. For example,
    // set_route_weight(None, 2, 5) gives weight 5 to the route from local traffic to side 2.
    return valued_pair_call(self, args, kwargs, "set_route_weight", "weight",
                            [](auto& node, ItemSource source, uint32_t destination, uint32_t weight) {
                              return node.set_route_weight(source, destination, weight);
                            });
  }

  static PyObject* clear_route_weight(PyObject* self, PyObject* args, PyObject* kwargs) {
    return pair_call(self, args, kwargs, "clear_route_weight", [](auto& node, ItemSource source, uint32_t destination) {
      return node.clear_route_weight(source, destination);
    });
  }

  static PyObject* set_route_priority(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Same shape as set_route_weight, with the value named priority.
    return valued_pair_call(self, args, kwargs, "set_route_priority", "priority",
                            [](auto& node, ItemSource source, uint32_t destination, uint32_t priority) {
                              return node.set_route_priority(source, destination, priority);
                            });
  }

  static PyObject* clear_route_priority(PyObject* self, PyObject* args, PyObject* kwargs) {
    return pair_call(self, args, kwargs, "clear_route_priority",
                     [](auto& node, ItemSource source, uint32_t destination) {
                       return node.clear_route_priority(source, destination);
                     });
  }

  static PyObject* set_source_route_mode(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"src_side_id", "mode"};
    return face_call<Face>(self, args, kwargs, "set_source_route_mode", kNames, 2, [&](PyObject** argv) -> PyObject* {
      ItemSource source;
      // The mode arrives as a signed i32, so a value such as -1 or 3 converts and is then refused
      // by route_mode_from_number with its own ValueError.
      int32_t number = 0;
      RouteSelectionMode mode{};
      if (!convert_argument(argv[0], kNames[0], to_route_source, source) ||
          !convert_argument(argv[1], kNames[1], to_i32, number) || !route_mode_from_number(number, mode)) {
        return nullptr;
      }
      return Face::run(self, [&](auto& node) { return none_or_raise(node.set_source_route_mode(source, mode)); });
    });
  }

  static PyObject* clear_source_route_mode(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"src_side_id"};
    return face_call<Face>(self, args, kwargs, "clear_source_route_mode", kNames, 1, [&](PyObject** argv) -> PyObject* {
      ItemSource source;
      if (!convert_argument(argv[0], kNames[0], to_route_source, source)) return nullptr;
      // Clearing takes only the source; None clears the mode for the node's own traffic.
      return Face::run(self, [&](auto& node) { return none_or_raise(node.clear_source_route_mode(source)); });
    });
  }

  static PyObject* set_side_egress_enabled(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The side is converted with to_u32 rather than to_route_source, so None does not mean local
    // traffic here and is handled by to_u32 like any other object.
    return side_flag_call(self, args, kwargs, "set_side_egress_enabled", [](auto& node, uint32_t side, bool enabled) {
      return node.set_side_egress_enabled(side, enabled);
    });
  }

  static PyObject* set_side_ingress_enabled(PyObject* self, PyObject* args, PyObject* kwargs) {
    return side_flag_call(self, args, kwargs, "set_side_ingress_enabled", [](auto& node, uint32_t side, bool enabled) {
      return node.set_side_ingress_enabled(side, enabled);
    });
  }

  // static inline gives one table per Face across translation units. Like the other family tables
  // it has no empty end entry, since join_method_tables adds one.
  static inline PyMethodDef kTable[] = {
      {"set_side_ingress_enabled", with_keywords(set_side_ingress_enabled), METH_VARARGS | METH_KEYWORDS,
       "set_side_ingress_enabled($self, side_id, enabled)\n--\n\n"},
      {"set_side_egress_enabled", with_keywords(set_side_egress_enabled), METH_VARARGS | METH_KEYWORDS,
       "set_side_egress_enabled($self, side_id, enabled)\n--\n\n"},
      {"set_route", with_keywords(set_route), METH_VARARGS | METH_KEYWORDS,
       "set_route($self, src_side_id, dst_side_id, enabled)\n--\n\n"},
      {"clear_route", with_keywords(clear_route), METH_VARARGS | METH_KEYWORDS,
       "clear_route($self, src_side_id, dst_side_id)\n--\n\n"},
      {"set_typed_route", with_keywords(set_typed_route), METH_VARARGS | METH_KEYWORDS,
       "set_typed_route($self, src_side_id, ty, dst_side_id, enabled)\n--\n\n"},
      {"clear_typed_route", with_keywords(clear_typed_route), METH_VARARGS | METH_KEYWORDS,
       "clear_typed_route($self, src_side_id, ty, dst_side_id)\n--\n\n"},
      {"set_source_route_mode", with_keywords(set_source_route_mode), METH_VARARGS | METH_KEYWORDS,
       "set_source_route_mode($self, src_side_id, mode)\n--\n\n"},
      {"clear_source_route_mode", with_keywords(clear_source_route_mode), METH_VARARGS | METH_KEYWORDS,
       "clear_source_route_mode($self, src_side_id)\n--\n\n"},
      {"set_route_weight", with_keywords(set_route_weight), METH_VARARGS | METH_KEYWORDS,
       "set_route_weight($self, src_side_id, dst_side_id, weight)\n--\n\n"},
      {"clear_route_weight", with_keywords(clear_route_weight), METH_VARARGS | METH_KEYWORDS,
       "clear_route_weight($self, src_side_id, dst_side_id)\n--\n\n"},
      {"set_route_priority", with_keywords(set_route_priority), METH_VARARGS | METH_KEYWORDS,
       "set_route_priority($self, src_side_id, dst_side_id, priority)\n--\n\n"},
      {"clear_route_priority", with_keywords(clear_route_priority), METH_VARARGS | METH_KEYWORDS,
       "clear_route_priority($self, src_side_id, dst_side_id)\n--\n\n"},
  };

 private:
  // (src_side_id, dst_side_id): `change(node, source, destination)`.
  template <typename Change>
  static PyObject* pair_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Change change) {
    // These names are fixed for every pair method; only the function name passed in differs, and
    // it is what the errors show.
    static constexpr const char* kNames[] = {"src_side_id", "dst_side_id"};
    return face_call<Face>(self, args, kwargs, function, kNames, 2, [&](PyObject** argv) -> PyObject* {
      ItemSource source;
      uint32_t destination = 0;
      if (!convert_argument(argv[0], kNames[0], to_route_source, source) ||
          !convert_argument(argv[1], kNames[1], to_u32, destination)) {
        return nullptr;
      }
      // `change` is captured by reference from pair_call's frame, which outlives the face_call it
      // runs in.
      return Face::run(self, [&](auto& node) { return none_or_raise(change(node, source, destination)); });
    });
  }

  // (src_side_id, dst_side_id, <value>): `change(node, source, destination, value)`.
  template <typename Change>
  static PyObject* valued_pair_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                                    const char* value_name, Change change) {
    // Not static, because the third name comes from the caller and so the array is built on each
    // call.
    const char* const names[] = {"src_side_id", "dst_side_id", value_name};
    return face_call<Face>(self, args, kwargs, function, names, 3, [&](PyObject** argv) -> PyObject* {
      ItemSource source;
      uint32_t destination = 0;
      uint32_t value = 0;
      if (!convert_argument(argv[0], names[0], to_route_source, source) ||
          !convert_argument(argv[1], names[1], to_u32, destination) ||
          !convert_argument(argv[2], names[2], to_u32, value)) {
        return nullptr;
      }
      // change receives the converted values. For example, set_route_priority(1, 4, 10) passes
      // from_side(1), 4 and 10.
      return Face::run(self, [&](auto& node) { return none_or_raise(change(node, source, destination, value)); });
    });
  }

  // (side_id, enabled): `change(node, side, enabled)`.
  template <typename Change>
  static PyObject* side_flag_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                                  Change change) {
    // Both side flag methods use these two names.
    static constexpr const char* kNames[] = {"side_id", "enabled"};
    return face_call<Face>(self, args, kwargs, function, kNames, 2, [&](PyObject** argv) -> PyObject* {
      uint32_t side = 0;
      bool enabled = false;
      if (!convert_argument(argv[0], kNames[0], to_u32, side) ||
          !convert_argument(argv[1], kNames[1], to_bool, enabled)) {
        return nullptr;
      }
      return Face::run(self, [&](auto& node) { return none_or_raise(change(node, side, enabled)); });
    });
  }
};

}  // namespace vorl::python
