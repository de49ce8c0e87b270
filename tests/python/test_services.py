"""Network time, network variables, addressing and the exports of a Router,
alone and over a small line of routers joined in memory."""

import pytest
import vorlnet
from conftest import ManualClock, Received, Sent, UINT8, expect_error, expect_noted, telemetry_error


def router(**options):
    options.setdefault("now_ms", ManualClock())
    return vorlnet.Router(**options)


class Line:
    """Routers in a row, each pair joined by one packed side per end. What a
    side's callable is handed waits until `run` carries it to the router at
    the other end, so no router is ever called from its own callback."""

    def __init__(self, count, options=None):
        self.clock = ManualClock(1000)
        options = options or [{} for _ in range(count)]
        self.routers = [vorlnet.Router(now_ms=self.clock, hostname=f"node-{i}", **options[i]) for i in range(count)]
        self.wires = []
        for i in range(count - 1):
            self.link(i, i + 1)

    def link(self, a, b):
        there, back = Sent(), Sent()
        side_a = self.routers[a].add_side_packed(f"to-{b}", there)
        side_b = self.routers[b].add_side_packed(f"to-{a}", back)
        self.wires += [(there, self.routers[b], side_b), (back, self.routers[a], side_a)]

    def deliver(self):
        moved = True
        while moved:
            moved = False
            for outbox, to, side in self.wires:
                for frame in outbox.take():
                    to.receive_packed_from_side(side, frame)
                    moved = True

    def run(self, ms, step=10):
        for _ in range(ms // step):
            self.clock.now += step
            for r in self.routers:
                r.periodic(0)
            self.deliver()


# --- network time


def test_a_router_without_time_knows_none():
    r = router(timesync_enabled=False)
    assert r.network_time() is None
    assert r.network_time_ms() is None


def test_local_date_and_time_give_the_full_reading():
    r = router()
    r.set_local_network_datetime_nanos(2024, 2, 29, 23, 59, 58, 5)
    time = r.network_time()
    assert list(time) == ["unix_time_ms", "year", "month", "day", "hour", "minute", "second", "nanosecond"]
    assert (time["year"], time["month"], time["day"], time["hour"], time["minute"], time["second"]) == (
        2024, 2, 29, 23, 59, 58)
    assert r.network_time_ms() == time["unix_time_ms"]


def test_a_reading_without_unix_time_has_only_civil_fields():
    r = router()
    r.set_local_network_date(-44, 3, 15)
    time = r.network_time()
    assert "unix_time_ms" not in time
    assert (time["year"], time["month"], time["day"]) == (-44, 3, 15)
    assert r.network_time_ms() is None


@pytest.mark.parametrize("call, expected", [
    (lambda r: r.set_local_network_time(hour=None, minute=5), {"minute": 5}),
    (lambda r: r.set_local_network_time(year=2024, nanosecond=7), {"year": 2024, "nanosecond": 7}),
    (lambda r: r.set_local_network_time_hm(7, 30), {"hour": 7, "minute": 30}),
    (lambda r: r.set_local_network_time_hms(7, 30, 0), {"hour": 7, "minute": 30, "second": 0}),
    (lambda r: r.set_local_network_time_hms_millis(7, 30, 0, 999),
     {"hour": 7, "minute": 30, "second": 0, "nanosecond": 999_000_000}),
    # 4295 ms is more nanoseconds than a u32 holds: the field is its largest value.
    (lambda r: r.set_local_network_time_hms_millis(1, 2, 3, 4295),
     {"hour": 1, "minute": 2, "second": 3, "nanosecond": 4_294_967_295}),
    (lambda r: r.set_local_network_time_hms_nanos(1, 2, 3, 5), {"hour": 1, "minute": 2, "second": 3, "nanosecond": 5}),
    (lambda r: r.set_local_network_datetime_millis(2024, 1, 1, 0, 0, 0, 999),
     {"unix_time_ms": 1_704_067_200_999, "year": 2024, "month": 1, "day": 1, "hour": 0, "minute": 0, "second": 0,
      "nanosecond": 999_000_000}),
])
def test_the_setters_pass_the_fields_they_are_given(call, expected):
    r = router()
    call(r)
    assert r.network_time() == expected


def test_a_local_time_without_fields_gives_none():
    r = router()
    r.set_local_network_time()
    assert r.network_time() is None


def test_setter_conversions_name_their_argument():
    r = router()
    expect_noted(OverflowError, "month", r.set_local_network_date, 2024, 300, 1)
    expect_noted(OverflowError, "hour", r.set_local_network_time_hm, -1, 0)
    expect_noted(TypeError, "year", r.set_local_network_date, 3.5, 1, 1)
    expect_noted(OverflowError, "millisecond", r.set_local_network_time_hms_millis, 1, 2, 3, 65536)
    with pytest.raises(TypeError):
        r.set_local_network_date(2024, 1)  # only set_local_network_time has defaults
    with pytest.raises(TypeError):
        r.set_local_network_time_hm(None, 1)


def test_configure_timesync_checks_its_role_first():
    r = router()
    r.set_local_network_datetime(2026, 1, 1, 0, 0, 0)
    for enabled in (True, False):
        expect_error(ValueError, "bad timesync role", r.configure_timesync, enabled=enabled, role=3)
    assert r.network_time() is not None  # nothing changed
    expect_noted(TypeError, "enabled", r.configure_timesync, enabled=1)
    expect_noted(OverflowError, "max_slew_ppm", r.configure_timesync, max_slew_ppm=2**32)
    # Reconfiguring forgets the time sources.
    assert r.configure_timesync() is None
    assert r.network_time() is None


def test_configure_timesync_switches_announcing_on_and_off():
    clock = ManualClock()
    r = router(now_ms=clock, timesync_enabled=False)
    out = Sent()
    r.add_side_packed("net", out)
    announce = vorlnet.DataType.VORLNET_TIME_SYNC_ANNOUNCE

    def announces_after(seconds):
        out.take()
        for _ in range(seconds):
            clock.now += 1000
            r.set_local_network_datetime(2026, 1, 1, 0, 0, 0)
            r.periodic(0)
        return out.types().count(announce)

    assert announces_after(3) == 0
    r.configure_timesync(role=1, priority=10, announce_interval_ms=500)
    assert announces_after(3) >= 2
    r.configure_timesync(enabled=False, role=2)
    assert announces_after(3) == 0


def test_time_converges_along_a_line():
    line = Line(3, [{"timesync_role": 1, "timesync_priority": 10}, {}, {}])
    first, _, last = line.routers
    first.set_local_network_datetime(2026, 12, 14, 12, 0, 0)
    assert last.network_time() is None
    line.run(6000)
    worst = 0
    for _ in range(50):
        line.run(100)
        worst = max(worst, abs(first.network_time_ms() - last.network_time_ms()))
    assert worst <= 50
    time = last.network_time()
    assert (time["year"], time["month"], time["day"], time["hour"]) == (2026, 12, 14, 12)


# --- network variables


@pytest.fixture
def variable(registry):
    class Variable:
        pass

    v = Variable()
    v.registry = registry
    v.ty = registry.data_type(UINT8, 2)
    v.value = registry.packet(v.ty, b"\x01\x02")
    return v


def test_values_are_published_read_and_watched(variable):
    clock = ManualClock()
    r = router(now_ms=clock)
    seen = Received()
    r.on_network_variable_update(variable.ty, seen)
    r.on_network_variable_update(variable.ty, seen)  # callables accumulate
    assert r.cached_network_variable(variable.ty) is None
    before = str(variable.value)
    assert r.set_network_variable(variable.value) is None
    assert str(variable.value) == before
    got = r.cached_network_variable(variable.ty)
    assert isinstance(got, vorlnet.Packet) and bytes(got.payload) == b"\x01\x02"
    assert r.get_network_variable(variable.ty, None).payload == got.payload
    clock.now += 500
    assert r.get_network_variable(variable.ty, 500).payload == got.payload  # exactly the bound is fresh
    assert r.get_network_variable(variable.ty, 100).payload == got.payload  # stale still comes back
    # A value heard from elsewhere is a change: each registration is told.
    assert seen.payloads() == []  # publishing here told no one
    r.receive_packet(variable.registry.packet(variable.ty, b"\x05\x06", sender="b"))
    assert seen.payloads() == [b"\x05\x06", b"\x05\x06"]


def test_stale_or_missing_values_are_asked_for():
    clock = ManualClock()
    r = router(now_ms=clock, timesync_enabled=False)
    out = Sent()
    r.add_side_packed("net", out)
    registry_ty = 0  # registered in every process, and not built in
    out.take()
    assert r.get_network_variable(registry_ty, None) is None
    asked = len(out.take())
    assert asked >= 1
    assert r.get_network_variable(registry_ty, None) is None
    assert len(out.take()) == asked  # asked again
    assert r.cached_network_variable(registry_ty) is None
    assert out.take() == []  # the cache never asks


def test_network_variable_errors(variable):
    r = router()
    expect_error(ValueError, "bad data type", r.get_network_variable, 5000, None)
    expect_error(ValueError, "bad data type", r.enable_network_variable, 5000, True, True)
    expect_error(ValueError, "bad data type", r.on_network_variable_update, 5000, print)
    expect_error(RuntimeError, telemetry_error("InvalidType"), r.get_network_variable, 4, None)
    expect_error(RuntimeError, telemetry_error("InvalidType"), r.cached_network_variable, 4)
    expect_error(RuntimeError, telemetry_error("InvalidType"), r.on_network_variable_update, 17, print)
    assert r.on_network_variable_update(0, print) is None
    expect_noted(TypeError, "can_read", r.enable_network_variable, variable.ty, 1, 1)
    expect_noted(TypeError, "pkt", r.set_network_variable, b"...")
    expect_noted(TypeError, "stale_after_ms", r.get_network_variable, variable.ty, "1")
    with pytest.raises(TypeError):
        r.get_network_variable(variable.ty)  # no default for the bound
    r.enable_network_variable(variable.ty, False, False)
    denied = telemetry_error("PermissionDenied")
    expect_error(RuntimeError, denied, r.get_network_variable, variable.ty, None)
    expect_error(RuntimeError, denied, r.cached_network_variable, variable.ty)
    expect_error(RuntimeError, denied, r.set_network_variable, variable.value)


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_raising_watcher_fails_the_update_that_called_it(variable):
    r = router()
    calls = []

    def refuse(packet):
        calls.append("refuse")
        raise ValueError("no")

    r.on_network_variable_update(variable.ty, refuse)
    r.on_network_variable_update(variable.ty, lambda packet: calls.append("later"))
    heard = variable.registry.packet(variable.ty, b"\x09\x09", sender="b")
    expect_error(RuntimeError, telemetry_error('Io("network variable update callback")'), r.receive_packet, heard)
    assert calls == ["refuse"]  # the first failure ends the round
    assert bytes(r.cached_network_variable(variable.ty).payload) == b"\x09\x09"


def test_a_variable_published_on_one_router_is_read_on_another(variable):
    line = Line(3)
    first, middle, last = line.routers
    seen = Received()
    last.on_network_variable_update(variable.ty, seen)
    first.set_network_variable(variable.value)
    line.run(100)
    got = last.cached_network_variable(variable.ty)
    assert got is not None and bytes(got.payload) == b"\x01\x02"
    assert seen.payloads() == [b"\x01\x02"]
    # The middle router passed it on without keeping it: it never enabled the type.
    assert middle.cached_network_variable(variable.ty) is None


def test_a_variable_asked_for_comes_back_from_the_network(variable):
    line = Line(3)
    first, _, last = line.routers
    first.set_network_variable(variable.value)
    assert last.get_network_variable(variable.ty, None) is None  # asks
    line.run(100)
    got = last.get_network_variable(variable.ty, None)
    assert got is not None and bytes(got.payload) == b"\x01\x02"


# --- addressing and identity


def test_sender_id_and_address():
    r = router(hostname="alpha")
    assert r.sender_id == "alpha"
    assert r.current_address != 0
    r.set_sender_id("@addr:42")
    assert (r.sender_id, r.current_address) == ("@addr:42", 42)
    r.set_sender_id("")
    assert r.sender_id == ""
    with pytest.raises(AttributeError):
        r.sender_id = "beta"
    with pytest.raises(AttributeError):
        r.current_address = 5
    assert r.sender_id == ""
    expect_noted(TypeError, "sender_id", r.set_sender_id, 5)


def test_configure_address_modes():
    r = router(hostname="@addr:9")
    r.configure_address(1)
    assert r.current_address == 1  # 0 asks for 1
    r.configure_address(2, 0)
    assert r.current_address == 1
    r.configure_address(1, 7)
    r.set_sender_id("other")
    assert (r.sender_id, r.current_address) == ("other", 7)
    r.configure_address(0, 0)
    r.set_sender_id("@addr:9")
    assert r.current_address == 9
    expect_error(ValueError, "bad address_mode", r.configure_address, 3, 5)
    expect_noted(OverflowError, "address_mode", r.configure_address, 256)
    expect_noted(OverflowError, "requested_address", r.configure_address, 1, 2**32)


# --- exports


def test_exports_of_a_fresh_router():
    r = router()
    stats = r.export_runtime_stats()
    assert list(stats) == ["sides", "route_modes", "route_overrides", "typed_route_overrides", "route_weights",
                           "route_priorities", "queues", "reliable", "discovery", "total_handler_failures",
                           "total_handler_retries"]
    topology = r.export_topology()
    assert list(topology) == ["advertised_endpoints", "advertised_endpoint_ids", "advertised_timesync_sources",
                              "routers", "links", "routes", "current_announce_interval_ms", "next_announce_ms"]
    again = r.export_topology()
    assert again is not topology and again == topology
    topology["routers"].clear()
    assert r.export_topology() == again
    assert '"router"' in r.export_memory_layout_json()
    assert r.client_stats("nobody") is None
    assert r.client_stats("") is None
    expect_noted(TypeError, "sender_id", r.client_stats, 5)


def test_side_dictionaries_follow_their_key_order():
    r = router()
    r.add_side_packed("radio", Sent())
    r.set_source_route_mode(None, 1)
    side = r.export_runtime_stats()["sides"][0]
    keys = list(side)
    assert keys[37] == "max_side_transport_templates"
    assert keys[-2:] == ["adaptive", "data_types"]
    assert side["side_transport_min_compact_overhead_bytes"] is None
    assert side["side_name"] == "radio" and side["egress_enabled"] is True


def test_service_signatures():
    expected = {
        "network_time": "($self)",
        "configure_timesync": "($self, enabled=True, role=0, priority=100, source_timeout_ms=5000, "
                              "announce_interval_ms=1000, request_interval_ms=1000, consumer_promotion_enabled=True, "
                              "max_slew_ppm=50000)",
        "set_local_network_datetime_millis": "($self, year, month, day, hour, minute, second, millisecond)",
        "get_network_variable": "($self, ty, stale_after_ms)",
        "on_network_variable_update": "($self, ty, callback)",
        "configure_address": "($self, address_mode=0, requested_address=0)",
        "client_stats": "($self, sender_id)",
        "export_memory_layout_json": "($self)",
    }
    for name, signature in expected.items():
        assert getattr(vorlnet.Router, name).__text_signature__ == signature, name
