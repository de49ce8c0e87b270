/*
 * Matches a Python call's positional and keyword arguments to the parameter names of a Signature,
 * one borrowed-object slot per parameter, and marks a failed conversion with the argument's name.
 * match_arguments fills the slots first. The convert helpers in the header then call note_argument
 * on the current exception when a slot fails to convert.
 */
#include "python_api/arguments.h"

#include <cstring>

namespace vorl::python {

bool match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out) {
  const size_t count = signature.names.size();
  // Nulling every slot first lets the keyword pass catch a parameter already given by position,
  // and leaves left-out parameters null for the callers.
  for (size_t i = 0; i < count; ++i) out[i] = nullptr;

  const Py_ssize_t given = args ? PyTuple_GET_SIZE(args) : 0;
  if (static_cast<size_t>(given) > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)", signature.function, count, given);
    return false;
  }
  for (Py_ssize_t i = 0; i < given; ++i) out[i] = PyTuple_GET_ITEM(args, i);

  if (kwargs) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
      if (name == nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", signature.function);
        return false;
      }
      size_t index = 0;
      while (index < count && std::strcmp(signature.names[index], name) != 0) ++index;
      if (index == count) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", signature.function, name);
        return false;
      }
      if (out[index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.function, name);
        return false;
      }
      out[index] = value;
    }
  }

  // Only the first `required` slots are checked; "pos" is 1-based, so slot 0 reads "(pos 1)".
  for (size_t i = 0; i < signature.required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", signature.function,
                   signature.names[i], i + 1);
      return false;
    }
  }
  return true;
}

void note_argument(const char* name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing makes `value` an exception instance that can take add_note. The original error was
  // fetched first, so the PyErr_Clear below drops only a failure of the note, and PyErr_Restore
  // makes the original current again.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    PyRef note(PyUnicode_FromFormat("while processing '%s'", name));
    PyRef added(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
    // No add_note (or no memory for the note): the error goes on without it.
    if (!added) PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace vorl::python
