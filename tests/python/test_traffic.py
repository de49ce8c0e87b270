import pytest
import vorlnet
from conftest import Received, Sent, UINT8, expect_error, expect_noted, expect_unnoted, telemetry_error


def node(endpoint=None, handler=None):
    handlers = [(endpoint, handler, None)] if handler else None
    return vorlnet.Router(handlers=handlers, now_ms=lambda: 10, timesync_enabled=False)


@pytest.fixture
def pair(registry):
    """Router `a` with one packed side (`a_out`); router `b`, whose handler
    (`b_got`) takes the registry's endpoint. Without discovery a router
    sends on its only side."""

    class Pair:
        pass

    p = Pair()
    p.a, p.a_out = node(), Sent()
    p.a.add_side_packed("to b", p.a_out)
    p.b_got = Received()
    p.b = node(registry.endpoint, p.b_got)
    p.b_side = p.b.add_side_packed("to a", Sent())
    p.ty = registry.data_type(UINT8, 2)
    p.packet = registry.packet(p.ty, b"\x07\x08")
    return p


def test_transmit_then_receive_on_a_side(pair):
    before = str(pair.packet)
    assert pair.a.transmit_message(pair.packet) is None
    assert str(pair.packet) == before  # the core sent a copy
    assert pair.a_out.types() == [pair.ty]
    for frame in pair.a_out.take():
        assert pair.b.receive_packed_from_side(pair.b_side, frame) is None
    assert pair.b_got.payloads() == [b"\x07\x08"]


def test_transmit_then_receive_on_a_packet_side(pair):
    a, bus = node(), Sent()
    a.add_side_packet("bus", bus)
    a.transmit_message(pair.packet)
    sent = bus.take()
    assert len(sent) == 1 and isinstance(sent[0], vorlnet.Packet) and str(sent[0]) == str(pair.packet)
    pair.b.receive_packet_from_side(pair.b_side, sent[0])
    assert pair.b_got.payloads() == [b"\x07\x08"]


def test_queued_transmits_wait_for_processing(pair):
    pair.a.transmit_message_queue(pair.packet)
    pair.a.transmit_packed_message_queue(pair.packet.pack())
    assert pair.ty not in pair.a_out.types()
    pair.a.process_send_queue()
    # The second is the same packet: the duplicate check lets one through.
    assert pair.a_out.types().count(pair.ty) == 1


def test_transmit_packed_message(pair, registry):
    pair.a.transmit_packed_message(pair.packet.pack())
    assert pair.a_out.types() == [pair.ty]
    # Sending the same packet again is a duplicate and goes nowhere.
    pair.a.transmit_message(pair.packet)
    assert pair.a_out.types() == [pair.ty]


@pytest.mark.parametrize(
    "method, argument",
    [
        ("receive_packed", lambda p: p.packet.pack()),
        ("receive_packet", lambda p: p.packet),
    ],
)
def test_local_receive_at_once_and_queued(pair, method, argument):
    getattr(pair.b, method)(argument(pair))
    assert pair.b_got.payloads() == [b"\x07\x08"]
    other = vorlnet.make_packet(pair.ty, "a", [pair.packet.endpoints[0]], 6, b"\x09")
    getattr(pair.b, method + "_queue")(argument(type("P", (), {"packet": other})))
    assert len(pair.b_got.packets) == 1  # queued as the node's own item
    pair.b.process_received_queue()
    assert pair.b_got.payloads() == [b"\x07\x08", b"\x09\x00"]


@pytest.mark.parametrize(
    "method, argument",
    [
        ("receive_packed_from_side", lambda p: p.packet.pack()),
        ("receive_packet_from_side", lambda p: p.packet),
        ("receive_packed_queue_from_side", lambda p: p.packet.pack()),
        ("receive_packet_queue_from_side", lambda p: p.packet),
    ],
)
def test_side_receive(pair, method, argument):
    getattr(pair.b, method)(pair.b_side, argument(pair))
    if "queue" in method:
        assert pair.b_got.packets == []
        pair.b.process_received_queue()
    assert pair.b_got.payloads() == [b"\x07\x08"]
    # Ingress off: the core refuses what arrives on the side.
    pair.b.set_side_ingress_enabled(pair.b_side, False)
    expect_error(RuntimeError, telemetry_error('HandlerError("router: ingress disabled for side id")'),
                 getattr(pair.b, method), pair.b_side, argument(pair))


def test_receive_packed_rejects_damaged_bytes(pair):
    frame = bytearray(pair.packet.pack())
    frame[-1] ^= 0xFF
    with pytest.raises(RuntimeError) as excinfo:
        pair.b.receive_packed(bytes(frame))
    assert str(excinfo.value).startswith("Telemetry error: ")
    assert pair.b_got.packets == []


@pytest.mark.parametrize("method", ["receive_packed", "receive_packed_queue", "transmit_packed_message",
                                    "transmit_packed_message_queue"])
def test_bytes_arguments(pair, method):
    # Converted in the body: the TypeError names no argument.
    expect_unnoted(TypeError, getattr(pair.a, method), bytearray(pair.packet.pack()))
    expect_unnoted(TypeError, getattr(pair.a, method), pair.packet)


@pytest.mark.parametrize("method", ["receive_packed_from_side", "receive_packed_queue_from_side"])
def test_side_bytes_arguments(pair, method):
    expect_noted(OverflowError, "side_id", getattr(pair.b, method), -1, b"")
    expect_unnoted(TypeError, getattr(pair.b, method), 0, "text")
    expect_error(RuntimeError, telemetry_error('HandlerError("router: invalid side id")'), getattr(pair.b, method),
                 7, pair.packet.pack())


@pytest.mark.parametrize("method", ["receive_packet", "receive_packet_queue", "transmit_message",
                                    "transmit_message_queue"])
def test_packet_arguments(pair, method):
    expect_noted(TypeError, "packet", getattr(pair.a, method), pair.packet.pack())
    with pytest.raises(TypeError):
        getattr(pair.a, method)()


def test_side_packet_arguments(pair):
    expect_noted(OverflowError, "side_id", pair.b.receive_packet_from_side, 2**32, pair.packet)
    expect_noted(TypeError, "packet", pair.b.receive_packet_queue_from_side, 0, None)
    # Keywords name the arguments as the signature does.
    pair.b.receive_packet_from_side(packet=pair.packet, side_id=pair.b_side)
    assert len(pair.b_got.packets) == 1


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_failing_side_tx_is_the_methods_error(pair):
    def refuse(frame):
        raise OSError("link down")

    a = node()
    a.add_side_packed("broken", refuse)
    expect_error(RuntimeError, telemetry_error('HandlerError("tx handler failed")'), a.transmit_message, pair.packet)


def test_traffic_signatures():
    expected = {
        "transmit_message": "($self, packet)",
        "transmit_message_queue": "($self, packet)",
        "transmit_packed_message": "($self, data)",
        "transmit_packed_message_queue": "($self, data)",
        "receive_packed": "($self, data)",
        "receive_packet": "($self, packet)",
        "receive_packed_from_side": "($self, side_id, data)",
        "receive_packed_queue": "($self, data)",
        "receive_packet_queue": "($self, packet)",
        "receive_packed_queue_from_side": "($self, side_id, data)",
        "receive_packet_from_side": "($self, side_id, packet)",
        "receive_packet_queue_from_side": "($self, side_id, packet)",
    }
    assert {name: getattr(vorlnet.Router, name).__text_signature__ for name in expected} == expected
