/*
 * Defines the Python `Router` class and its two ways of making a core router: the type's
 * constructor and the static `new_singleton`. Both convert the same nineteen keywords into
 * `RouterArguments` and parse the handler list into core handlers plus references to their
 * callables. They then derive a `RouterConfig` and wrap a `GuardedRouter`, driven by a system or
 * Python clock, in a new Python object. The singleton path keeps its first core in a process-wide
 * cell; later calls get new objects sharing that core and are refused if they pass any non-default
 * option. `router_type` builds the class lazily from the slot table and the joined method tables.
 */
#include "python_api/router.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "python_api/arguments.h"
#include "python_api/callbacks.h"
#include "python_api/conversions.h"
#include "python_api/errors.h"
#include "python_api/export_methods.h"
#include "python_api/node_calls.h"
#include "python_api/python_clock.h"
#include "python_api/route_methods.h"
#include "python_api/router_object.h"
#include "python_api/side_methods.h"
#include "router/router.h"

namespace vorl::python {
namespace {

// --- construction

constexpr const char* kParameters[] = {
    "now_ms",
    "handlers",
    "hostname",
    "address_mode",
    "requested_address",
    "timesync_enabled",
    "timesync_role",
    "timesync_priority",
    "timesync_source_timeout_ms",
    "timesync_announce_interval_ms",
    "timesync_request_interval_ms",
    "timesync_consumer_promotion_enabled",
    "timesync_max_slew_ppm",
    "e2e_mode",
    "e2e_key_id",
    "max_queue_budget",
    "max_recent_rx_ids",
    "starting_queue_size",
    "queue_grow_step",
};
// Sizes the `argv` array that `match_arguments` fills, one slot per name.
constexpr size_t kParameterCount = std::size(kParameters);
// Indexes into `argv`, so the enumerators must stay in exactly the order of `kParameters`;
// inserting a name in one list but not the other shifts every later argument.
enum Parameter : size_t {
  kNowMs,
  kHandlers,
  kHostname,
  kAddressMode,
  kRequestedAddress,
  kTimesyncEnabled,
  kTimesyncRole,
  kTimesyncPriority,
  kTimesyncSourceTimeout,
  kTimesyncAnnounceInterval,
  kTimesyncRequestInterval,
  kTimesyncPromotion,
  kTimesyncMaxSlew,
  kE2eMode,
  kE2eKeyId,
  kMaxQueueBudget,
  kMaxRecentRxIds,
  kStartingQueueSize,
  kQueueGrowStep,
};

constexpr uint8_t kE2eModeDefault = 255;  // stands for the core's default mode, 2

// The constructor's arguments once converted.
struct RouterArguments {
  PyObject* now_ms = nullptr;    // borrowed; null when absent or None
  PyObject* handlers = nullptr;  // borrowed; null when absent or None
  std::optional<std::string_view> hostname;
  uint8_t address_mode = 0;
  uint32_t requested_address = 0;
  bool timesync_enabled = true;
  uint8_t timesync_role = 0;
  TimeSyncConfig timesync;
  uint8_t e2e_mode = kE2eModeDefault;
  uint32_t e2e_key_id = 0;
  MemoryConfig memory;
  bool memory_given = false;  // any memory limit present and not None

  // Whether every argument was left at its default: the options that default
  // to None absent or None, the others equal to their default values.
  bool all_default() const {
    // A default-constructed instance supplies the reference values, so the defaults compared are
    // the member initializers, not the docstring's text.
    const RouterArguments d;
    const TimeSyncConfig& t = timesync;
    const TimeSyncConfig& dt = d.timesync;
    // Memory limits are not compared by value: `memory_given` alone says whether any was passed,
    // so an explicit `max_queue_budget=None` still counts as default.
    return now_ms == nullptr && handlers == nullptr && !hostname && !memory_given && address_mode == d.address_mode &&
           requested_address == d.requested_address && timesync_enabled == d.timesync_enabled &&
           timesync_role == d.timesync_role && t.priority == dt.priority &&
           t.source_timeout_ms == dt.source_timeout_ms && t.announce_interval_ms == dt.announce_interval_ms &&
           t.request_interval_ms == dt.request_interval_ms &&
           t.consumer_promotion_enabled == dt.consumer_promotion_enabled && t.max_slew_ppm == dt.max_slew_ppm &&
           e2e_mode == d.e2e_mode && e2e_key_id == d.e2e_key_id;
  }
};

bool convert_router_arguments(const char* function, PyObject* args, PyObject* kwargs, RouterArguments& out) {
  const Signature signature{function, kParameters, 0};
  PyObject* argv[kParameterCount];
  if (!match_arguments(signature, args, kwargs, argv)) return false;
  // Treats an absent argument and an explicit None the same way.
  auto given = [&](Parameter p) { return argv[p] != nullptr && argv[p] != Py_None; };
  // Computed from raw presence before any conversion, so it is set even when a later conversion
  // fails.
  out.memory_given =
      given(kMaxQueueBudget) || given(kMaxRecentRxIds) || given(kStartingQueueSize) || given(kQueueGrowStep);
  // These two stay unconverted borrowed objects; the clock and handler parsing in `build_core` use
  // them later.
  if (given(kNowMs)) out.now_ms = argv[kNowMs];
  if (given(kHandlers)) out.handlers = argv[kHandlers];
  if (given(kHostname)) {
    std::string_view hostname;
    // The resulting view is copied into a `SharedText` only in `router_config_from_py_args`.
    if (!convert_argument(argv[kHostname], kParameters[kHostname], to_text, hostname)) return false;
    out.hostname = hostname;
  }
  // Present arguments are converted in order; None is no default for these.
  auto convert = [&](Parameter p, auto convert_kind, auto& value) {
    return convert_defaulted_argument(argv[p], kParameters[p], convert_kind, value);
  };
  auto convert_optional = [&](Parameter p, auto convert_kind, auto& value) {
    return convert_optional_argument(argv[p], kParameters[p], convert_kind, value);
  };
  TimeSyncConfig& ts = out.timesync;
  // The `&&` chain stops at the first failed conversion and keeps the error it raised; fields
  // after it keep their initializer values.
  return convert(kAddressMode, to_u8, out.address_mode) && convert(kRequestedAddress, to_u32, out.requested_address) &&
         convert(kTimesyncEnabled, to_bool, out.timesync_enabled) && convert(kTimesyncRole, to_u8, out.timesync_role) &&
         convert(kTimesyncPriority, to_u64, ts.priority) &&
         convert(kTimesyncSourceTimeout, to_u64, ts.source_timeout_ms) &&
         convert(kTimesyncAnnounceInterval, to_u64, ts.announce_interval_ms) &&
         convert(kTimesyncRequestInterval, to_u64, ts.request_interval_ms) &&
         convert(kTimesyncPromotion, to_bool, ts.consumer_promotion_enabled) &&
         convert(kTimesyncMaxSlew, to_u32, ts.max_slew_ppm) && convert(kE2eMode, to_u8, out.e2e_mode) &&
         convert(kE2eKeyId, to_u32, out.e2e_key_id) &&
         convert_optional(kMaxQueueBudget, to_u64, out.memory.max_queue_budget) &&
         convert_optional(kMaxRecentRxIds, to_u64, out.memory.max_recent_rx_ids) &&
         convert_optional(kStartingQueueSize, to_u64, out.memory.starting_queue_size) &&
         convert_optional(kQueueGrowStep, to_f64, out.memory.queue_grow_step);
}

// The local endpoint handlers, and our references to their callables.
struct ParsedHandlers {
  std::vector<EndpointHandler> handlers;
  std::vector<PyRef> packet_callables;
  std::vector<PyRef> packed_callables;
};

bool value_error(const char* text) {
  PyErr_SetString(PyExc_ValueError, text);
  return false;
}

// Registers the endpoint of a handler the host gives us, as the core does
// for every handler endpoint it does not know yet.
void prepare_handler_endpoint(uint32_t endpoint) {
  if (endpoint == kTimeSyncEndpoint || endpoint == kDiscoveryEndpoint) {
    raise_internal_fault("reserved internal endpoint handlers must not be user-registered");
  }
  auto registered = schema_registry().ensure_handler_endpoint(endpoint);
  if (!registered) {
    raise_internal_fault("endpoint handler endpoint registration failed: " + registered.error().debug_string());
  }
}

// A list of (endpoint, pkt_cb, ser_cb) tuples; either callable may be None.
// Endpoints registered for earlier entries stay when a later one fails.
bool parse_py_handlers(PyObject* handlers, ParsedHandlers& out) {
  if (!PyList_Check(handlers)) return value_error("handlers must be list of (endpoint, pkt_cb, ser_cb) tuples");
  // The bound uses the initial size, so entries appended while converting are never visited.
  const Py_ssize_t initial_size = PyList_GET_SIZE(handlers);
  // A callable run by a conversion below may shrink the list.
  for (Py_ssize_t i = 0; i < initial_size && i < PyList_GET_SIZE(handlers); ++i) {
    PyRef entry = PyRef::borrow(PyList_GET_ITEM(handlers, i));
    if (!PyTuple_Check(entry.get())) return value_error("handler must be a 3-tuple");
    if (PyTuple_GET_SIZE(entry.get()) != 3) return value_error("tuple arity must be 3");
    uint32_t endpoint = 0;
    // `to_u32` may run the entry's `__index__`, which is the Python code that can shrink the list.
    if (!to_u32(PyTuple_GET_ITEM(entry.get(), 0), endpoint)) return false;
    PyObject* packet_cb = PyTuple_GET_ITEM(entry.get(), 1);
    if (packet_cb != Py_None) {
      // These references are later moved into the Python object, keeping every callable the core
      // handlers invoke alive as long as that object.
      out.packet_callables.push_back(PyRef::borrow(packet_cb));
      // An entry with both callables registers its endpoint twice and yields two separate
      // handlers, one for packets and one packed.
      prepare_handler_endpoint(endpoint);
      out.handlers.push_back(EndpointHandler::for_packets(endpoint, packet_handler(packet_cb)));
    }
    PyObject* packed_cb = PyTuple_GET_ITEM(entry.get(), 2);
    if (packed_cb != Py_None) {
      out.packed_callables.push_back(PyRef::borrow(packed_cb));
      prepare_handler_endpoint(endpoint);
      out.handlers.push_back(EndpointHandler::for_packed(endpoint, packed_handler(packed_cb)));
    }
  }
  return true;
}

// The configuration the arguments describe; false with a ValueError when
// they describe none.
bool router_config_from_py_args(const RouterArguments& args, ParsedHandlers& handlers, RouterConfig& out) {
  // The sentinel 255 is mapped before lookup; e.g. `e2e_mode=255` looks up 2, while any number the
  // core does not know gives the ValueError.
  const std::optional<E2eMode> e2e_mode = e2e_mode_from_number(args.e2e_mode == kE2eModeDefault ? 2 : args.e2e_mode);
  if (!e2e_mode) return value_error("bad e2e_mode");
  if (args.address_mode > 2) return value_error("bad address_mode");
  // Handlers are moved out before the remaining checks, so a later ValueError discards them,
  // though their endpoints stay registered.
  RouterConfig config = RouterConfig::from_handlers(std::move(handlers.handlers));
  // Mode 0 keeps the configuration's own address settings and ignores `requested_address`;
  // otherwise 0 becomes 1, e.g. mode 1 with requested 0 asks for address 1.
  if (args.address_mode != 0) {
    config.address_mode = args.address_mode;
    config.requested_address = args.requested_address == 0 ? 1 : args.requested_address;
  }
  if (args.hostname) config.hostname = SharedText(*args.hostname);
  config.e2e_key_id = args.e2e_key_id;
  config.e2e_mode = *e2e_mode;
  // Checked even when no limit was given, so the default `MemoryConfig` itself must pass
  // `is_valid`.
  if (!args.memory.is_valid()) return value_error("bad memory limits");
  config.memory = args.memory;
  // With time sync disabled the role is not validated at all and the configuration's `timesync`
  // stays as `from_handlers` left it.
  if (args.timesync_enabled) {
    if (args.timesync_role > 2) return value_error("bad timesync_role");
    config.timesync = args.timesync;
    // Only roles 0 to 2 reach this cast; the check above rejects larger values.
    config.timesync->role = static_cast<TimeSyncRole>(args.timesync_role);
  }
  out = std::move(config);
  return true;
}

std::unique_ptr<Clock> router_clock(PyObject* now_ms) {
  // No `now_ms` means the system clock; a given object is wrapped without checking here that it is
  // callable.
  if (now_ms == nullptr) return std::make_unique<SystemClock>();
  return std::make_unique<PythonClock>(now_ms);
}

// Builds a core router from converted arguments: its handlers, its
// configuration, its clock. Null with an exception set when the arguments
// describe none.
std::shared_ptr<GuardedRouter> build_core(const RouterArguments& arguments, ParsedHandlers& handlers) {
  // Handlers are parsed first, so their endpoints are registered even when the configuration then
  // proves invalid.
  if (arguments.handlers != nullptr && !parse_py_handlers(arguments.handlers, handlers)) return nullptr;
  RouterConfig config;
  if (!router_config_from_py_args(arguments, handlers, config)) return nullptr;
  return std::make_shared<GuardedRouter>(std::move(config), router_clock(arguments.now_ms));
}

// A new Python object for `core`, holding the handler callables given with it.
PyObject* new_router_object(PyTypeObject* type, std::shared_ptr<GuardedRouter> core, ParsedHandlers handlers) {
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  // Constructs the `RouterObject` in place inside the allocated Python object's storage.
  auto* object = new (reinterpret_cast<PyRouter*>(self.get())->storage) RouterObject();
  object->packet_handlers = std::move(handlers.packet_callables);
  object->packed_handlers = std::move(handlers.packed_callables);
  object->core = std::move(core);
  // Ownership passes to the caller; on the failure path above, `self` releases the allocation
  // itself.
  return self.release();
}

PyObject* router_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    RouterArguments arguments;
    if (!convert_router_arguments("Router", args, kwargs, arguments)) return nullptr;
    ParsedHandlers handlers;
    auto core = build_core(arguments, handlers);
    if (!core) return nullptr;
    return new_router_object(type, std::move(core), std::move(handlers));
  });
}

// The process's singleton core: filled at most once, then kept (never
// destroyed, not even at exit, when the interpreter may be gone already).
std::shared_ptr<GuardedRouter>& singleton_cell() {
  static auto* cell = new std::shared_ptr<GuardedRouter>();
  return *cell;
}

PyObject* new_singleton(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_call([&]() -> PyObject* {
    RouterArguments arguments;
    if (!convert_router_arguments("new_singleton", args, kwargs, arguments)) return nullptr;
    // Fetched before the cell is checked, so even a refused call creates the class if it does not
    // exist yet.
    PyTypeObject* type = router_type();
    if (type == nullptr) return nullptr;
    std::shared_ptr<GuardedRouter>& cell = singleton_cell();
    if (cell) {
      // Passing handlers again also counts as non-default, so the first caller's handlers can
      // never be replaced.
      if (!arguments.all_default()) {
        PyErr_SetString(PyExc_RuntimeError, "Router singleton already exists; cannot modify constructor options");
        return nullptr;
      }
      // The new object shares the core but holds no callables; the first object created for the
      // core holds those.
      return new_router_object(type, cell, {});
    }
    ParsedHandlers handlers;
    auto core = build_core(arguments, handlers);
    if (!core) return nullptr;
    // Python code run while building (a handler's `__index__`, say) may
    // have made the singleton meanwhile: the first one stays.
    if (cell) {
      PyErr_SetString(PyExc_RuntimeError, "Router singleton already exists");
      return nullptr;
    }
    // The cell's own reference keeps the core alive after every Python object for it is gone.
    cell = core;
    return new_router_object(type, std::move(core), std::move(handlers));
  });
}

// The text signature shown by `inspect`, shared by both docstrings; its names and defaults must be
// kept in step with `kParameters` and the `RouterArguments` initializers.
#define VORL_ROUTER_PARAMETERS                                                                                    \
  "(now_ms=None, handlers=None, hostname=None, address_mode=0, requested_address=0, timesync_enabled=True, "      \
  "timesync_role=0, timesync_priority=100, timesync_source_timeout_ms=5000, timesync_announce_interval_ms=1000, " \
  "timesync_request_interval_ms=1000, timesync_consumer_promotion_enabled=True, timesync_max_slew_ppm=50000, "    \
  "e2e_mode=255, e2e_key_id=0, max_queue_budget=None, max_recent_rx_ids=None, starting_queue_size=None, "         \
  "queue_grow_step=None)"

// `METH_STATIC` lets the method be called on the class itself, without an instance.
PyMethodDef kSingletonMethod[] = {
    {"new_singleton", with_keywords(new_singleton), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "new_singleton" VORL_ROUTER_PARAMETERS "\n--\n\nCreate or retrieve a per-process singleton Router."},
};

// The class's methods: the singleton, then each family's table.
PyMethodDef* router_methods() {
  // Joined once, on the first call, and reused by every later call.
  static PyMethodDef* const methods = join_method_tables(
      {kSingletonMethod, SideMethods<RouterFace>::kTable, RouteMethods<RouterFace>::kTable, router_traffic_methods(),
       router_logging_methods(), router_processing_methods(), router_time_methods(), router_variable_methods(),
       router_identity_methods(), ExportMethods<RouterFace>::kTable, router_p2p_methods(),
       DiscoveryMethods<RouterFace>::kTable});
  return methods;
}

const char kDoc[] = "Router" VORL_ROUTER_PARAMETERS
                    "\n--\n\n"
                    "Python-visible router wrapper.\n"
                    "\n"
                    "The underlying `Router` is protected by a `Mutex` for host-side\n"
                    "concurrency. Python callbacks for TX, packet handlers, and\n"
                    "packed handlers are kept alive in this object.";

#undef VORL_ROUTER_PARAMETERS

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(router_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(node_dealloc<RouterObject>)},
    {Py_tp_methods, nullptr},  // filled when the class is made
    {Py_tp_getset, nullptr},   // filled when the class is made
    {0, nullptr},
};

// The basic size is `sizeof(PyRouter)`, whose storage holds the in-place `RouterObject`.
PyType_Spec kSpec = {
    "builtins.Router", sizeof(PyRouter), 0, Py_TPFLAGS_DEFAULT, kSlots,
};

}  // namespace

PyTypeObject* router_type() {
  // When `make_node_class` fails, the cache stays null, so the next call tries again.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_node_class(kSpec, router_methods(), router_properties());
  return type;
}

}  // namespace vorl::python
