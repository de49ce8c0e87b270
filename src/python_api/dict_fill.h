#pragma once

#include <cstdint>
#include <string_view>

#include "python_api/py_ref.h"

namespace vorl::python {

// Fills a new dict key by key, in the order the keys are set. The first
// value that cannot be made (null) or stored spoils the dict: `finish` then
// gives null with that step's exception set.
class DictFill {
 public:
  DictFill() : dict_(PyDict_New()) {}
  DictFill& set(const char* key, PyRef value) {
    if (dict_ && (!value || PyDict_SetItemString(dict_.get(), key, value.get()) < 0)) dict_ = PyRef();
    return *this;
  }
  // Takes the new reference `value`.
  DictFill& set(const char* key, PyObject* value) { return set(key, PyRef(value)); }
  DictFill& text(const char* key, std::string_view text) {
    if (!dict_) return *this;
    return set(key, PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  }
  DictFill& number(const char* key, uint64_t value) {
    if (!dict_) return *this;
    return set(key, PyLong_FromUnsignedLongLong(value));
  }
  PyRef finish() { return std::move(dict_); }

 private:
  PyRef dict_;
};

}  // namespace vorl::python
