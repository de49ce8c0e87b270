import enum
import inspect
import os
import pickle
import subprocess
import sys
import textwrap

import pytest
import vorlnet

FUNCTIONS = [
    "unpack_packet_py",
    "peek_header_py",
    "make_packet",
    "runtime_device_identifier",
    "set_runtime_device_identifier",
    "runtime_tuning_config",
    "set_runtime_tuning_config",
    "endpoint_exists",
    "data_type_exists",
    "register_endpoint",
    "register_data_type",
    "register_schema_json_bytes",
    "register_schema_json_file",
    "endpoint_info",
    "data_type_info",
    "endpoint_info_by_name",
    "data_type_info_by_name",
    "remove_endpoint",
    "remove_endpoint_by_name",
    "remove_data_type",
    "remove_data_type_by_name",
]

BUILTIN_TYPES = [
    ("VORLNET_ERROR", 0),
    ("VORLNET_RELIABLE_ACK", 1),
    ("VORLNET_RELIABLE_PACKET_REQUEST", 2),
    ("VORLNET_RELIABLE_PARTIAL_ACK", 3),
    ("VORLNET_TIME_SYNC_ANNOUNCE", 4),
    ("VORLNET_TIME_SYNC_REQUEST", 5),
    ("VORLNET_TIME_SYNC_RESPONSE", 6),
]
BUILTIN_ENDPOINTS = [("VORLNET_TIME_SYNC", 200), ("VORLNET_DISCOVERY", 201), ("VORLNET_ERROR", 202)]


def test_all_lists_every_addition_in_order():
    type_names = [member.name for member in vorlnet.DataType]
    endpoint_names = [member.name for member in vorlnet.DataEndpoint]
    expected = (
        ["Router", "Packet", "Relay"]
        + FUNCTIONS
        + type_names
        + ["DataType"]
        + endpoint_names
        + ["DataEndpoint", "ElemKind", "RouteSelectionMode"]
    )
    assert vorlnet.__all__ == expected
    assert vorlnet.__all__.count("VORLNET_ERROR") == 2
    for name in vorlnet.__all__:
        assert hasattr(vorlnet, name)


def test_registry_enums_hold_the_builtin_entries():
    assert [(m.name, m.value) for m in vorlnet.DataType][:7] == BUILTIN_TYPES
    assert [m.value for m in vorlnet.DataType] == list(range(19))
    assert [(m.name, m.value) for m in vorlnet.DataEndpoint] == BUILTIN_ENDPOINTS


def test_shared_name_constant_holds_the_endpoint():
    assert vorlnet.VORLNET_ERROR == 202 and type(vorlnet.VORLNET_ERROR) is int
    assert vorlnet.DataType.VORLNET_ERROR == 0
    assert vorlnet.DataEndpoint.VORLNET_ERROR == 202
    assert vorlnet.VORLNET_DISCOVERY == 201
    assert vorlnet.VORLNET_RELIABLE_ACK == 1


@pytest.mark.parametrize(
    "enum_type, members",
    [
        ("ElemKind", [("UNSIGNED", 0), ("SIGNED", 1), ("FLOAT", 2)]),
        ("RouteSelectionMode", [("Fanout", 0), ("Weighted", 1), ("Failover", 2)]),
    ],
)
def test_fixed_enums(enum_type, members):
    cls = getattr(vorlnet, enum_type)
    assert [(m.name, m.value) for m in cls] == members
    assert cls(1).name == members[1][0]
    assert cls(2) == 2


@pytest.mark.parametrize("name", ["DataType", "DataEndpoint", "ElemKind", "RouteSelectionMode"])
def test_enums_belong_to_the_module(name):
    cls = getattr(vorlnet, name)
    assert issubclass(cls, enum.IntEnum)
    assert cls.__module__ == vorlnet.__name__
    first = next(iter(cls))
    assert pickle.loads(pickle.dumps(first)) is first


def test_registrations_after_import_stay_out_of_the_enums(registry):
    ty = registry.data_type(2, name="PY_LATE_TYPE")
    assert vorlnet.data_type_exists(ty)
    assert "PY_LATE_TYPE" not in vorlnet.DataType.__members__
    assert not hasattr(vorlnet, "PY_LATE_TYPE")


def test_module_and_class_documentation():
    assert vorlnet.__doc__ == "Initializes the `vorlnet` Python extension module."
    for cls in (vorlnet.Router, vorlnet.Packet, vorlnet.Relay):
        assert cls.__module__ == "builtins"
    assert vorlnet.Packet.__doc__ == (
        "Python-visible wrapper around `Packet`.\n\nConstructed indirectly via:\n"
        "- `unpack_packet_py`\n- `make_packet`\n- callbacks (router handlers)"
    )
    assert vorlnet.Router.__doc__.startswith("Python-visible router wrapper.\n\n")
    assert vorlnet.Relay.__doc__.startswith("Python-visible relay wrapper.\n\nThe Relay:\n")
    assert str(inspect.signature(vorlnet.Relay)) == (
        "(now_ms=None, max_queue_budget=None, max_recent_rx_ids=None, starting_queue_size=None, queue_grow_step=None)"
    )


def test_function_signatures_and_documentation():
    assert str(inspect.signature(vorlnet.make_packet)) == "(ty, sender, endpoints, timestamp_ms, payload)"
    assert str(inspect.signature(vorlnet.register_endpoint)) == (
        "(endpoint, name, link_local_only=False, description='')"
    )
    assert vorlnet.make_packet.__doc__ == "Builds a `PyPacket` from explicit packet fields supplied by Python."
    assert vorlnet.unpack_packet_py.__doc__ == "Unpacks wire bytes into a `PyPacket` instance."
    assert vorlnet.remove_data_type.__doc__ in (None, "")
    assert vorlnet.make_packet.__module__ == "vorlnet"


SCHEMA = """
{
  "endpoints": [{"name": "PY_ENV_ENDPOINT"}, {"name": "make_packet"}],
  "types": [
    {"name": "PY_ENV_TYPE", "class": "Data", "element": {"kind": "Dynamic", "data_type": "UInt8"}, "endpoints": ["PY_ENV_ENDPOINT"]},
    {"name": "__version__", "class": "Data", "element": {"kind": "Dynamic", "data_type": "UInt8"}, "endpoints": ["PY_ENV_ENDPOINT"]}
  ]
}
"""


def test_names_from_schema_files_become_constants(tmp_path):
    schema = tmp_path / "schema.json"
    schema.write_text(SCHEMA)
    probe = textwrap.dedent(
        """
        import vorlnet
        print(vorlnet.PY_ENV_TYPE == vorlnet.DataType.PY_ENV_TYPE)
        print(vorlnet.PY_ENV_ENDPOINT == vorlnet.DataEndpoint.PY_ENV_ENDPOINT)
        print(vorlnet.make_packet == vorlnet.DataEndpoint.make_packet, vorlnet.__all__.count("make_packet"))
        print("__version__" in vorlnet.__all__, hasattr(vorlnet, "__version__"))
        """
    )
    env = dict(os.environ, VORLNET_STATIC_SCHEMA_PATH=str(schema))
    out = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["True", "True", "True", "2", "False", "False"]
