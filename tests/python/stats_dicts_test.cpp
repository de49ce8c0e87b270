/*
 * Checks that the Python dictionaries built from runtime statistics, topology snapshots and client
 * statistics carry exactly what the C++ JSON writers produce for the same record. SetUp loads a
 * small Python script into names_: compact() serialises without spaces, and runtime_text_as_dict()
 * parses JSON text and reorders each side's keys into the dictionary's order. Each test serialises
 * the dictionary and compares it as a string with the JSON text, either directly or after the
 * parse-and-reorder helper, so values, types, nulls and key order all have to agree. Records are
 * tested empty and filled, and one test takes them from a live router.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "embedded_python.h"
#include "python_api/stats_dicts.h"
#include "router/router.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"

namespace vorl::python {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Compares each dictionary with the JSON text written from the same record:
// serialised compactly, both must give one text (True is not 1, None is
// null, and the key order shows).
class StatsDictsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_interpreter(); }

  void SetUp() override {
    // The script runs with names_ as both its globals and its locals, so the functions it defines
    // become entries of names_ that call() looks up by name.
    PyRef done(PyRun_String(R"(
import json

def compact(value):
    return json.dumps(value, separators=(",", ":"))

def side_as_dict(side):
    # The dictionary moves the template limit and the two overhead keys.
    keys = list(side)
    for key in ("max_side_transport_templates", "side_transport_min_compact_overhead_bytes",
                "side_transport_max_compact_overhead_bytes"):
        keys.remove(key)
    at = keys.index("side_transport_bytes_saved") + 1
    keys[at:at] = ["side_transport_min_compact_overhead_bytes", "side_transport_max_compact_overhead_bytes"]
    at = keys.index("side_transport_rx_template_count") + 1
    keys.insert(at, "max_side_transport_templates")
    return {key: side[key] for key in keys}

def runtime_text_as_dict(text):
    stats = json.loads(text)
    stats["sides"] = [side_as_dict(side) for side in stats["sides"]]
    return stats
)",
                            Py_file_input, names_.get(), names_.get()));
    // A null result means the script raised; without its definitions every later lookup in names_
    // would find nothing.
    ASSERT_TRUE(done);
  }
  void TearDown() override { EXPECT_EQ(PyErr_Occurred(), nullptr) << "an exception was left behind"; }

  // The compact serialisation of `helper(argument)`.
  std::string call(const char* helper, PyObject* argument) {
    // PyDict_GetItemString returns a borrowed reference, which is why the helper is not wrapped in
    // a PyRef.
    PyRef result(PyObject_CallOneArg(PyDict_GetItemString(names_.get(), helper), argument));
    if (!result) {
      PyErr_Print();
      return "<error>";
    }
    // The UTF-8 buffer belongs to the result object, so the text is copied into the returned
    // std::string before result is released at scope exit.
    const char* text = PyUnicode_AsUTF8(result.get());
    return text ? text : "<error>";
  }
  std::string compact(PyObject* value) { return call("compact", value); }
  // Both sides go through the same compact json.dumps, so spacing in the JSON writer's output
  // cannot differ, while any difference in value, type or key order still shows.
  std::string compact_text(const std::string& text, const char* parse) {
    PyRef str(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    PyRef parsed(PyObject_CallOneArg(PyDict_GetItemString(names_.get(), parse), str.get()));
    if (!parsed) {
      PyErr_Print();
      return "<error>";
    }
    return compact(parsed.get());
  }

  PyRef names_{PyDict_New()};
};

// Fills a record with edge values. kMax and 2^63 check that 64-bit counters come through as exact
// integers, nullopt route fields check None against null, and the explicit false flags check that
// booleans stay booleans rather than numbers.
RuntimeStats full_runtime_stats() {
  RuntimeStats stats;
  SideStats quiet;
  quiet.side_id = 0;
  quiet.side_name = "radio";
  quiet.side_transport_profile = "canonical";
  quiet.max_side_transport_templates = 64;
  SideStats busy;
  busy.side_id = 3;
  busy.side_name = "uplink";
  busy.reliable_enabled = true;
  busy.header_template_enabled = true;
  busy.egress_enabled = false;
  busy.side_transport_profile = "ipv6_like";
  busy.max_frame_bytes = 1280;
  busy.tx_packets = kMax;
  busy.tx_bytes = uint64_t{1} << 63;
  busy.side_transport_bytes_saved = 17;
  busy.side_transport_min_compact_overhead_bytes = 4;
  busy.side_transport_max_compact_overhead_bytes = 9;
  busy.side_transport_rx_template_count = 2;
  busy.adaptive.auto_balancing_enabled = false;
  busy.adaptive.sample_count = 5;
  // Designated initialisers leave the other per-type counters at their defaults; the second entry
  // sets only its type.
  busy.data_types = {{.data_type = 3001, .tx_packets = 2, .handler_failures = kMax}, {.data_type = 4000}};
  stats.sides = {quiet, busy};
  stats.route_modes = {{std::nullopt, std::nullopt, 0}, {3, 2, 7}};
  stats.route_overrides = {{std::nullopt, 3, false}, {0, 3, true}};
  stats.typed_route_overrides = {{0, 3001, 3, true}};
  stats.route_weights = {{std::nullopt, 0, 4}};
  stats.route_priorities = {{3, 0, 4294967295u}};
  stats.queues.tx_len = 2;
  stats.queues.shared_queue_bytes_used = 99;
  stats.reliable.end_to_end_pending_count = 1;
  stats.discovery = {.route_count = 1, .announcer_count = 2, .current_announce_interval_ms = 250};
  stats.total_handler_failures = kMax;
  stats.total_handler_retries = 6;
  return stats;
}

TEST_F(StatsDictsTest, RuntimeStatsCarryTheJsonContentWithTheSideKeysMoved) {
  // The default record covers empty lists and zero counters, and the full record covers the filled
  // values.
  for (const RuntimeStats& stats : {RuntimeStats{}, full_runtime_stats()}) {
    PyRef dict = runtime_stats_to_dict(stats);
    ASSERT_TRUE(dict);
    EXPECT_EQ(compact(dict.get()), compact_text(write_runtime_stats_json(stats), "runtime_text_as_dict"));
  }
  // The side's keys in their own order: the limit is the 38th key.
  PyRef dict = runtime_stats_to_dict(full_runtime_stats());
  // These lookups return borrowed references. PySequence_List over a dict gives its keys in
  // insertion order, which is the order in which the dictionary builder added them.
  PyObject* side = PyList_GetItem(PyDict_GetItemString(dict.get(), "sides"), 1);
  PyRef keys(PySequence_List(side));
  // Index 31 is where side_as_dict's ordering puts the min-overhead key, just after
  // side_transport_bytes_saved.
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GetItem(keys.get(), 37)), std::string("max_side_transport_templates"));
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GetItem(keys.get(), 31)),
            std::string("side_transport_min_compact_overhead_bytes"));
}

// The records a live router takes of itself come through the same way.
TEST_F(StatsDictsTest, ALiveRoutersRecordsAreTheirJsonText) {
  // An empty handler set and the system clock are enough for the router to hold sides and routes.
  Router router(RouterConfig::from_handlers({}), std::make_unique<SystemClock>());
  // The transmit callback accepts every frame, so sends on either side succeed.
  const auto quiet = std::make_shared<const PackedSideTx>([](const SharedBytes&) -> Result<void> { return {}; });
  const uint64_t radio = router.add_side("radio", quiet, true);
  const uint64_t uplink = router.add_side("uplink", quiet, false);
  // A route, a weight and a weighted mode give the record non-empty route tables to compare.
  ASSERT_TRUE(router.set_route(ItemSource::from_side(radio), uplink, false));
  ASSERT_TRUE(router.set_route_weight(ItemSource::local(), uplink, 3));
  ASSERT_TRUE(router.set_source_route_mode(ItemSource::local(), RouteSelectionMode::Weighted));
  ASSERT_TRUE(router.announce_leave());  // some traffic on the sides
  const RuntimeStats stats = router.runtime_stats();
  PyRef stats_dict = runtime_stats_to_dict(stats);
  ASSERT_TRUE(stats_dict);
  EXPECT_EQ(compact(stats_dict.get()), compact_text(write_runtime_stats_json(stats), "runtime_text_as_dict"));
  const TopologySnapshot topology = router.export_topology();
  PyRef topology_dict = topology_to_dict(topology);
  ASSERT_TRUE(topology_dict);
  EXPECT_EQ(compact(topology_dict.get()), write_topology_json(topology));
}

// Fills the two remaining list fields with fixed values, so that no list of a board is empty.
TopologyBoard board(std::string sender, std::vector<uint32_t> endpoints) {
  return TopologyBoard{std::move(sender), std::move(endpoints), {"clock"}, {"hub", "leaf"}};
}

TEST_F(StatsDictsTest, TopologyIsItsJsonText) {
  TopologySnapshot snapshot;
  // The repeated 250 is kept, so the dictionary and the JSON must agree on how a repeat is
  // written.
  snapshot.advertised_endpoint_ids = {250, 1, 250};  // 250 is not registered
  snapshot.advertised_timesync_sources = {"gps"};
  snapshot.routers = {board("hub", {250}), board("leaf", {})};
  snapshot.links = {{"hub", "leaf"}};
  // kMax here and in next_announce_ms checks that the largest 64-bit value survives both paths.
  TopologyAnnouncer announcer{"leaf", {250}, {3001}, {"gps"}, {board("far", {1})}, kMax, 12};
  snapshot.routes = {TopologyRoute{2, "radio", {250, 1}, {3001, 3002}, {}, {announcer}, 40, 2}};
  snapshot.current_announce_interval_ms = 1000;
  snapshot.next_announce_ms = kMax;
  // The empty snapshot also checks the empty-list and zero forms.
  for (const TopologySnapshot& record : {TopologySnapshot{}, snapshot}) {
    PyRef dict = topology_to_dict(record);
    ASSERT_TRUE(dict);
    EXPECT_EQ(compact(dict.get()), write_topology_json(record));
  }
  PyRef dict = topology_to_dict(snapshot);
  // An endpoint with no registered name is written as endpoint_ followed by its number.
  PyObject* names = PyDict_GetItemString(dict.get(), "advertised_endpoints");
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GetItem(names, 0)), std::string("endpoint_250"));
}

TEST_F(StatsDictsTest, ClientStatsAreTheirJsonText) {
  // kMax in age_ms and packets_sent checks the largest 64-bit values.
  ClientStats heard{.sender_id = "leaf",
                    .connected = true,
                    .side_ids = {0, 3},
                    .side_names = {"radio", "uplink"},
                    .last_seen_ms = 10,
                    .age_ms = kMax,
                    .reachable_endpoint_ids = {1, 250},
                    .reachable_timesync_sources = {"gps"},
                    .packets_sent = kMax,
                    .packets_received = 2,
                    .bytes_sent = 3,
                    .bytes_received = 4};
  // Every field except the empty sender keeps its default, which covers the zero and empty-list
  // forms.
  ClientStats unaged{.sender_id = ""};
  for (const ClientStats& stats : {heard, unaged}) {
    PyRef dict = client_stats_to_dict(stats);
    ASSERT_TRUE(dict);
    EXPECT_EQ(compact(dict.get()), write_client_stats_json(stats));
  }
}

}  // namespace
}  // namespace vorl::python
