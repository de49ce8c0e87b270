#include "config/schema_registry.h"
#include "python_api/module.h"

namespace vorl::python {
namespace {

// The largest ids the enums take: those the wire can carry.
constexpr uint32_t kMaxEnumDataType = 4095;
constexpr uint32_t kMaxEnumEndpoint = 255;

struct Member {
  const char* name;
  long value;
};

bool add_member(PyObject* members, std::string_view name, long value) {
  PyRef key(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  PyRef number(PyLong_FromLong(value));
  return key && number && PyDict_SetItem(members, key.get(), number.get()) == 0;
}

// `IntEnum(name, members, module=<this module's name>)`: the enum reports the
// module as its own, so it pickles and prints as ours. (A "__module__" entry
// among the members would not do: the functional form takes the module from
// its caller's frame, which here is the import machinery.)
bool add_enum(PyObject* module, PyObject* int_enum, PyObject* module_name, const char* name, PyRef members) {
  if (!members) return false;
  PyRef positional(Py_BuildValue("(sO)", name, members.get()));
  PyRef keywords(Py_BuildValue("{sO}", "module", module_name));
  if (!positional || !keywords) return false;
  return add_to_module(module, name, PyRef(PyObject_Call(int_enum, positional.get(), keywords.get())));
}

// An enum of registered ids up to `max_id`, each name also becoming a module constant.
template <typename Exists, typename NameOf>
bool add_registry_enum(PyObject* module, PyObject* int_enum, PyObject* module_name, const char* enum_name,
                       uint32_t max_id, Exists&& exists, NameOf&& name_of) {
  PyRef members(PyDict_New());
  if (!members) return false;
  for (uint32_t id = 0; id <= max_id; ++id) {
    if (!exists(id)) continue;
    const SharedText name = name_of(id);
    if (!add_member(members.get(), name.view(), id)) return false;
    // Python's own names ("__doc__", "__name__" and the like) stay the module's.
    if (name.view().starts_with("__") && name.view().ends_with("__")) continue;
    if (!add_to_module(module, name.view(), PyRef(PyLong_FromUnsignedLong(id)))) return false;
  }
  return add_enum(module, int_enum, module_name, enum_name, std::move(members));
}

bool add_fixed_enum(PyObject* module, PyObject* int_enum, PyObject* module_name, const char* enum_name,
                    std::initializer_list<Member> list) {
  PyRef members(PyDict_New());
  if (!members) return false;
  for (const Member& member : list) {
    if (!add_member(members.get(), member.name, member.value)) return false;
  }
  return add_enum(module, int_enum, module_name, enum_name, std::move(members));
}

}  // namespace

bool add_enums(PyObject* module) {
  PyRef enum_module(PyImport_ImportModule("enum"));
  if (!enum_module) return false;
  PyRef int_enum(PyObject_GetAttrString(enum_module.get(), "IntEnum"));
  if (!int_enum) return false;
  PyRef module_name(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return false;
  if (!PyUnicode_Check(module_name.get())) {
    PyErr_SetString(PyExc_TypeError, "module __name__ must be a str");
    return false;
  }

  const SchemaRegistry& registry = schema_registry();
  const bool added = add_registry_enum(
                         module, int_enum.get(), module_name.get(), "DataType", kMaxEnumDataType,
                         [&](uint32_t id) { return registry.data_type_exists(id); },
                         [&](uint32_t id) { return registry.data_type_name(id); }) &&
                     add_registry_enum(
                         module, int_enum.get(), module_name.get(), "DataEndpoint", kMaxEnumEndpoint,
                         [&](uint32_t id) { return registry.endpoint_exists(id); },
                         [&](uint32_t id) { return registry.endpoint_name(id); }) &&
                     add_fixed_enum(module, int_enum.get(), module_name.get(), "ElemKind",
                                    {{"UNSIGNED", 0}, {"SIGNED", 1}, {"FLOAT", 2}}) &&
                     add_fixed_enum(module, int_enum.get(), module_name.get(), "RouteSelectionMode",
                                    {{"Fanout", 0}, {"Weighted", 1}, {"Failover", 2}});
  return added;
}

}  // namespace vorl::python
