import struct

import pytest
import vorlnet
from conftest import (BINARY, BOOL, FLOAT32, FLOAT64, INT8, INT16, INT32, INT64, STRING, UINT8, UINT16, UINT32,
                      UINT64, telemetry_error)


def dynamic_packet(registry, kind, payload):
    return registry.packet(registry.data_type(kind, static=False), payload)


def test_no_constructor():
    with pytest.raises(TypeError):
        vorlnet.Packet()


def test_properties(registry):
    ty = registry.data_type(UINT8, count=3)
    pkt = vorlnet.make_packet(ty, "probe", [registry.endpoint, 202], 2**64 - 1, b"\x01\x02\x03")
    assert (pkt.ty, pkt.data_size, pkt.sender, pkt.endpoints, pkt.timestamp_ms, pkt.payload) == (
        ty, 3, "probe", [registry.endpoint, 202], 2**64 - 1, b"\x01\x02\x03")
    first, second = pkt.payload, pkt.payload
    assert first == second and first is not second


@pytest.mark.parametrize("name", ["ty", "data_size", "sender", "endpoints", "timestamp_ms", "payload"])
def test_properties_are_read_only(registry, name):
    pkt = dynamic_packet(registry, UINT8, b"\x01")
    with pytest.raises(AttributeError):
        setattr(pkt, name, 3)
    with pytest.raises(AttributeError):
        delattr(pkt, name)


READERS = [
    # kind, payload, method, result
    (UINT8, b"\x01\xff", "data_as_u8", b"\x01\xff"),
    (UINT16, struct.pack("<2H", 65535, 1), "data_as_u16", [65535, 1]),
    (UINT32, struct.pack("<I", 4000000000), "data_as_u32", [4000000000]),
    (UINT64, b"\xff" * 8, "data_as_u64", [18446744073709551615]),
    (INT8, b"\xff\x80\x7f", "data_as_i8", [-1, -128, 127]),
    (INT16, struct.pack("<h", -300), "data_as_i16", [-300]),
    (INT32, struct.pack("<i", -2147483648), "data_as_i32", [-2147483648]),
    (INT64, struct.pack("<q", -(2**63)), "data_as_i64", [-(2**63)]),
    (FLOAT32, struct.pack("<2f", 1.5, -0.25), "data_as_f32", [1.5, -0.25]),
    (FLOAT64, struct.pack("<d", 0.1), "data_as_f64", [0.1]),
    (BOOL, b"\x00\x02\x01", "data_as_bool", [False, True, True]),
    (STRING, b"hi\x00\x00", "data_as_string", "hi"),
]


@pytest.mark.parametrize("kind, payload, method, expected", READERS)
def test_typed_readers(registry, kind, payload, method, expected):
    result = getattr(dynamic_packet(registry, kind, payload), method)()
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(result, list) and result:
        assert type(result[0]) is type(expected[0])


@pytest.mark.parametrize(
    "kind, payload, method, debug",
    [
        (FLOAT64, struct.pack("<d", 1.5), "data_as_f32", "TypeMismatch { expected: 4, got: 8 }"),
        (UINT32, struct.pack("<I", 1), "data_as_i32", "TypeMismatch { expected: 4, got: 4 }"),
        (BINARY, b"\x01", "data_as_u8", "TypeMismatch { expected: 1, got: 1024 }"),
        (UINT8, b"a", "data_as_string", "TypeMismatch { expected: 1024, got: 1 }"),
    ],
)
def test_reader_errors(registry, kind, payload, method, debug):
    pkt = dynamic_packet(registry, kind, payload)
    with pytest.raises(RuntimeError) as excinfo:
        getattr(pkt, method)()
    assert str(excinfo.value) == telemetry_error(debug)


def test_binary_payload_stays_readable(registry):
    pkt = dynamic_packet(registry, BINARY, b"\x00\x09")
    assert pkt.payload == b"\x00\x09"


def test_pack_round_trips(registry):
    pkt = dynamic_packet(registry, UINT16, struct.pack("<3H", 1, 2, 3))
    packed = pkt.pack()
    assert isinstance(packed, bytes) and len(packed) == pkt.wire_size()
    back = vorlnet.unpack_packet_py(packed)
    assert (back.ty, back.sender, back.endpoints, back.timestamp_ms, back.payload) == (
        pkt.ty, pkt.sender, pkt.endpoints, pkt.timestamp_ms, pkt.payload)


def test_text_forms(registry):
    endpoint_name = vorlnet.endpoint_info(registry.endpoint)["name"]
    numbers = registry.data_type(UINT8, static=False, name="PY_TEXT_NUMBERS")
    pkt = registry.packet(numbers, b"\x01\x02")
    header = f"Type: PY_TEXT_NUMBERS, Data Size: 2, Sender: a, Endpoints: [{endpoint_name}], Timestamp: 5 (0s 005ms)"
    assert pkt.header_string() == header
    assert str(pkt) == "{" + header + ", Data: (1, 2)}"

    blob = registry.data_type(BINARY, static=False, name="PY_TEXT_BLOB")
    pkt = registry.packet(blob, b"\x01\x02", timestamp_ms=1709164800000)
    assert str(pkt) == (
        f"Type: PY_TEXT_BLOB, Data Size: 2, Sender: a, Endpoints: [{endpoint_name}], "
        "Timestamp: 1709164800000 (2024-02-29 00:00:00.000Z), Data (hex): 0x01 0x02"
    )

    warning = registry.data_type(FLOAT64, static=False, message_class=2)
    assert str(registry.packet(warning, struct.pack("<d", 1.5))).endswith(", Warning: (1.50000000)}")


def test_method_signatures():
    assert vorlnet.Packet.pack.__text_signature__ == "($self)"
    assert vorlnet.Packet.pack.__doc__ == "Pack to wire format bytes."
    assert vorlnet.Packet.data_as_u16.__doc__.endswith("for unsigned 16-bit arrays.")
    assert vorlnet.Packet.ty.__doc__ == "DataType as an integer (see `DataType` IntEnum)."
