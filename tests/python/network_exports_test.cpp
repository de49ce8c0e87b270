#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "embedded_python.h"
#include "python_api/relay_object.h"
#include "python_api/router_object.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"

PyMODINIT_FUNC PyInit_vorlnet();

namespace vorl::python {
namespace {

// The network of network.py, driven from Python in the embedded
// interpreter, with the module made from the same objects as this test: each
// export a Python method gives is checked against the JSON text the core
// writes from the same node's record, parsed with json.loads, in the key
// order of the text (the runtime statistics move a few keys of each side).
class NetworkExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::start_interpreter();
    PyRef sys(PyImport_ImportModule("sys"));
    PyRef modules(PyObject_GetAttrString(sys.get(), "modules"));
    if (PyDict_GetItemString(modules.get(), "vorlnet") != nullptr) return;
    auto* def = reinterpret_cast<PyModuleDef*>(PyInit_vorlnet());
    PyRef types(PyImport_ImportModule("types"));
    PyRef spec(PyObject_CallMethod(types.get(), "SimpleNamespace", nullptr));
    PyRef name(PyUnicode_FromString("vorlnet"));
    PyObject_SetAttrString(spec.get(), "name", name.get());
    PyRef module(PyModule_FromDefAndSpec(def, spec.get()));
    ASSERT_TRUE(module);
    ASSERT_EQ(PyModule_ExecDef(module.get(), def), 0);
    PyDict_SetItemString(modules.get(), "vorlnet", module.get());
    PyRef path(PyObject_GetAttrString(sys.get(), "path"));
    PyRef tests(PyUnicode_FromString(VORLNET_PYTHON_TESTS_DIR));
    PyList_Insert(path.get(), 0, tests.get());
  }

  void SetUp() override {
    PyRef done(PyRun_String(R"(
import vorlnet
from network import Network, same_as_text

vorlnet.register_endpoint(120, "NET_A")
vorlnet.register_endpoint(121, "NET_B")
ty = vorlnet.register_data_type(3950, "NET_READING", True, 2, 2, 0, [121])
net = Network(120, 121, lambda packet: None, lambda packet: None)
for node in net.nodes():
    node.announce_discovery()
net.run(200)
net.a.log_bytes(ty, b"\x01\x02")
net.a.send_p2p_to_hostname("net-b", 7, 3, b"unbound")
net.run(100)
)",
                            Py_file_input, names_.get(), names_.get()));
    if (!done) PyErr_Print();
    ASSERT_TRUE(done);
  }
  void TearDown() override {
    EXPECT_EQ(PyErr_Occurred(), nullptr) << "an exception was left behind";
  }

  PyRef node(const char* name) {
    return PyRef(PyObject_GetAttrString(PyDict_GetItemString(names_.get(), "net"), name));
  }

  // Whether `method(*args)` of the node gives what `text` holds.
  bool same(PyObject* node, const char* method, PyObject* args, const std::string& text, bool runtime) {
    PyRef bound(PyObject_GetAttrString(node, method));
    PyRef exported(PyObject_Call(bound.get(), args, nullptr));
    if (!exported) {
      PyErr_Print();
      return false;
    }
    PyRef call_args(Py_BuildValue("(Os#O)", exported.get(), text.data(), static_cast<Py_ssize_t>(text.size()),
                                  runtime ? Py_True : Py_False));
    PyRef result(PyObject_Call(PyDict_GetItemString(names_.get(), "same_as_text"), call_args.get(), nullptr));
    if (!result) {
      PyErr_Print();
      return false;
    }
    return result.get() == Py_True;
  }

  // The four exports of `node`, whose core node is `core`, with the peers
  // it knows by name.
  template <typename Core>
  void check_exports(PyObject* node, Core& core, std::initializer_list<const char*> peers) {
    PyRef none_args(PyTuple_New(0));
    EXPECT_TRUE(same(node, "export_runtime_stats", none_args.get(), write_runtime_stats_json(core.runtime_stats()),
                     true));
    EXPECT_TRUE(same(node, "export_topology", none_args.get(), write_topology_json(core.export_topology()), false));
    for (const char* peer : peers) {
      PyRef args(Py_BuildValue("(s)", peer));
      const std::optional<ClientStats> stats = core.client_stats(peer);
      EXPECT_TRUE(stats.has_value()) << peer;
      EXPECT_TRUE(same(node, "client_stats", args.get(), write_client_stats_json(stats), false)) << peer;
    }
    // No record: None against the text "null".
    PyRef nobody(Py_BuildValue("(s)", "nobody"));
    EXPECT_TRUE(same(node, "client_stats", nobody.get(), write_client_stats_json(core.client_stats("nobody")), false));
    PyRef layout(PyObject_CallMethod(node, "export_memory_layout_json", nullptr));
    ASSERT_TRUE(layout);
    EXPECT_EQ(PyUnicode_AsUTF8(layout.get()), core.export_memory_layout_json());
  }

  PyRef names_{PyDict_New()};
};

TEST_F(NetworkExportsTest, EveryExportOfEveryNodeIsItsJsonText) {
  PyRef a(node("a")), b(node("b")), relay(node("relay"));
  ASSERT_TRUE(a && b && relay);
  check_exports(a.get(), PyRouter::of(a.get()).core->router, {"net-relay", "net-b"});
  check_exports(b.get(), PyRouter::of(b.get()).core->router, {"net-relay", "net-a"});
  check_exports(relay.get(), PyRelay::of(relay.get()).core->relay, {"net-a", "net-b"});
}

}  // namespace
}  // namespace vorl::python
