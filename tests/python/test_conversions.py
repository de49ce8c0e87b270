"""Each conversion kind, through a module function that takes it: the values
it accepts, its exact errors and the note naming the argument."""

import numpy
import pytest
import vorlnet
from conftest import UINT8


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class BadIndex:
    def __index__(self):
        raise ValueError("no index here")


def raises(call, exception, text, note):
    with pytest.raises(exception) as excinfo:
        call()
    assert type(excinfo.value) is exception
    assert str(excinfo.value) == text
    assert getattr(excinfo.value, "__notes__", []) == ([f"while processing '{note}'"] if note else [])


@pytest.mark.parametrize("value", [0, 4294967295, True, Index(7), numpy.uint32(12)])
def test_u32_accepts(value):
    assert vorlnet.data_type_exists(value) is (int(value) <= 18)


@pytest.mark.parametrize(
    "value, exception, text",
    [
        (-1, OverflowError, "can't convert negative int to unsigned"),
        (4294967296, OverflowError, "int too big to convert"),
        (2**64, OverflowError, "int too big to convert"),
        (3.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("3", TypeError, "'str' object cannot be interpreted as an integer"),
        (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
        (BadIndex(), ValueError, "no index here"),
    ],
)
def test_u32_errors(value, exception, text):
    raises(lambda: vorlnet.data_type_exists(value), exception, text, "ty")


def test_u64_range():
    tuning = vorlnet.set_runtime_tuning_config(payload_compress_threshold=2**64 - 1)
    assert tuning["payload_compress_threshold"] == 2**64 - 1
    raises(lambda: vorlnet.set_runtime_tuning_config(payload_compress_threshold=2**64), OverflowError,
           "int too big to convert", "payload_compress_threshold")
    raises(lambda: vorlnet.set_runtime_tuning_config(static_hex_length=-5), OverflowError,
           "can't convert negative int to unsigned", "static_hex_length")


def test_u8_range(registry):
    ty = 3900
    assert vorlnet.register_data_type(ty, "PY_U8_MAX", False, 0, UINT8, 0, [registry.endpoint], priority=255) == ty
    raises(lambda: vorlnet.register_data_type(3901, "PY_U8_OVER", False, 0, UINT8, 0, [registry.endpoint],
                                              priority=256),
           OverflowError, "int too big to convert", "priority")


@pytest.mark.parametrize("value, expected", [(True, True), (False, False), (numpy.bool_(True), True),
                                             (numpy.bool_(False), False)])
def test_bool_accepts(registry, value, expected):
    endpoint = vorlnet.register_endpoint(registry.endpoint + 1000, f"PY_BOOL_{registry.endpoint}_{expected}",
                                         link_local_only=value)
    assert vorlnet.endpoint_info(endpoint)["link_local_only"] is expected
    vorlnet.remove_endpoint(endpoint)


@pytest.mark.parametrize("value, type_name", [(1, "int"), (0, "int"), (None, "NoneType"), ("yes", "str")])
def test_bool_errors(value, type_name):
    raises(lambda: vorlnet.register_endpoint(99, "PY_NEVER", link_local_only=value), TypeError,
           f"'{type_name}' object cannot be converted to 'bool'", "link_local_only")


def test_text():
    assert vorlnet.endpoint_info_by_name("VORLNET_ERROR")["id"] == 202
    raises(lambda: vorlnet.endpoint_info_by_name(b"VORLNET_ERROR"), TypeError,
           "'bytes' object cannot be converted to 'str'", "name")
    with pytest.raises(UnicodeEncodeError) as excinfo:
        vorlnet.endpoint_info_by_name("\ud800")
    assert excinfo.value.__notes__ == ["while processing 'name'"]


@pytest.mark.parametrize("value", [bytearray(b"x"), memoryview(b"x"), "x", [1]])
def test_bytes_refuses_everything_but_bytes(value):
    # Converted in the function's body: no note.
    raises(lambda: vorlnet.peek_header_py(value), TypeError,
           f"'{type(value).__name__}' object cannot be converted to 'bytes'", None)


def test_bytes_subclass_is_bytes():
    class Raw(bytes):
        pass

    with pytest.raises(RuntimeError):  # accepted, then refused by the envelope reader
        vorlnet.peek_header_py(Raw(b"\x00"))


@pytest.mark.parametrize("value", [[202], (202,), range(202, 203), numpy.array([202], dtype=numpy.uint32)])
def test_sequence_accepts(registry, value):
    assert vorlnet.make_packet(0, "s", value, 0, b"").endpoints == [202]


@pytest.mark.parametrize(
    "value, exception, text",
    [
        ("ab", TypeError, "'str' object cannot be converted to 'Sequence'"),
        (202, TypeError, "'int' object cannot be converted to 'Sequence'"),
        ({202: 1}, TypeError, "'dict' object cannot be converted to 'Sequence'"),
        ([202, -1], OverflowError, "can't convert negative int to unsigned"),
        ([1.5], TypeError, "'float' object cannot be interpreted as an integer"),
    ],
)
def test_sequence_errors(value, exception, text):
    raises(lambda: vorlnet.make_packet(0, "s", value, 0, b""), exception, text, "endpoints")


@pytest.mark.parametrize("value", [b"ab", bytearray(b"ab"), [97, 98], (97, 98), numpy.array([97, 98])])
def test_payload_accepts(registry, value):
    ty = registry.data_type(UINT8, static=False)
    assert registry.packet(ty, value).payload == b"ab"


@pytest.mark.parametrize(
    "value, exception, text",
    [
        ("ab", TypeError, "'str' object cannot be converted to 'bytes'"),
        (7, TypeError, "'int' object cannot be converted to 'bytes'"),
        ([1, 256], OverflowError, "byte must be in range(0, 256)"),
        ([-1], OverflowError, "byte must be in range(0, 256)"),
        ([2**70], OverflowError, "byte must be in range(0, 256)"),
        ([1.0], TypeError, "'float' object cannot be interpreted as an integer"),
    ],
)
def test_payload_errors(registry, value, exception, text):
    ty = registry.data_type(UINT8, static=False)
    raises(lambda: registry.packet(ty, value), exception, text, None)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: vorlnet.data_type_exists(), "data_type_exists() missing required argument 'ty' (pos 1)"),
        (lambda: vorlnet.data_type_exists(1, 2), "data_type_exists() takes at most 1 arguments (2 given)"),
        (lambda: vorlnet.data_type_exists(1, ty=1), "data_type_exists() got multiple values for argument 'ty'"),
        (lambda: vorlnet.data_type_exists(id=1), "data_type_exists() got an unexpected keyword argument 'id'"),
    ],
)
def test_argument_matching(call, text):
    raises(call, TypeError, text, None)


def test_arguments_by_keyword(registry):
    ty = registry.data_type(UINT8, static=False)
    pkt = vorlnet.make_packet(payload=b"\x05", timestamp_ms=9, endpoints=[registry.endpoint], sender="k", ty=ty)
    assert (pkt.payload, pkt.timestamp_ms, pkt.sender) == (b"\x05", 9, "k")
