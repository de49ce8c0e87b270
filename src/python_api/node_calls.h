#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "packet/packet.h"
#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "python_api/face_call.h"
#include "python_api/packet.h"

namespace vorl::python {

// Method bodies that Router and Relay share for the argument shapes they
// have in common; `Face` brings the class's skeleton and core node
// (face_call.h), `work` the one core operation.
template <typename Face>
struct NodeCalls {
  // No arguments: `work(node)` gives the method's result.
  template <typename Work>
  static PyObject* plain(PyObject* self, Work work) {
    return face_call<Face>(self, [&] { return Face::run(self, work); });
  }

  // (timeout_ms): `work(node, timeout_ms)`.
  template <typename Work>
  static PyObject* timeout(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Work work) {
    static constexpr const char* kNames[] = {"timeout_ms"};
    return face_call<Face>(self, args, kwargs, function, kNames, 1, [&](PyObject** argv) -> PyObject* {
      uint32_t timeout_ms = 0;
      if (!convert_argument(argv[0], kNames[0], to_u32, timeout_ms)) return nullptr;
      return Face::run(self, [&](auto& node) { return none_or_raise(work(node, timeout_ms)); });
    });
  }

  // (side_id, data): `data` must be a `bytes` object; it is converted in the
  // body, so its TypeError names no argument.
  template <typename Work>
  static PyObject* side_bytes(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Work work) {
    static constexpr const char* kNames[] = {"side_id", "data"};
    return face_call<Face>(self, args, kwargs, function, kNames, 2, [&](PyObject** argv) -> PyObject* {
      uint32_t side = 0;
      ByteView bytes;
      if (!convert_argument(argv[0], kNames[0], to_u32, side) || !to_bytes_view(argv[1], bytes)) return nullptr;
      return Face::run(self, [&](auto& node) { return none_or_raise(work(node, side, bytes)); });
    });
  }

  // (side_id, packet): the `Packet` object's packet, lent for the call.
  template <typename Work>
  static PyObject* side_packet(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, Work work) {
    static constexpr const char* kNames[] = {"side_id", "packet"};
    return face_call<Face>(self, args, kwargs, function, kNames, 2, [&](PyObject** argv) -> PyObject* {
      uint32_t side = 0;
      const Packet* packet = nullptr;
      if (!convert_argument(argv[0], kNames[0], to_u32, side) ||
          !convert_argument(argv[1], kNames[1], to_packet, packet)) {
        return nullptr;
      }
      return Face::run(self, [&](auto& node) { return none_or_raise(work(node, side, *packet)); });
    });
  }
};

// The discovery methods both classes offer under the same names.
template <typename Face>
struct DiscoveryMethods {
  static PyObject* poll_discovery(PyObject* self, PyObject*) {
    return NodeCalls<Face>::plain(self,
                                  [](auto& node) { return result_to_py(node.poll_discovery(), PyBool_FromLong); });
  }
  static PyObject* announce_discovery(PyObject* self, PyObject*) {
    return NodeCalls<Face>::plain(self, [](auto& node) {
      return none_or_raise(node.announce_discovery(/*force_full=*/true, /*from_poll=*/false));
    });
  }
  static PyObject* announce_leave(PyObject* self, PyObject*) {
    return NodeCalls<Face>::plain(self, [](auto& node) { return none_or_raise(node.announce_leave()); });
  }

  static inline PyMethodDef kTable[] = {
      {"announce_discovery", announce_discovery, METH_NOARGS, "announce_discovery($self)\n--\n\n"},
      {"announce_leave", announce_leave, METH_NOARGS, "announce_leave($self)\n--\n\n"},
      {"poll_discovery", poll_discovery, METH_NOARGS, "poll_discovery($self)\n--\n\n"},
  };
};

}  // namespace vorl::python
