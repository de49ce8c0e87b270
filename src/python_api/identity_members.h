#pragma once

#include <string_view>

#include "python_api/conversions.h"
#include "python_api/face_call.h"

namespace vorl::python {

// The sender id, read as a property and changed by a method, alike on Router
// and Relay: `IdentityMembers<Face>` over a class's face (face_call.h),
// whose core node has `sender_id()` and `set_sender_id(text)`; the face's
// `run_sender_id` runs them under the lock the class takes for them.
template <typename Face>
struct IdentityMembers {
  static PyObject* sender_id(PyObject* self, void*) {
    return face_call<Face>(self, [&] {
      return Face::run_sender_id(self, [](auto& node) {
        const std::string_view text = node.sender_id().view();
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
      });
    });
  }

  static PyObject* set_sender_id(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* kNames[] = {"sender_id"};
    return face_call<Face>(self, args, kwargs, "set_sender_id", kNames, 1, [&](PyObject** argv) -> PyObject* {
      std::string_view text;
      if (!convert_argument(argv[0], kNames[0], to_text, text)) return nullptr;
      return Face::run_sender_id(self, [&](auto& node) {
        node.set_sender_id(text);
        Py_RETURN_NONE;
      });
    });
  }

  static constexpr const char* kSetSenderIdDoc = "set_sender_id($self, sender_id)\n--\n\n";
};

}  // namespace vorl::python
