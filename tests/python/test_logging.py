import struct

import pytest
import vorlnet
from conftest import (BINARY, FLOAT32, UINT16, UINT32, UINT64, UINT8, expect_error, expect_noted, expect_unnoted,
                      telemetry_error)

UNREGISTERED = 4000


@pytest.fixture
def logger(registry, received):
    """A router whose handler receives what it logs for the registry's endpoint."""
    return vorlnet.Router(handlers=[(registry.endpoint, received, None)], now_ms=lambda: 77, timesync_enabled=False)


@pytest.mark.parametrize(
    "count, data, payload",
    [
        (4, b"\x01\x02\x03", b"\x01\x02\x03" + bytes(13)),  # padded with zeros
        (4, bytes(range(20)), bytes(range(16))),  # cut to the fixed size
        (4, bytes(range(16)), bytes(range(16))),
    ],
)
def test_log_bytes_fits_a_static_type(registry, logger, received, count, data, payload):
    ty = registry.data_type(UINT32, count)
    assert logger.log_bytes(ty, data) is None
    assert received.payloads() == [payload]


def test_log_bytes_keeps_a_dynamic_payload(registry, logger, received):
    ty = registry.data_type(BINARY, static=False)
    logger.log_bytes(ty, bytes(300))
    logger.log_bytes(ty, b"")
    assert received.payloads() == [bytes(300), b""]


def test_log_bytes_timestamp_and_queue(registry, logger, received):
    ty = registry.data_type(UINT8, 2)
    logger.log_bytes(ty, b"\x01\x02", timestamp_ms=123456)
    logger.log_bytes(ty, b"\x03\x04")
    assert [p.timestamp_ms for p in received.packets] == [123456, 77]
    logger.log_bytes(ty, b"\x05", None, True)
    assert len(received.packets) == 2  # waits on the TX queue
    logger.process_send_queue()
    assert received.payloads()[2:] == [b"\x05\x00"]


def test_log_bytes_errors(registry, logger):
    ty = registry.data_type(UINT8, 2)
    expect_unnoted(TypeError, logger.log_bytes, ty, bytearray(2))
    # The type is checked before the data.
    expect_error(RuntimeError, telemetry_error("InvalidType"), logger.log_bytes, UNREGISTERED, bytearray(2))
    expect_noted(OverflowError, "ty", logger.log_bytes, -1, b"")
    expect_noted(OverflowError, "timestamp_ms", logger.log_bytes, ty, b"", -1)
    expect_noted(TypeError, "queue", logger.log_bytes, ty, b"", None, 1)
    with pytest.raises(TypeError):
        logger.log_bytes(ty)


@pytest.mark.parametrize(
    "data, payload",
    [
        ("h\u00e9", b"h\xc3\xa9"),  # UTF-8
        (3, bytes(3)),  # what bytes(3) gives
        ([1, 2, 255], b"\x01\x02\xff"),
        (bytearray(b"ab"), b"ab"),
        (memoryview(b"xyz"), b"xyz"),
    ],
)
def test_log_data_to_bytes(registry, logger, received, data, payload):
    ty = registry.data_type(BINARY, static=False)
    logger.log(ty, data, 1, vorlnet.ElemKind.UNSIGNED)
    assert received.payloads() == [payload]


def test_log_memoryview_of_wider_items(registry, logger, received):
    import array

    ty = registry.data_type(BINARY, static=False)
    logger.log(ty, array.array("H", [0x0102, 0x0304]), 2, 0)
    assert received.payloads() == [b"\x02\x01\x04\x03"]


@pytest.mark.parametrize(
    "kind, count, data, elem_size, elem_kind, payload",
    [
        # Two floats from two bytes: the bytes, then six zero bytes.
        (FLOAT32, 2, b"\x01\x02", 4, 2, b"\x01\x02" + bytes(6)),
        (FLOAT32, 2, struct.pack("<2f", 1.5, -2.0), 4, 2, struct.pack("<2f", 1.5, -2.0)),
        (UINT16, 3, struct.pack("<3H", 1, 2, 3), 2, 0, struct.pack("<3H", 1, 2, 3)),
        (UINT16, 3, struct.pack("<3h", -1, 2, -3), 2, 1, struct.pack("<3h", -1, 2, -3)),
        (UINT32, 2, struct.pack("<Q", 2**64 - 1), 8, 0, struct.pack("<Q", 2**64 - 1)),
        (UINT8, 3, b"\xff\x80", 1, 1, b"\xff\x80\x00"),
        (UINT32, 2, struct.pack("<d", 0.25), 8, 2, struct.pack("<d", 0.25)),
    ],
)
def test_log_elements(registry, logger, received, kind, count, data, elem_size, elem_kind, payload):
    ty = registry.data_type(kind, count)
    assert logger.log(ty, data, elem_size, elem_kind) is None
    assert received.payloads() == [payload]


def test_log_empty_unsigned_bytes(registry, logger, received):
    ty = registry.data_type(BINARY, static=False)
    logger.log(ty, b"", 1, 0)
    assert received.payloads() == [b""]


@pytest.mark.parametrize(
    "static, data, elem_size, elem_kind, text",
    [
        (False, b"abc", 2, 0, "buffer length not divisible by elem_size"),
        (False, b"", 1, 1, "buffer length not divisible by elem_size"),
        (False, b"", 4, 2, "buffer length not divisible by elem_size"),
        # A static type of 6 bytes cannot hold 4-byte elements, whatever the data.
        (True, bytes(8), 4, 0, "buffer length not divisible by elem_size"),
        (True, b"", 4, 1, "buffer length not divisible by elem_size"),
        (False, b"ab", 2, 2, "unsupported elem_kind/elem_size combination"),
        (False, b"a", 1, 2, "unsupported elem_kind/elem_size combination"),
        (False, b"ab", 2, 3, "unsupported elem_kind/elem_size combination"),
        (False, b"abc", 3, 0, "elem_size must be 1,2,4,8"),
    ],
)
def test_log_value_errors(registry, logger, received, static, data, elem_size, elem_kind, text):
    ty = registry.data_type(UINT16, 3, static=static)
    expect_error(ValueError, text, logger.log, ty, data, elem_size, elem_kind)
    assert received.packets == []


def test_log_check_order(logger):
    # The element size first, then the type, then the data.
    expect_error(ValueError, "elem_size must be 1,2,4,8", logger.log, UNREGISTERED, b"", 3, 0)
    expect_error(RuntimeError, telemetry_error("InvalidType"), logger.log, UNREGISTERED, 1.5, 4, 0)
    expect_noted(OverflowError, "elem_kind", logger.log, UNREGISTERED, b"", 4, -1)


def test_log_data_errors_reach_the_caller(registry, logger):
    ty = registry.data_type(BINARY, static=False)
    # bytes(1.5) fails, and so does memoryview(1.5): its error is raised.
    with pytest.raises(TypeError) as excinfo:
        logger.log(ty, 1.5, 1, 0)
    assert "memoryview" in str(excinfo.value)
    with pytest.raises(UnicodeEncodeError):
        logger.log(ty, "\ud800", 1, 0)


@pytest.mark.parametrize(
    "values, expected",
    [
        ([1.5, 2.5, 3.5], [1.5, 2.5]),  # cut
        ([1.5], [1.5, 0.0]),  # padded
        ((4, 8), [4.0, 8.0]),
        ([0.1, 0], [struct.unpack("<f", struct.pack("<f", 0.1))[0], 0.0]),  # nearest f32
    ],
)
def test_log_f32_fits_a_static_type(registry, logger, received, values, expected):
    ty = registry.data_type(FLOAT32, 2)
    logger.log_f32(ty, values)
    assert received.packets[0].data_as_f32() == expected


def test_log_f32_keeps_every_value_of_a_dynamic_type(registry, logger, received):
    ty = registry.data_type(FLOAT32, static=False)
    logger.log_f32(ty, [1.0, 2.0, 3.0], 5, False)
    assert received.payloads() == [struct.pack("<3f", 1.0, 2.0, 3.0)]
    assert received.packets[0].timestamp_ms == 5


def test_log_f32_errors(registry, logger):
    ty = registry.data_type(FLOAT32, 2)
    expect_error(TypeError, "Can't extract `str` to `Vec`", logger.log_f32, ty, "1.0")
    expect_unnoted(TypeError, logger.log_f32, ty, 1.0)
    expect_unnoted(TypeError, logger.log_f32, ty, [1.0, "x"])
    expect_error(RuntimeError, telemetry_error("InvalidType"), logger.log_f32, UNREGISTERED, "1.0")
    # A static size that is not a whole number of floats.
    six_bytes = registry.data_type(UINT16, 3)
    expect_error(RuntimeError, telemetry_error("BadArg"), logger.log_f32, six_bytes, [1.0])


def test_a_fixed_size_no_payload_can_have(registry, logger, received):
    ty = registry.data_type(UINT64, 2**61)  # 2**64 bytes: refused, never allocated
    too_large = telemetry_error('PacketTooLarge("payload exceeds memory")')
    expect_error(RuntimeError, too_large, logger.log_bytes, ty, b"\x01")
    expect_error(RuntimeError, too_large, logger.log, ty, b"\x01", 8, 0)
    assert received.packets == []


def test_logging_signatures():
    assert vorlnet.Router.log.__text_signature__ == (
        "($self, ty, data, elem_size, elem_kind, timestamp_ms=None, queue=False)")
    assert vorlnet.Router.log_bytes.__text_signature__ == "($self, ty, data, timestamp_ms=None, queue=False)"
    assert vorlnet.Router.log_f32.__text_signature__ == "($self, ty, values, timestamp_ms=None, queue=False)"
