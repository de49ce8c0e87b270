import gc
import sys
import weakref

import pytest
import vorlnet
from conftest import expect_error, expect_noted, expect_unnoted, telemetry_error

BAD_ARG = telemetry_error("BadArg")


class Calls:
    """A port or stream callable that keeps what it is given and may raise."""

    def __init__(self, tag, order=None):
        self.tag = tag
        self.order = order if order is not None else []
        self.got = []
        self.fail = False

    def __call__(self, meta, payload):
        self.order.append(self.tag)
        self.got.append((meta, payload))
        if self.fail:
            raise ValueError("refused")


def node(hostname):
    """A router reaches itself by its own hostname and address, which its
    address book always holds."""
    return vorlnet.Router(now_ms=lambda: 1000, hostname=hostname, timesync_enabled=False)


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_message_reaches_every_callable_of_a_port_in_binding_order():
    router = node("py-p2p-self")
    order = []
    first, second = Calls("f", order), Calls("g", order)
    assert router.bind_p2p_port(7, first) is None
    assert router.bind_p2p_port(port=7, callback=second) is None

    assert router.send_p2p_to_hostname("py-p2p-self", 7, 3, b"hello") is None
    assert order == ["f", "g"]
    meta, payload = first.got[0]
    assert list(meta) == ["source_hostname", "source_address", "source_port", "destination_port"]
    assert meta["source_hostname"] == "py-p2p-self"
    assert (meta["source_port"], meta["destination_port"]) == (3, 7)
    assert payload == b"hello" and type(payload) is bytes
    assert second.got[0] == first.got[0]

    # By address, src_port 0 allowed, a bytes subclass as payload.
    class Frame(bytes):
        pass

    address = router.resolve_hostname("py-p2p-self")["address"]
    assert meta["source_address"] == address
    assert router.send_p2p_to_address(address, 7, 0, Frame(b"x")) is None
    assert order == ["f", "g", "f", "g"]
    assert first.got[1][0]["source_port"] == 0

    # The first callable that raises ends the delivery.
    first.fail = True
    with pytest.raises(RuntimeError, match="p2p handler error"):
        router.send_p2p_to_address(address, 7, 1, b"")
    assert order == ["f", "g", "f", "g", "f"]

    # Clearing drops both; an unbound port takes the message silently.
    assert router.clear_p2p_port(7) is None
    assert router.send_p2p_to_address(address, 7, 1, b"") is None
    assert len(order) == 5
    assert router.clear_p2p_port(9) is None
    assert router.clear_p2p_stream_port(0) is None


def test_cleared_callables_stay_referenced_by_the_object():
    router = node("py-p2p-refs")

    def callback(meta, payload):
        pass

    watched = weakref.ref(callback)
    before = sys.getrefcount(callback)
    router.bind_p2p_port(4, callback)
    router.bind_p2p_stream_port(4, callback)
    assert sys.getrefcount(callback) == before + 4  # two adaptors, two in the object's list
    router.clear_p2p_port(4)
    router.clear_p2p_stream_port(4)
    assert sys.getrefcount(callback) == before + 2
    del callback
    gc.collect()
    assert watched() is not None
    del router
    gc.collect()
    assert watched() is None


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_non_callable_fails_only_when_a_message_arrives():
    router = node("py-p2p-any")
    assert router.bind_p2p_port(5, 42) is None
    with pytest.raises(RuntimeError, match="p2p handler error"):
        router.send_p2p_to_hostname("py-p2p-any", 5, 1, b"x")


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_stream_to_itself():
    router = node("py-p2p-streams")
    order = []
    server, client = Calls("server", order), Calls("client", order)
    router.bind_p2p_stream_port(7, server)
    router.bind_p2p_stream_port(9, client)

    sid = router.open_p2p_stream_to_hostname("py-p2p-streams", 7, 9)
    assert isinstance(sid, int) and sid != 0
    assert order == ["client", "server"]
    connected, _ = client.got[0]
    accepted, _ = server.got[0]
    assert list(accepted) == ["kind", "stream_id", "peer_stream_id", "sequence", "peer_hostname", "peer_address",
                              "local_port", "peer_port"]
    assert (connected["kind"], connected["stream_id"]) == ("Connected", sid)
    assert (accepted["kind"], accepted["peer_stream_id"]) == ("Accepted", sid)
    assert (accepted["peer_hostname"], accepted["local_port"], accepted["peer_port"]) == ("py-p2p-streams", 7, 9)

    assert router.send_p2p_stream(sid, b"data") is None
    assert router.send_p2p_stream(sid, b"") is None
    assert [(e["kind"], p) for e, p in server.got[1:]] == [("Data", b"data"), ("Data", b"")]
    assert router.close_p2p_stream(sid) is None
    assert server.got[-1][0]["kind"] == "Closed"
    expect_error(RuntimeError, BAD_ARG, router.close_p2p_stream, sid)

    sid = router.open_p2p_stream_to_address(accepted["peer_address"], 7, 9)
    assert router.reset_p2p_stream(server.got[-1][0]["stream_id"]) is None
    assert client.got[-1][0]["kind"] == "Reset" and client.got[-1][0]["stream_id"] == sid

    server.fail = True
    router.clear_p2p_stream_port(9)
    with pytest.raises(RuntimeError, match="p2p stream handler error"):
        router.open_p2p_stream_to_hostname("py-p2p-streams", 7, 9)


def test_resolve_hostname():
    router = node("py-p2p-book")
    assert router.resolve_hostname("nobody") is None
    entry = router.resolve_hostname("py-p2p-book")
    assert list(entry) == ["hostname", "address", "requested_address", "birth_ms", "owner_hash"]
    assert entry["hostname"] == "py-p2p-book"
    assert all(isinstance(v, int) for k, v in entry.items() if k != "hostname")
    assert entry["address"] != 0


@pytest.mark.parametrize(
    "method,args",
    [
        ("bind_p2p_port", (0, print)),
        ("bind_p2p_stream_port", (0, print)),
        ("send_p2p_to_address", (77, 7, 0, b"x")),
        ("send_p2p_to_hostname", ("nobody", 7, 0, b"x")),
        ("send_p2p_to_hostname", ("py-p2p-errors", 0, 1, b"x")),
        ("open_p2p_stream_to_address", (77, 7, 9)),
        ("open_p2p_stream_to_hostname", ("nobody", 7, 9)),
        ("open_p2p_stream_to_hostname", ("py-p2p-errors", 7, 0)),
        ("open_p2p_stream_to_hostname", ("py-p2p-errors", 0, 9)),
        ("send_p2p_stream", (99, b"x")),
        ("close_p2p_stream", (99,)),
        ("reset_p2p_stream", (99,)),
    ],
)
def test_core_refusals_raise_bad_arg(method, args):
    router = node("py-p2p-errors")
    expect_error(RuntimeError, BAD_ARG, getattr(router, method), *args)


def test_port_zero_binds_nothing():
    router = node("py-p2p-zero")
    calls = Calls("z")
    before = sys.getrefcount(calls)
    try:
        router.bind_p2p_port(0, calls)
    except RuntimeError as error:
        assert str(error) == BAD_ARG
    else:
        pytest.fail("port 0 was bound")
    assert sys.getrefcount(calls) == before


@pytest.mark.parametrize(
    "method,args,exception,name",
    [
        ("bind_p2p_port", (65536, print), OverflowError, "port"),
        ("bind_p2p_stream_port", (-1, print), OverflowError, "port"),
        ("clear_p2p_port", (65536,), OverflowError, "port"),
        ("resolve_hostname", (b"peer",), TypeError, "hostname"),
        ("send_p2p_to_address", (2**32, 7, 0, b"x"), OverflowError, "address"),
        ("send_p2p_to_hostname", ("peer", 7, 65536, b"x"), OverflowError, "src_port"),
        ("open_p2p_stream_to_hostname", (None, 7, 9), TypeError, "hostname"),
        ("close_p2p_stream", (2**32,), OverflowError, "stream_id"),
        ("send_p2p_stream", (-1, b""), OverflowError, "stream_id"),
    ],
)
def test_conversion_errors_name_the_argument(method, args, exception, name):
    router = node("py-p2p-conv")
    expect_noted(exception, name, getattr(router, method), *args)


@pytest.mark.parametrize("payload", [bytearray(b"x"), memoryview(b"x"), "x", [1]])
def test_payload_must_be_bytes(payload):
    router = node("py-p2p-payload")
    expect_unnoted(TypeError, router.send_p2p_to_hostname, "py-p2p-payload", 7, 1, payload)
    expect_unnoted(TypeError, router.send_p2p_to_address, 1, 7, 1, payload)
    expect_unnoted(TypeError, router.send_p2p_stream, 1, payload)


def test_signatures():
    router = vorlnet.Router
    assert router.bind_p2p_port.__text_signature__ == "($self, port, callback)"
    assert router.send_p2p_to_hostname.__text_signature__ == "($self, hostname, dst_port, src_port, payload)"
    assert router.open_p2p_stream_to_address.__text_signature__ == "($self, address, dst_port, src_port)"
    assert router.reset_p2p_stream.__text_signature__ == "($self, stream_id)"
