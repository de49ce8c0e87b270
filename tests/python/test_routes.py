import pytest
import vorlnet
from conftest import Sent, UINT8, expect_error, expect_noted, telemetry_error

UNREGISTERED = 4001


@pytest.fixture
def hub(registry):
    """A router with two packed sides, each keeping its frames. Without
    discovery a router's own packet leaves only when one side is allowed."""

    class Hub:
        pass

    h = Hub()
    h.router = vorlnet.Router(now_ms=lambda: 10, timesync_enabled=False)
    h.sides = [Sent() for _ in range(2)]
    for i, sent in enumerate(h.sides):
        assert h.router.add_side_packed(f"s{i}", sent) == i
    h.ty = registry.data_type(UINT8, 1)
    h.other_ty = registry.data_type(UINT8, 1)
    h.count = 0

    def reached(ty=None):
        """Which sides a new packet of the type leaves by."""
        h.count += 1
        for sent in h.sides:
            sent.take()
        h.router.log_bytes(ty or h.ty, bytes([h.count % 256]))
        return [i for i, sent in enumerate(h.sides) if (ty or h.ty) in sent.types()]

    h.reached = reached
    return h


def test_routes_change_where_packets_go(hub):
    assert hub.reached() == []  # two sides, no route: no choice
    assert hub.router.set_route(None, 1, False) is None
    assert hub.reached() == [0]
    hub.router.set_route(None, 0, False)
    assert hub.router.clear_route(None, 1) is None
    assert hub.reached() == [1]
    hub.router.clear_route(None, 0)
    assert hub.reached() == []


def test_routes_are_per_source(hub):
    hub.router.set_route(0, 1, False)  # traffic from side 0 only
    assert hub.reached() == []


def test_typed_routes_change_one_type_only(hub):
    # Once a type has typed routes, it goes only where they allow.
    assert hub.router.set_typed_route(None, hub.ty, 0, True) is None
    assert hub.reached() == [0]
    assert hub.reached(hub.other_ty) == []
    hub.router.set_typed_route(None, hub.ty, 1, True)
    assert hub.router.clear_typed_route(None, hub.ty, 0) is None
    assert hub.reached() == [1]
    hub.router.set_typed_route(None, hub.ty, 1, False)
    assert hub.reached() == []


def test_weights_priorities_and_modes_main_paths(hub):
    r = hub.router
    assert r.set_source_route_mode(None, vorlnet.RouteSelectionMode.Weighted) is None
    assert r.set_source_route_mode(1, 2) is None
    assert r.set_route_weight(None, 0, 3) is None
    assert r.set_route_weight(0, 1, 2**32 - 1) is None
    assert r.clear_route_weight(None, 0) is None
    assert r.set_route_priority(1, 0, 0) is None
    assert r.clear_route_priority(1, 0) is None
    assert r.clear_route_priority(None, 1) is None  # never set: no error
    assert r.clear_source_route_mode(1) is None


def test_egress_flag(hub):
    hub.router.set_side_egress_enabled(1, False)
    assert hub.reached() == [0]
    hub.router.set_side_egress_enabled(1, True)
    hub.router.set_side_egress_enabled(1, True)  # on already: no error
    assert hub.reached() == []


def test_ingress_flag(hub, registry):
    hub.router.set_side_ingress_enabled(0, False)
    packet = registry.packet(hub.ty, b"\x01")
    expect_error(RuntimeError, telemetry_error('HandlerError("router: ingress disabled for side id")'),
                 hub.router.receive_packed_from_side, 0, packet.pack())
    hub.router.set_side_ingress_enabled(0, True)
    hub.router.receive_packed_from_side(0, packet.pack())


def test_keyword_call(hub):
    hub.router.set_route(dst_side_id=1, src_side_id=None, enabled=False)
    assert hub.reached() == [0]


CALLS = {
    "set_route": lambda r, ty: r.set_route(None, 99, True),
    "clear_route": lambda r, ty: r.clear_route(None, 99),
    "set_typed_route": lambda r, ty: r.set_typed_route(None, ty, 99, True),
    "clear_typed_route": lambda r, ty: r.clear_typed_route(None, ty, 99),
    "set_route_weight": lambda r, ty: r.set_route_weight(None, 99, 1),
    "clear_route_weight": lambda r, ty: r.clear_route_weight(None, 99),
    "set_route_priority": lambda r, ty: r.set_route_priority(None, 99, 1),
    "clear_route_priority": lambda r, ty: r.clear_route_priority(None, 99),
    "set_source_route_mode": lambda r, ty: r.set_source_route_mode(99, 1),
    "clear_source_route_mode": lambda r, ty: r.clear_source_route_mode(99),
    "set_side_egress_enabled": lambda r, ty: r.set_side_egress_enabled(99, True),
    "set_side_ingress_enabled": lambda r, ty: r.set_side_ingress_enabled(99, True),
}


@pytest.mark.parametrize("method", sorted(CALLS))
def test_a_side_that_is_not_live_is_bad_arg(hub, method):
    expect_error(RuntimeError, telemetry_error("BadArg"), CALLS[method], hub.router, hub.ty)


def test_a_removed_side_is_bad_arg(hub):
    hub.router.remove_side(1)
    expect_error(RuntimeError, telemetry_error("BadArg"), hub.router.set_route, None, 1, True)
    expect_error(RuntimeError, telemetry_error("BadArg"), hub.router.set_route, 1, 0, True)


def test_source_route_mode_needs_no_side():
    router = vorlnet.Router()
    assert router.set_source_route_mode(None, 2) is None
    assert router.clear_source_route_mode(None) is None
    expect_error(RuntimeError, telemetry_error("BadArg"), router.set_source_route_mode, 7, 1)


def test_the_type_is_checked_before_the_sides(hub):
    expect_error(RuntimeError, telemetry_error("InvalidType"), hub.router.set_typed_route, None, UNREGISTERED, 99, True)
    expect_error(RuntimeError, telemetry_error("InvalidType"), hub.router.clear_typed_route, None, UNREGISTERED, 99)


@pytest.mark.parametrize("mode", [3, -1, 100])
def test_invalid_route_selection_mode(hub, mode):
    expect_error(ValueError, "invalid route selection mode", hub.router.set_source_route_mode, None, mode)


@pytest.mark.parametrize(
    "call, exception, name",
    [
        (lambda r: r.set_route(-1, 0, True), OverflowError, "src_side_id"),
        (lambda r: r.set_route(None, 0, 1), TypeError, "enabled"),
        (lambda r: r.set_route(None, 2**32, True), OverflowError, "dst_side_id"),
        (lambda r: r.set_route("0", 0, True), TypeError, "src_side_id"),
        (lambda r: r.set_typed_route(None, -5, 0, True), OverflowError, "ty"),
        (lambda r: r.set_route_weight(None, 0, 2**32), OverflowError, "weight"),
        (lambda r: r.set_route_priority(None, 0, 1.0), TypeError, "priority"),
        (lambda r: r.set_source_route_mode(None, 2**31), OverflowError, "mode"),
        (lambda r: r.set_source_route_mode(None, -(2**31) - 1), OverflowError, "mode"),
        (lambda r: r.set_side_egress_enabled(0, None), TypeError, "enabled"),
        (lambda r: r.set_side_ingress_enabled(-1, True), OverflowError, "side_id"),
    ],
)
def test_conversion_errors(hub, call, exception, name):
    expect_noted(exception, name, call, hub.router)


def test_all_arguments_are_required(hub):
    with pytest.raises(TypeError):
        hub.router.set_route(None, 0)
    with pytest.raises(TypeError):
        hub.router.clear_source_route_mode()


def test_route_signatures():
    expected = {
        "set_side_ingress_enabled": "($self, side_id, enabled)",
        "set_side_egress_enabled": "($self, side_id, enabled)",
        "set_route": "($self, src_side_id, dst_side_id, enabled)",
        "clear_route": "($self, src_side_id, dst_side_id)",
        "set_typed_route": "($self, src_side_id, ty, dst_side_id, enabled)",
        "clear_typed_route": "($self, src_side_id, ty, dst_side_id)",
        "set_source_route_mode": "($self, src_side_id, mode)",
        "clear_source_route_mode": "($self, src_side_id)",
        "set_route_weight": "($self, src_side_id, dst_side_id, weight)",
        "clear_route_weight": "($self, src_side_id, dst_side_id)",
        "set_route_priority": "($self, src_side_id, dst_side_id, priority)",
        "clear_route_priority": "($self, src_side_id, dst_side_id)",
    }
    assert {name: getattr(vorlnet.Router, name).__text_signature__ for name in expected} == expected
    assert vorlnet.Router.set_route.__doc__ == "" or vorlnet.Router.set_route.__doc__ is None
