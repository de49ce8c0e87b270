#pragma once

#include <string>
#include <string_view>

#include "python_api/conversions.h"
#include "python_api/face_call.h"
#include "python_api/stats_dicts.h"

namespace vorl::python {

// The four exports that Router and Relay offer with the same names and
// results: three dictionaries built from the node's records and the memory
// layout's JSON text. `ExportMethods<Face>::kTable` is a class's table, its
// face (face_call.h) bringing the class's skeleton and its core node. The
// dictionaries are built inside `Face::run`, so a router's is one snapshot
// under its wrapper lock.
template <typename Face>
struct ExportMethods {
  static PyObject* export_runtime_stats(PyObject* self, PyObject*) {
    return face_call<Face>(self, [&] {
      return Face::run(self, [](auto& node) { return runtime_stats_to_dict(node.runtime_stats()).release(); });
    });
  }

  static PyObject* export_topology(PyObject* self, PyObject*) {
    return face_call<Face>(self, [&] {
      return Face::run(self, [](auto& node) { return topology_to_dict(node.export_topology()).release(); });
    });
  }

  static PyObject* client_stats(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"sender_id"};
    return face_call<Face>(self, args, kwargs, "client_stats", kNames, 1, [&](PyObject** argv) -> PyObject* {
      std::string_view sender_id;
      if (!convert_argument(argv[0], kNames[0], to_text, sender_id)) return nullptr;
      return Face::run(self, [&](auto& node) -> PyObject* {
        auto stats = node.client_stats(sender_id);
        if (!stats) Py_RETURN_NONE;
        return client_stats_to_dict(*stats).release();
      });
    });
  }

  // The text leaves the node's lock before it becomes a `str`.
  static PyObject* export_memory_layout_json(PyObject* self, PyObject*) {
    return face_call<Face>(self, [&]() -> PyObject* {
      std::string text;
      PyRef done(Face::run(self, [&](auto& node) {
        text = node.export_memory_layout_json();
        return Py_NewRef(Py_None);
      }));
      if (!done) return nullptr;
      return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
  }

  static inline PyMethodDef kTable[] = {
      {"export_runtime_stats", export_runtime_stats, METH_NOARGS, "export_runtime_stats($self)\n--\n\n"},
      {"export_topology", export_topology, METH_NOARGS, "export_topology($self)\n--\n\n"},
      {"client_stats", with_keywords(client_stats), METH_VARARGS | METH_KEYWORDS,
       "client_stats($self, sender_id)\n--\n\n"},
      {"export_memory_layout_json", export_memory_layout_json, METH_NOARGS,
       "export_memory_layout_json($self)\n--\n\n"},
  };
};

}  // namespace vorl::python
