import struct

import pytest
import vorlnet
from conftest import BINARY, FLOAT32, STRING, UINT8, UINT32, UINT64, telemetry_error

DEFAULT_TUNING = {
    "payload_compress_threshold": 128,
    "static_string_length": 1024,
    "static_hex_length": 1024,
    "string_precision": 8,
    "max_handler_retries": 3,
    "reliable_retransmit_ms": 200,
    "reliable_max_retries": 8,
    "reliable_max_pending": 32,
    "reliable_max_return_routes": 32,
    "reliable_max_end_to_end_pending": 32,
    "reliable_max_end_to_end_ack_cache": 128,
}


def raises_runtime(call, debug):
    with pytest.raises(RuntimeError) as excinfo:
        call()
    assert type(excinfo.value) is RuntimeError
    assert excinfo.value.args == (telemetry_error(debug),)


# --- packets


def test_make_packet_fits_static_payloads(registry):
    ty = registry.data_type(UINT32, count=4)
    assert registry.packet(ty, b"\x01\x02\x03").payload == b"\x01\x02\x03" + bytes(13)
    assert registry.packet(ty, bytes(range(20))).payload == bytes(range(16))
    dynamic = registry.data_type(UINT8, static=False)
    assert registry.packet(dynamic, bytes(range(20))).payload == bytes(range(20))


def test_make_packet_keeps_endpoints_as_given(registry):
    ty = registry.data_type(UINT8, static=False)
    pkt = vorlnet.make_packet(ty, "s", [202, registry.endpoint, 202], 1, b"")
    assert pkt.endpoints == [202, registry.endpoint, 202]


def test_make_packet_takes_fresh_nonces(registry):
    ty = registry.data_type(UINT8, static=False)
    first = registry.packet(ty, b"\x01").pack()
    second = registry.packet(ty, b"\x01").pack()
    assert first != second


@pytest.mark.parametrize(
    "args, debug",
    [
        ((9999, "s", [202], 0, "not bytes at all"), "InvalidType"),
        ((0, "s", [202, 77, 78], 0, b""), 'Unpack("bad endpoint")'),
        ((0, "s", [], 0, b""), "EmptyEndpoints"),
        ((0, "s", [202], 0, b"\xff"), "InvalidUtf8"),
    ],
)
def test_make_packet_errors(args, debug):
    raises_runtime(lambda: vorlnet.make_packet(*args), debug)


def test_make_packet_payload_sizes_checked_by_the_packet(registry):
    ty = registry.data_type(UINT32, static=False)
    raises_runtime(lambda: registry.packet(ty, b"\x01\x02\x03"), "SizeMismatch { expected: 4, got: 3 }")


def test_make_packet_refuses_a_fixed_size_beyond_memory(registry):
    ty = registry.data_type(UINT64, count=2**61)  # 2**64 bytes: saturates, never allocated
    raises_runtime(lambda: registry.packet(ty, b"\x01"), 'PacketTooLarge("payload exceeds memory")')


def test_unpack_and_peek(registry):
    ty = registry.data_type(FLOAT32, count=2)
    pkt = vorlnet.make_packet(ty, "peeker", [registry.endpoint], 77, struct.pack("<2f", 1.0, 2.0))
    packed = pkt.pack()
    assert vorlnet.peek_header_py(packed) == {
        "ty": ty, "sender": "peeker", "endpoints": [registry.endpoint], "timestamp_ms": 77}
    assert list(vorlnet.peek_header_py(packed)) == ["ty", "sender", "endpoints", "timestamp_ms"]
    assert vorlnet.unpack_packet_py(packed).data_as_f32() == [1.0, 2.0]

    damaged = packed[:-1] + bytes([packed[-1] ^ 1])
    raises_runtime(lambda: vorlnet.peek_header_py(damaged), 'Unpack("crc32 mismatch")')
    raises_runtime(lambda: vorlnet.unpack_packet_py(damaged), 'Unpack("crc32 mismatch")')
    with pytest.raises(TypeError):
        vorlnet.peek_header_py(bytearray(packed))
    with pytest.raises(TypeError):
        vorlnet.unpack_packet_py(packed.hex())


# --- device identifier and tuning


def test_device_identifier():
    assert vorlnet.set_runtime_device_identifier("bench-7") == "bench-7"
    assert vorlnet.runtime_device_identifier() == "bench-7"
    raises_runtime(lambda: vorlnet.set_runtime_device_identifier(""), "BadArg")
    assert vorlnet.runtime_device_identifier() == "bench-7"


def test_tuning_defaults_and_order():
    vorlnet.set_runtime_tuning_config(**DEFAULT_TUNING)
    assert list(vorlnet.runtime_tuning_config().items()) == list(DEFAULT_TUNING.items())
    assert vorlnet.set_runtime_tuning_config() == DEFAULT_TUNING


def test_tuning_changes_only_what_is_given():
    vorlnet.set_runtime_tuning_config(**DEFAULT_TUNING)
    changed = vorlnet.set_runtime_tuning_config(string_precision=0, payload_compress_threshold=0,
                                                reliable_max_retries=None)
    assert changed == dict(DEFAULT_TUNING, string_precision=0, payload_compress_threshold=0)
    assert vorlnet.runtime_tuning_config() == changed


@pytest.mark.parametrize("name", [n for n in DEFAULT_TUNING if n not in ("payload_compress_threshold",
                                                                        "string_precision")])
def test_tuning_refuses_zero_and_changes_nothing(name):
    before = vorlnet.runtime_tuning_config()
    raises_runtime(lambda: vorlnet.set_runtime_tuning_config(string_precision=3, **{name: 0}), "BadArg")
    assert vorlnet.runtime_tuning_config() == before


def test_tuning_u32_fields():
    with pytest.raises(OverflowError):
        vorlnet.set_runtime_tuning_config(reliable_retransmit_ms=2**32)
    assert vorlnet.set_runtime_tuning_config(reliable_retransmit_ms=2**32 - 1)["reliable_retransmit_ms"] == 2**32 - 1


# --- registry


def test_register_and_describe_a_data_type(registry):
    ty = 3950
    assert vorlnet.register_data_type(ty, "PY_DESCRIBED", True, 3, UINT32, 2, [registry.endpoint, 202], reliable=1,
                                      priority=9, description="three words", e2e_encryption=1) == ty
    info = vorlnet.data_type_info(ty)
    assert info == {
        "exists": True, "id": ty, "name": "PY_DESCRIBED", "description": "three words", "is_static": True,
        "element_count": 3, "message_data_type": UINT32, "message_class": 2, "reliable": 1, "priority": 9,
        "e2e_encryption": 1, "fixed_size": 12, "endpoints": [registry.endpoint, 202]}
    assert list(info) == ["exists", "id", "name", "description", "is_static", "element_count", "message_data_type",
                          "message_class", "reliable", "priority", "e2e_encryption", "fixed_size", "endpoints"]
    assert vorlnet.data_type_info_by_name("PY_DESCRIBED") == info
    assert vorlnet.data_type_exists(ty)


def test_dynamic_type_ignores_its_count(registry):
    ty = registry.data_type(STRING, count=99, static=False)
    info = vorlnet.data_type_info(ty)
    assert (info["is_static"], info["element_count"], info["fixed_size"]) == (False, 0, 0)


def test_missing_entries():
    assert vorlnet.data_type_info(9999) == {"exists": False, "id": 9999}
    assert vorlnet.data_type_info_by_name("PY_NOBODY") == {"exists": False, "name": "PY_NOBODY"}
    assert vorlnet.endpoint_info(50) == {"exists": False, "id": 50}
    assert vorlnet.endpoint_info_by_name("PY_NOBODY") == {"exists": False, "name": "PY_NOBODY"}
    assert vorlnet.endpoint_exists(50) is False


def test_register_and_remove_an_endpoint():
    assert vorlnet.register_endpoint(240, "PY_SENSOR_BUS", True, "the bus") == 240
    info = vorlnet.endpoint_info(240)
    assert info == {"exists": True, "id": 240, "name": "PY_SENSOR_BUS", "description": "the bus",
                    "link_local_only": True}
    assert list(info) == ["exists", "id", "name", "description", "link_local_only"]
    assert vorlnet.endpoint_info_by_name("PY_SENSOR_BUS") == info
    assert vorlnet.remove_endpoint_by_name("PY_SENSOR_BUS") is True
    assert vorlnet.remove_endpoint_by_name("PY_SENSOR_BUS") is False
    assert vorlnet.remove_endpoint(240) is False
    assert vorlnet.endpoint_exists(240) is False


def test_registry_refusals(registry):
    ty = registry.data_type(UINT8)
    raises_runtime(lambda: vorlnet.register_endpoint(registry.endpoint, "PY_OTHER_NAME"), "BadArg")
    raises_runtime(lambda: vorlnet.register_data_type(3960, "PY_TO_NOWHERE", False, 0, UINT8, 0, [77]), "BadArg")
    for builtin in (200, 201, 202):
        raises_runtime(lambda: vorlnet.remove_endpoint(builtin), "BadArg")
    raises_runtime(lambda: vorlnet.remove_endpoint_by_name("VORLNET_ERROR"), "BadArg")
    raises_runtime(lambda: vorlnet.remove_data_type(5), "BadArg")
    raises_runtime(lambda: vorlnet.remove_data_type_by_name("VORLNET_TIME_SYNC_REQUEST"), "BadArg")
    assert vorlnet.remove_data_type(ty) is True
    assert vorlnet.remove_data_type(ty) is False
    assert vorlnet.remove_data_type_by_name("PY_NOBODY") is False


@pytest.mark.parametrize(
    "bytes_args, text",
    [
        ({"message_data_type": 16}, "bad message_data_type"),
        ({"message_class": 3, "reliable": 5}, "bad message_class"),
        ({"reliable": 3, "e2e_encryption": 3}, "bad reliable"),
        ({"e2e_encryption": 3}, "bad e2e_encryption"),
    ],
)
def test_register_data_type_value_checks(registry, bytes_args, text):
    args = dict(ty=3970, name="PY_CHECKED", is_static=False, element_count=0, message_data_type=UINT8,
                message_class=0, endpoints=[registry.endpoint])
    args.update(bytes_args)
    with pytest.raises(ValueError) as excinfo:
        vorlnet.register_data_type(**args)
    assert str(excinfo.value) == text
    assert not vorlnet.data_type_exists(3970)


SCHEMA = b"""{"endpoints": [{"name": "PY_JSON_ENDPOINT"}],
 "types": [{"name": "PY_JSON_TYPE", "class": "Data", "element": {"kind": "Static", "data_type": "UInt16", "count": 2},
            "endpoints": ["PY_JSON_ENDPOINT"]}]}"""


def test_schema_documents(tmp_path):
    path = tmp_path / "schema.json"
    path.write_bytes(SCHEMA.replace(b"PY_JSON", b"PY_FILE"))
    assert vorlnet.register_schema_json_file(str(path)) is None
    assert vorlnet.data_type_info_by_name("PY_FILE_TYPE")["fixed_size"] == 4

    assert vorlnet.register_schema_json_bytes(SCHEMA) is None
    assert vorlnet.endpoint_info_by_name("PY_JSON_ENDPOINT")["exists"]
    raises_runtime(lambda: vorlnet.register_schema_json_bytes(b"{"), 'Unpack("schema json")')
    raises_runtime(lambda: vorlnet.register_schema_json_bytes(b" " * 819201),
                   'PacketTooLarge("Schema JSON exceeds bounded input size")')
    raises_runtime(lambda: vorlnet.register_schema_json_file(str(tmp_path / "absent.json")),
                   'Io("schema json file")')
    with pytest.raises(TypeError):
        vorlnet.register_schema_json_bytes(SCHEMA.decode())
