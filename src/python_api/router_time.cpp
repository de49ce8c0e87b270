// The Router's network clock: reading it, resetting the time-sync service,
// and handing it the host's own time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "python_api/arguments.h"
#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "python_api/face_call.h"
#include "python_api/router_object.h"

namespace vorl::python {
namespace {

// Sets `key` when the field is known; false with the error pending.
template <typename T>
bool set_known(PyObject* dict, const char* key, const std::optional<T>& field, PyObject* (*make)(T)) {
  // An absent field adds no key and returns true, so the chain in network_time_dict goes on to the
  // next field.
  if (!field) return true;
  // make may return null with an error set. PyDict_SetItemString does not steal the value, so
  // PyRef drops this reference on return.
  PyRef value(make(*field));
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// These typed wrappers let set_known deduce T from both its arguments. PyLong_FromLong, for
// example, takes long, and that would conflict with a std::optional<int32_t> field.
PyObject* py_u64(uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* py_i32(int32_t value) { return PyLong_FromLong(value); }
PyObject* py_u8(uint8_t value) { return PyLong_FromUnsignedLong(value); }
PyObject* py_u32(uint32_t value) { return PyLong_FromUnsignedLong(value); }

// The reading's known fields, in a fixed order; absent ones leave no key.
PyObject* network_time_dict(const NetworkTime& time) {
  // If a step below fails, PyRef drops the partly built dict.
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  const PartialDateTime& dt = time.datetime;
  PyObject* d = dict.get();
  // The && chain stops at the first failure with its error pending. The key order of the result is
  // the order written here.
  const bool built = set_known(d, "unix_time_ms", time.unix_time_ms, py_u64) && set_known(d, "year", dt.year, py_i32) &&
                     set_known(d, "month", dt.month, py_u8) && set_known(d, "day", dt.day, py_u8) &&
                     set_known(d, "hour", dt.hour, py_u8) && set_known(d, "minute", dt.minute, py_u8) &&
                     set_known(d, "second", dt.second, py_u8) && set_known(d, "nanosecond", dt.nanosecond, py_u32);
  return built ? dict.release() : nullptr;
}

PyObject* network_time(PyObject* self, PyObject*) {
  return face_call<RouterFace>(self, [&] {
    return RouterFace::run(self, [](Router& router) -> PyObject* {
      const auto time = router.network_time();
      // No reading at all gives None.
      if (!time) Py_RETURN_NONE;
      return network_time_dict(*time);
    });
  });
}

PyObject* network_time_ms(PyObject* self, PyObject*) {
  return face_call<RouterFace>(self, [&] {
    return RouterFace::run(self, [](Router& router) -> PyObject* {
      const auto time = router.network_time();
      // A reading that has datetime fields but no unix_time_ms also gives None here, while
      // network_time would still return those fields.
      if (!time || !time->unix_time_ms) Py_RETURN_NONE;
      return PyLong_FromUnsignedLongLong(*time->unix_time_ms);
    });
  });
}

PyObject* configure_timesync(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The required count of 0 passed below makes every argument optional; the defaults are the
  // values the variables start with.
  static constexpr const char* kNames[] = {"enabled",
                                           "role",
                                           "priority",
                                           "source_timeout_ms",
                                           "announce_interval_ms",
                                           "request_interval_ms",
                                           "consumer_promotion_enabled",
                                           "max_slew_ppm"};
  return face_call<RouterFace>(self, args, kwargs, "configure_timesync", kNames, 0, [&](PyObject** argv) -> PyObject* {
    // An argument that is left out keeps the value set here or in config. enabled and role start
    // at true and 0, matching the docstring.
    bool enabled = true;
    uint8_t role = 0;
    TimeSyncConfig config;  // its defaults are the method's
    const bool converted = convert_defaulted_argument(argv[0], kNames[0], to_bool, enabled) &&
                           convert_defaulted_argument(argv[1], kNames[1], to_u8, role) &&
                           convert_defaulted_argument(argv[2], kNames[2], to_u64, config.priority) &&
                           convert_defaulted_argument(argv[3], kNames[3], to_u64, config.source_timeout_ms) &&
                           convert_defaulted_argument(argv[4], kNames[4], to_u64, config.announce_interval_ms) &&
                           convert_defaulted_argument(argv[5], kNames[5], to_u64, config.request_interval_ms) &&
                           convert_defaulted_argument(argv[6], kNames[6], to_bool, config.consumer_promotion_enabled) &&
                           convert_defaulted_argument(argv[7], kNames[7], to_u32, config.max_slew_ppm);
    if (!converted) return nullptr;
    // Only 0, 1 and 2 can be cast to TimeSyncRole. A role of 3 raises ValueError before the lock
    // is taken.
    if (role > 2) {
      PyErr_SetString(PyExc_ValueError, "bad timesync role");
      return nullptr;
    }
    config.role = static_cast<TimeSyncRole>(role);
    return RouterFace::run(self, [&](Router& router) {
      // With enabled false the core gets nullopt, and the other settings, though converted and
      // checked, are dropped.
      router.configure_timesync(enabled ? std::optional<TimeSyncConfig>(config) : std::nullopt);
      Py_RETURN_NONE;
    });
  });
}

// --- the host's local time

enum class Field { year, month, day, hour, minute, second, millisecond, nanosecond };

// This gives the keyword name of each field, used both for the signature and for conversion
// errors.
const char* field_name(Field field) {
  switch (field) {
    case Field::year: return "year";
    case Field::month: return "month";
    case Field::day: return "day";
    case Field::hour: return "hour";
    case Field::minute: return "minute";
    case Field::second: return "second";
    case Field::millisecond: return "millisecond";
    case Field::nanosecond: return "nanosecond";
  }
  return "";
}

// Milliseconds as the nanosecond field, at most the largest u32.
uint32_t nanoseconds_of_millis(uint16_t millisecond) {
  // For example, 999 ms gives 999,000,000 ns. Any value from 4,295 ms up (4,295,000,000 >
  // 4,294,967,295) saturates at UINT32_MAX.
  const uint64_t nanos = uint64_t{millisecond} * 1'000'000;
  return nanos > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nanos);
}

// Converts one argument into its field; calendar ranges are the core's to judge.
bool convert_field(PyObject* object, Field field, PartialDateTime& dt) {
  const char* name = field_name(field);
  // The value is converted into the optional's value_type first, so a failed conversion leaves
  // dt's slot unchanged.
  auto into = [&](auto convert, auto& slot) {
    typename std::remove_reference_t<decltype(slot)>::value_type value{};
    if (!convert_argument(object, name, convert, value)) return false;
    slot = value;
    return true;
  };
  switch (field) {
    case Field::year: return into(to_i32, dt.year);
    case Field::month: return into(to_u8, dt.month);
    case Field::day: return into(to_u8, dt.day);
    case Field::hour: return into(to_u8, dt.hour);
    case Field::minute: return into(to_u8, dt.minute);
    case Field::second: return into(to_u8, dt.second);
    case Field::nanosecond: return into(to_u32, dt.nanosecond);
    // millisecond has no slot of its own and writes dt.nanosecond. No setter lists both
    // millisecond and nanosecond, so one never overwrites the other.
    case Field::millisecond: {
      uint16_t millisecond = 0;
      if (!convert_argument(object, name, to_u16, millisecond)) return false;
      dt.nanosecond = nanoseconds_of_millis(millisecond);
      return true;
    }
  }
  return false;
}

// One setter: its name and the fields its arguments give, in order. With
// `optional`, every argument may be left out or None, leaving its field out.
struct LocalTimeSetter {
  // This is also the keyword-signature name and the docstring name.
  const char* function;
  std::span<const Field> fields;
  bool optional = false;
};

// kAll sizes the names and argv arrays in set_local_time, so no list may be longer than its 7
// fields. The longest lists, kDatetimeMillis and kDatetimeNanos, are also 7.
constexpr Field kAll[] = {Field::year, Field::month, Field::day, Field::hour, Field::minute, Field::second,
                          Field::nanosecond};
constexpr Field kDate[] = {Field::year, Field::month, Field::day};
constexpr Field kHm[] = {Field::hour, Field::minute};
constexpr Field kHms[] = {Field::hour, Field::minute, Field::second};
constexpr Field kHmsMillis[] = {Field::hour, Field::minute, Field::second, Field::millisecond};
constexpr Field kHmsNanos[] = {Field::hour, Field::minute, Field::second, Field::nanosecond};
constexpr Field kDatetime[] = {Field::year, Field::month, Field::day, Field::hour, Field::minute, Field::second};
constexpr Field kDatetimeMillis[] = {Field::year,   Field::month,  Field::day,        Field::hour,
                                     Field::minute, Field::second, Field::millisecond};
constexpr Field kDatetimeNanos[] = {Field::year,   Field::month,  Field::day,       Field::hour,
                                    Field::minute, Field::second, Field::nanosecond};

constexpr LocalTimeSetter kSetters[] = {
    {"set_local_network_time", kAll, true},
    {"set_local_network_date", kDate},
    {"set_local_network_time_hm", kHm},
    {"set_local_network_time_hms", kHms},
    {"set_local_network_time_hms_millis", kHmsMillis},
    {"set_local_network_time_hms_nanos", kHmsNanos},
    {"set_local_network_datetime", kDatetime},
    {"set_local_network_datetime_millis", kDatetimeMillis},
    {"set_local_network_datetime_nanos", kDatetimeNanos},
};

template <size_t I>
PyObject* set_local_time(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Each instantiation reads its own entry at compile time.
  constexpr LocalTimeSetter setter = kSetters[I];
  // Only the first fields.size() names are filled; the Signature below exposes just those.
  std::array<const char*, std::size(kAll)> names{};
  for (size_t i = 0; i < setter.fields.size(); ++i) names[i] = field_name(setter.fields[i]);
  return guard_call([&]() -> PyObject* {
    PyObject* argv[std::size(kAll)] = {};
    // The required count is 0 for the optional setter and every field otherwise.
    const Signature signature{setter.function, std::span(names.data(), setter.fields.size()),
                              setter.optional ? 0 : setter.fields.size()};
    if (!match_arguments(signature, args, kwargs, argv)) return nullptr;
    // The shared borrow is taken after argument matching and held until the method returns.
    auto borrow = RouterFace::borrow(self);
    if (!borrow) return nullptr;
    // A field that is not converted below stays unset in dt.
    PartialDateTime dt;
    for (size_t i = 0; i < setter.fields.size(); ++i) {
      // A null argv entry means the argument was left out, which only the optional setter allows.
      // None is skipped only there; other setters pass None to conversion.
      if (argv[i] == nullptr || (setter.optional && argv[i] == Py_None)) continue;
      if (!convert_field(argv[i], setter.fields[i], dt)) return nullptr;
    }
    return RouterFace::run(self, [&](Router& router) {
      // The core receives only the fields that were given, and it judges their calendar ranges.
      router.set_local_network_time(dt);
      Py_RETURN_NONE;
    });
  });
}

// The method name comes from kSetters[index], so it cannot drift from the name used in argument
// errors.
#define VORL_LOCAL_TIME_METHOD(index, signature) \
  {kSetters[index].function, with_keywords(set_local_time<index>), METH_VARARGS | METH_KEYWORDS, signature "\n--\n\n"}

// As in the other families, this table has no closing empty entry.
PyMethodDef kMethods[] = {
    {"network_time", network_time, METH_NOARGS, "network_time($self)\n--\n\n"},
    {"network_time_ms", network_time_ms, METH_NOARGS, "network_time_ms($self)\n--\n\n"},
    {"configure_timesync", with_keywords(configure_timesync), METH_VARARGS | METH_KEYWORDS,
     "configure_timesync($self, enabled=True, role=0, priority=100, source_timeout_ms=5000, "
     "announce_interval_ms=1000, request_interval_ms=1000, consumer_promotion_enabled=True, "
     "max_slew_ppm=50000)\n--\n\n"},
    VORL_LOCAL_TIME_METHOD(0, "set_local_network_time($self, year=None, month=None, day=None, hour=None, "
                              "minute=None, second=None, nanosecond=None)"),
    VORL_LOCAL_TIME_METHOD(1, "set_local_network_date($self, year, month, day)"),
    VORL_LOCAL_TIME_METHOD(2, "set_local_network_time_hm($self, hour, minute)"),
    VORL_LOCAL_TIME_METHOD(3, "set_local_network_time_hms($self, hour, minute, second)"),
    VORL_LOCAL_TIME_METHOD(4, "set_local_network_time_hms_millis($self, hour, minute, second, millisecond)"),
    VORL_LOCAL_TIME_METHOD(5, "set_local_network_time_hms_nanos($self, hour, minute, second, nanosecond)"),
    VORL_LOCAL_TIME_METHOD(6, "set_local_network_datetime($self, year, month, day, hour, minute, second)"),
    VORL_LOCAL_TIME_METHOD(7, "set_local_network_datetime_millis($self, year, month, day, hour, minute, second, "
                              "millisecond)"),
    VORL_LOCAL_TIME_METHOD(8, "set_local_network_datetime_nanos($self, year, month, day, hour, minute, second, "
                              "nanosecond)"),
};

#undef VORL_LOCAL_TIME_METHOD

}  // namespace

std::span<const PyMethodDef> router_time_methods() { return kMethods; }

}  // namespace vorl::python
