import math
import subprocess
import sys

import pytest
import vorlnet
from conftest import (Received, Sent, UINT8, expect_error, expect_noted, expect_unnoted,
                      telemetry_error)

DEFAULT_MEMORY = dict(max_queue_budget=102400, max_recent_rx_ids=128, starting_queue_size=128, queue_grow_step=3.2)


def relay_with_sides(count):
    relay = vorlnet.Relay()
    outs = [Sent() for _ in range(count)]
    for index, out in enumerate(outs):
        assert relay.add_side_packed(f"side {index}", out) == index
    return relay, outs


def forwarded_types(outs):
    return [out.types() for out in outs]


@pytest.fixture
def frame(registry):
    """A packed packet of a fresh type, and the type."""
    ty = registry.data_type(UINT8, 2)
    return registry.packet(ty, b"\x01\x02").pack(), ty


# --- construction


def test_a_relay_without_arguments():
    relay = vorlnet.Relay()
    assert relay.sender_id == "RELAY"
    # The defaults, given explicitly, are what an argument-less relay has.
    assert vorlnet.Relay(**DEFAULT_MEMORY).sender_id == "RELAY"
    assert vorlnet.Relay(None, None, None, None, None).sender_id == "RELAY"


def test_relay_documentation():
    assert vorlnet.Relay.__text_signature__ == (
        "(now_ms=None, max_queue_budget=None, max_recent_rx_ids=None, starting_queue_size=None, "
        "queue_grow_step=None)")
    assert vorlnet.Relay.__doc__.splitlines() == [
        "Python-visible relay wrapper.",
        "",
        "The Relay:",
        "  - fans out packed packets from one side to all others",
        "  - has RX/TX queues and time-budgeted processing",
        "  - uses the same Clock abstraction as Router.",
    ]


@pytest.mark.parametrize(
    "limits, accepted",
    [
        (dict(queue_grow_step=1.0), True),
        (dict(starting_queue_size=4096, max_queue_budget=4096), True),
        (dict(queue_grow_step=2), True),  # any number that converts to a float
        (dict(starting_queue_size=0), False),
        (dict(max_recent_rx_ids=0), False),
        (dict(starting_queue_size=4097, max_queue_budget=4096), False),
        (dict(queue_grow_step=0.99), False),
        (dict(queue_grow_step=math.nan), False),
        (dict(queue_grow_step=math.inf), False),
    ],
)
def test_memory_limits(limits, accepted):
    if accepted:
        assert vorlnet.Relay(**limits).sender_id == "RELAY"
    else:
        expect_error(ValueError, "bad memory limits", vorlnet.Relay, **limits)


# Valid limits that ask for more memory than a node can have.
HUGE_LIMITS = [
    dict(max_queue_budget=2**40, max_recent_rx_ids=2**37),
    dict(max_queue_budget=2**64 - 1, max_recent_rx_ids=2**64 - 1),
]


@pytest.mark.parametrize("limits", HUGE_LIMITS)
@pytest.mark.parametrize("node", ["Router", "Relay"])
def test_memory_that_cannot_be_had(node, limits):
    with pytest.raises(MemoryError):
        getattr(vorlnet, node)(**limits)
    # The process goes on, and a node of sensible size is made as before.
    assert getattr(vorlnet, node)(max_queue_budget=2**20, max_recent_rx_ids=2**17) is not None


@pytest.mark.parametrize(
    "exception, name, kwargs",
    [
        (OverflowError, "max_queue_budget", dict(max_queue_budget=-1)),
        (OverflowError, "max_recent_rx_ids", dict(max_recent_rx_ids=2**64)),
        (TypeError, "starting_queue_size", dict(starting_queue_size="128")),
        (TypeError, "queue_grow_step", dict(queue_grow_step="3.2")),
    ],
)
def test_constructor_conversion_errors(exception, name, kwargs):
    expect_noted(exception, name, vorlnet.Relay, **kwargs)


def test_constructor_argument_matching():
    with pytest.raises(TypeError):
        vorlnet.Relay(handlers=None)
    with pytest.raises(TypeError):
        vorlnet.Relay(None, now_ms=None)
    with pytest.raises(TypeError):
        vorlnet.Relay(None, None, None, None, None, None)


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_the_clock_is_called_and_never_tested():
    reads = []

    def now():
        reads.append(1)
        return 1234

    relay = vorlnet.Relay(now_ms=now)
    relay.add_side_packed("a", Sent())
    assert reads  # adding a side restarts the announce schedule at the clock's time
    # Neither a non-callable clock nor one that raises stops the relay: it reads 0.
    for clock in (5, lambda: 1 / 0):
        other = vorlnet.Relay(now_ms=clock)
        other.add_side_packed("a", Sent())
        other.periodic(0)


# --- sides


def test_side_ids_and_slots():
    relay = vorlnet.Relay()
    assert relay.add_side_packed("a", Sent()) == 0
    assert relay.add_side_packet("b", Sent()) == 1
    assert relay.add_side_packed_profile("c", Sent(), profile="ipv4_like", compact_header_target_bytes=33) == 2
    assert relay.remove_side(0) is None
    assert relay.add_side_packed_profile("d", Sent()) == 0  # the freed slot comes back
    assert relay.add_side_packet("e", Sent(), reliable_enabled=True) == 3


def test_side_errors():
    relay = vorlnet.Relay()
    relay.add_side_packed("a", Sent())
    relay.remove_side(0)
    for side in (0, 7):  # removed, never added
        expect_error(RuntimeError, telemetry_error("BadArg"), relay.remove_side, side)
    expect_noted(OverflowError, "side_id", relay.remove_side, -1)
    expect_noted(TypeError, "name", relay.add_side_packed, b"a", Sent())
    expect_noted(TypeError, "reliable_enabled", relay.add_side_packet, "a", Sent(), 1)
    for profile in ("IPV6_LIKE", "ipv6-like"):
        expect_error(ValueError, "profile must be canonical, template, ipv6_like, or ipv4_like",
                     relay.add_side_packed_profile, "a", Sent(), profile=profile)
    expect_noted(OverflowError, "max_frame_bytes", relay.add_side_packed_profile, "a", Sent(), False, "template", -1)


def test_side_signatures():
    expected = {
        "add_side_packed": "($self, name, tx, reliable_enabled=False)",
        "add_side_packet": "($self, name, tx, reliable_enabled=False)",
        "add_side_packed_profile": '($self, name, tx, reliable_enabled=False, profile="ipv6_like", '
                                   "max_frame_bytes=0, compact_header_target_bytes=0, "
                                   "max_side_transport_templates=64)",
        "remove_side": "($self, side_id)",
        "rx_packed_from_side": "($self, side_id, data)",
        "rx_packet_from_side": "($self, side_id, packet)",
        "set_sender_id": "($self, sender_id)",
        "periodic": "($self, timeout_ms)",
        "process_all_queues_with_timeout": "($self, timeout_ms)",
        "process_rx_queue_with_timeout": "($self, timeout_ms)",
        "process_tx_queue_with_timeout": "($self, timeout_ms)",
        "process_all_queues": "($self)",
        "process_rx_queue": "($self)",
        "process_tx_queue": "($self)",
        "clear_queues": "($self)",
        "clear_rx_queue": "($self)",
        "clear_tx_queue": "($self)",
        "set_route": "($self, src_side_id, dst_side_id, enabled)",
        "set_source_route_mode": "($self, src_side_id, mode)",
    }
    assert {name: getattr(vorlnet.Relay, name).__text_signature__ for name in expected} == expected
    # What a relay has no use for is not there.
    for name in ("poll_timesync", "periodic_no_timesync", "process_send_queue", "log", "receive_packed"):
        assert not hasattr(vorlnet.Relay, name)


def test_a_tx_callable_may_call_its_relay_but_not_change_its_sides(frame):
    data, ty = frame
    seen = []

    def tx(sent):
        seen.append(relay.sender_id)  # a shared-borrow method works
        relay.periodic(0)  # serves no queue while a side callable runs
        with pytest.raises(RuntimeError) as excinfo:
            relay.add_side_packed("late", Sent())
        seen.append(str(excinfo.value))

    relay = vorlnet.Relay()
    relay.add_side_packed("in", Sent())
    relay.add_side_packed("out", tx)
    relay.rx_packed_from_side(0, data)
    relay.process_all_queues()
    assert seen[:2] == ["RELAY", "Already borrowed"]


def test_a_clock_reading_the_relay_while_a_side_is_added():
    errors = []

    def now():
        try:
            relay.sender_id
        except RuntimeError as error:
            errors.append(str(error))
        return 0

    relay = vorlnet.Relay(now_ms=now)
    relay.add_side_packed("a", Sent())
    assert errors and set(errors) == {"Already mutably borrowed"}
    errors.clear()
    relay.set_route(None, 0, True)  # a shared borrow: the clock may read the relay
    assert errors == []


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_failing_or_uncallable_tx_is_the_processing_error(frame):
    data, _ = frame

    def refuse(sent):
        raise OSError("link down")

    for tx in (refuse, "not callable"):
        relay = vorlnet.Relay()
        relay.add_side_packed("in", Sent())
        relay.add_side_packed("out", tx)
        relay.rx_packed_from_side(0, data)
        with pytest.raises(RuntimeError) as excinfo:
            relay.process_all_queues()
        assert str(excinfo.value).startswith("Telemetry error: ")


# --- receiving


def test_received_items_wait_for_processing(frame):
    data, ty = frame
    relay, outs = relay_with_sides(2)
    assert relay.rx_packed_from_side(0, data) is None
    assert forwarded_types(outs) == [[], []]  # only queued
    relay.process_all_queues()
    assert ty in outs[1].types() and ty not in outs[0].types()


def test_received_packets_are_forwarded_as_packets(registry):
    ty = registry.data_type(UINT8, 1)
    packet = registry.packet(ty, b"\x05")
    before = str(packet)
    relay = vorlnet.Relay()
    relay.add_side_packet("in", Sent())
    out = Sent()
    relay.add_side_packet("out", out)
    relay.rx_packet_from_side(0, packet)
    assert str(packet) == before
    relay.process_rx_queue()
    relay.process_tx_queue()
    sent = [item for item in out.items if item.ty == ty]
    assert len(sent) == 1 and isinstance(sent[0], vorlnet.Packet) and bytes(sent[0].payload) == b"\x05"


def test_receive_errors(frame, registry):
    data, ty = frame
    relay, _ = relay_with_sides(2)
    expect_noted(OverflowError, "side_id", relay.rx_packed_from_side, -1, data)
    expect_unnoted(TypeError, relay.rx_packed_from_side, 0, bytearray(data))
    expect_noted(TypeError, "packet", relay.rx_packet_from_side, 0, data)
    relay.set_side_ingress_enabled(1, False)
    ingress_off = telemetry_error('HandlerError("relay: ingress disabled for side id")')
    expect_error(RuntimeError, ingress_off, relay.rx_packed_from_side, 1, data)
    expect_error(RuntimeError, ingress_off, relay.rx_packet_from_side, 1, registry.packet(ty, b"\x01\x02"))
    with pytest.raises(RuntimeError):
        relay.rx_packed_from_side(9, data)


# --- routes: the same methods as the router's; these show they reach the relay


def test_routes_change_where_packets_go(registry):
    ty = registry.data_type(UINT8, 1)
    relay, outs = relay_with_sides(3)
    relay.set_route(0, 1, False)  # of sides 1 and 2 only 2 is left
    relay.rx_packed_from_side(0, registry.packet(ty, b"\x01").pack())
    relay.process_all_queues()
    assert [ty in types for types in forwarded_types(outs)] == [False, False, True]
    relay.set_typed_route(0, ty, 2, False)  # and for this type not even 2
    relay.rx_packed_from_side(0, registry.packet(ty, b"\x02").pack())
    relay.process_all_queues()
    assert [types.count(ty) for types in forwarded_types(outs)] == [0, 0, 1]
    relay.clear_typed_route(0, ty, 2)
    relay.rx_packed_from_side(0, registry.packet(ty, b"\x03").pack())
    relay.process_all_queues()
    assert [types.count(ty) for types in forwarded_types(outs)] == [0, 0, 2]


def test_route_errors():
    relay, _ = relay_with_sides(1)
    expect_error(RuntimeError, telemetry_error("BadArg"), relay.set_route, None, 9, True)
    expect_noted(OverflowError, "src_side_id", relay.set_route, -1, 0, True)
    expect_noted(TypeError, "enabled", relay.set_route, None, 0, 1)
    expect_error(ValueError, "invalid route selection mode", relay.set_source_route_mode, None, 3)
    expect_error(RuntimeError, telemetry_error("InvalidType"), relay.set_typed_route, None, 4000000, 9, True)
    assert relay.set_source_route_mode(None, 2) is None
    assert relay.set_route_weight(0, 0, 5) is None
    assert relay.clear_route_priority(None, 0) is None
    assert relay.set_side_egress_enabled(side_id=0, enabled=True) is None


# --- processing


def test_processing_timeouts():
    relay, _ = relay_with_sides(1)
    for method in ("periodic", "process_all_queues_with_timeout", "process_rx_queue_with_timeout",
                   "process_tx_queue_with_timeout"):
        assert getattr(relay, method)(4294967295) is None
        assert getattr(relay, method)(timeout_ms=0) is None
        expect_noted(OverflowError, "timeout_ms", getattr(relay, method), -1)
        expect_noted(TypeError, "timeout_ms", getattr(relay, method), "1")


def test_periodic_forwards(frame):
    data, ty = frame
    relay, outs = relay_with_sides(2)
    relay.rx_packed_from_side(0, data)
    relay.periodic(10)
    assert outs[1].types().count(ty) == 1 and ty not in outs[0].types()
    # The same frame again is a duplicate, seen on any side.
    relay.rx_packed_from_side(1, data)
    relay.periodic(10)
    assert outs[0].types().count(ty) == 0 and outs[1].types().count(ty) == 1


@pytest.mark.parametrize(
    "clear, forwarded",
    [
        ("clear_rx_queue", False),
        ("clear_queues", False),
        ("clear_tx_queue", True),  # the received item is still to be forwarded
    ],
)
def test_clearing_the_queues(frame, clear, forwarded):
    data, ty = frame
    relay, outs = relay_with_sides(2)
    relay.rx_packed_from_side(0, data)
    assert getattr(relay, clear)() is None
    relay.process_all_queues()
    assert (ty in outs[1].types()) == forwarded


def test_the_tx_queue_waits_for_tx_processing(frame):
    data, ty = frame
    relay, outs = relay_with_sides(2)
    relay.rx_packed_from_side(0, data)
    relay.process_rx_queue()
    assert ty not in outs[1].types()
    relay.clear_tx_queue()
    relay.process_tx_queue()
    assert ty not in outs[1].types()


# --- sender id


def test_sender_id():
    relay = vorlnet.Relay()
    assert relay.set_sender_id("gw") is None
    assert relay.sender_id == "gw"
    with pytest.raises(AttributeError):
        relay.sender_id = "other"
    assert relay.sender_id == "gw"
    expect_noted(TypeError, "sender_id", relay.set_sender_id, 5)
    relay.set_sender_id("")
    assert relay.sender_id == ""


# --- a line of two routers through a relay


def test_router_relay_router_line(registry):
    """a - relay - b, each link a pair of callables that hand frames over at
    once. No route is seeded: each router has one side, and the relay
    forwards what comes in on one side to the only other."""
    ty = registry.data_type(UINT8, 2)
    got = Received()
    a = vorlnet.Router(now_ms=lambda: 10, timesync_enabled=False)
    b = vorlnet.Router(handlers=[(registry.endpoint, got, None)], now_ms=lambda: 10, timesync_enabled=False)
    relay = vorlnet.Relay(now_ms=lambda: 10)
    a_side = a.add_side_packed("to relay", lambda frame: relay.rx_packed_from_side(0, frame))
    b_side = b.add_side_packed("to relay", lambda frame: relay.rx_packed_from_side(1, frame))
    relay.add_side_packed("to a", lambda frame: a.receive_packed_from_side(a_side, frame))
    relay.add_side_packed("to b", lambda frame: b.receive_packed_from_side(b_side, frame))

    a.log_bytes(ty, b"\x07\x08")
    a.log_bytes(ty, b"\x09", timestamp_ms=11)  # padded to the type's size
    assert got.packets == []  # waiting in the relay
    relay.periodic(0)
    assert got.payloads() == [b"\x07\x08", b"\x09\x00"]
    assert {p.sender for p in got.packets} == {a.sender_id}


def test_exports():
    import json
    relay = vorlnet.Relay()
    assert relay.client_stats("nobody") is None
    stats = relay.export_runtime_stats()
    assert stats["sides"] == [] and stats["total_handler_failures"] == 0
    assert isinstance(relay.export_topology(), dict)
    assert isinstance(json.loads(relay.export_memory_layout_json()), dict)
    assert {name: getattr(vorlnet.Relay, name).__text_signature__
            for name in ("export_runtime_stats", "export_topology", "client_stats", "export_memory_layout_json")} == {
        "export_runtime_stats": "($self)", "export_topology": "($self)",
        "client_stats": "($self, sender_id)", "export_memory_layout_json": "($self)"}


def test_discovery_methods():
    relay = vorlnet.Relay()
    relay.add_side_packed("link", Sent())
    # Every discovery packet of a relay waits on its TX queue.
    assert relay.announce_leave() is None
    assert relay.export_runtime_stats()["queues"]["tx_len"] == 1
    assert {name: getattr(vorlnet.Relay, name).__text_signature__
            for name in ("poll_discovery", "announce_discovery", "announce_leave")} == {
        "poll_discovery": "($self)", "announce_discovery": "($self)", "announce_leave": "($self)"}


# --- calls from inside the relay's own calls, and from two threads


RELAY_CALLS_PROBE = """
import sys
import threading
import vorlnet

sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter can

def now():
    for _ in range(100):  # bytecode inside every clock read: a point to switch threads
        pass
    return 1000

vorlnet.register_endpoint(151, "PY_THREADS_B")
vorlnet.register_endpoint(152, "PY_THREADS_D")
to_b = vorlnet.register_data_type(3990, "PY_THREADS_TO_B", True, 1, 2, 0, [151])
to_d = vorlnet.register_data_type(3991, "PY_THREADS_TO_D", True, 1, 2, 0, [152])

# The relay reads its clock holding its own lock (here: receiving on a
# reliable side): a clock calling its relay is refused rather than waiting
# for itself. The sender id has a lock of its own: the clock may read it.
seen = []
def reentering_now():
    if armed and not seen:
        try:
            relay.set_route(None, 0, True)
        except RuntimeError as error:
            seen.append(str(error))
        seen.append(relay.sender_id)
    return 0

armed = False
relay = vorlnet.Relay(now_ms=reentering_now)
relay.add_side_packed("in", print, True)
armed = True
relay.rx_packed_from_side(0, vorlnet.make_packet(to_b, "a", [151], 5, b"\\x01").pack())
relay.process_rx_queue()
assert seen == ["relay called from its own callback", "RELAY"], seen

# Two lines, c - x - b and a - y - d, each link a callable that hands a frame
# straight to the next node. One thread drives a and x, the other c and y:
# each router sends into the relay the other thread drives, and each relay
# into the router the other thread drives, all with clocks in Python.
got = []
a, c = (vorlnet.Router(now_ms=now, hostname=name, timesync_enabled=False) for name in "ac")
b = vorlnet.Router(now_ms=now, hostname="b", timesync_enabled=False, handlers=[(151, got.append, None)])
d = vorlnet.Router(now_ms=now, hostname="d", timesync_enabled=False, handlers=[(152, got.append, None)])
x, y = vorlnet.Relay(now_ms=now), vorlnet.Relay(now_ms=now)

def link(router, relay):
    sides = {}
    sides["router"] = router.add_side_packed("relay", lambda f: relay.rx_packed_from_side(sides["relay"], f))
    sides["relay"] = relay.add_side_packed(
        "router", lambda f: router.receive_packed_from_side(sides["router"], f), True)
    # No announcements: with the clock standing still, a view of the network
    # that one thread's timing gave would never be corrected.
    router.set_typed_route(None, 7, sides["router"], False)
    relay.set_typed_route(None, 7, sides["relay"], False)

for router, relay in ((c, x), (b, x), (a, y), (d, y)):
    link(router, relay)

def drive(router, relay, ty):
    for _ in range(300):
        router.log_bytes(ty, b"\\x01")
        router.periodic(0)
        relay.periodic(0)

threads = [threading.Thread(target=drive, args=(a, x, to_d)), threading.Thread(target=drive, args=(c, y, to_b))]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
for _ in range(5):  # what the last rounds left queued
    for node in (a, b, c, d, x, y):
        node.periodic(0)
assert sorted(p.ty for p in got) == [to_b] * 300 + [to_d] * 300, len(got)
print("ok")
"""


def test_reentry_and_two_threads_driving_routers_and_relays():
    out = subprocess.run([sys.executable, "-c", RELAY_CALLS_PROBE], capture_output=True, text=True, timeout=120)
    assert (out.returncode, out.stdout, out.stderr) == (0, "ok\n", "")
