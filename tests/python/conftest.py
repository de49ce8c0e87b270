import itertools

import pytest
import vorlnet

# Element kinds as the registry numbers them.
FLOAT64, FLOAT32, UINT8, UINT16, UINT32, UINT64 = 0, 1, 2, 3, 4, 5
INT8, INT16, INT32, INT64, BOOL, STRING, BINARY, NODATA = 7, 8, 9, 10, 12, 13, 14, 15

_ids = itertools.count(3000)
_endpoint_ids = itertools.count()


class Registry:
    """Registers endpoints and data types under fresh ids: the registry is
    shared by every test of the process."""

    def __init__(self):
        # Endpoint ids are few (below 200): they come round again, by then
        # free of the earlier tests' routers.
        endpoint = 100 + next(_endpoint_ids) % 100
        name = f"PY_EP_{endpoint}"
        if vorlnet.endpoint_info(endpoint).get("name") != name:
            vorlnet.register_endpoint(endpoint, name)
        self.endpoint = endpoint

    def data_type(self, kind, count=1, static=True, name=None, message_class=0):
        ty = next(_ids)
        return vorlnet.register_data_type(
            ty, name or f"PY_TYPE_{ty}", static, count, kind, message_class, [self.endpoint]
        )

    def packet(self, ty, payload, timestamp_ms=5, sender="a"):
        return vorlnet.make_packet(ty, sender, [self.endpoint], timestamp_ms, payload)


@pytest.fixture
def registry():
    return Registry()


@pytest.fixture(autouse=True)
def restore_process_settings():
    tuning = vorlnet.runtime_tuning_config()
    device = vorlnet.runtime_device_identifier()
    yield
    vorlnet.set_runtime_tuning_config(**tuning)
    vorlnet.set_runtime_device_identifier(device)


def telemetry_error(debug_form):
    """The exact text a core error raises as."""
    return "Telemetry error: " + debug_form


def raised_text(excinfo):
    return str(excinfo.value)


DISCOVERY_ANNOUNCE = 7


def quiet_discovery(router, side):
    """Keeps the router's own announcements off the side, so that only a
    test's own items go out on it."""
    router.set_typed_route(None, DISCOVERY_ANNOUNCE, side, False)


class Sent:
    """A side's TX callable that keeps what the router hands it: frames
    (bytes) on a packed side, `Packet` objects on a packet side."""

    def __init__(self, on_send=None):
        self.items = []
        self.on_send = on_send

    def __call__(self, item):
        self.items.append(item)
        if self.on_send:
            self.on_send(item)

    def types(self):
        return [item.ty if isinstance(item, vorlnet.Packet) else vorlnet.peek_header_py(item)["ty"]
                for item in self.items]

    def take(self):
        items, self.items = self.items, []
        return items


class Received:
    """A packet handler that keeps what reaches it."""

    def __init__(self):
        self.packets = []

    def __call__(self, packet):
        self.packets.append(packet)

    def payloads(self):
        return [bytes(p.payload) for p in self.packets]


class ManualClock:
    """A router clock the test moves by hand."""

    def __init__(self, now=1000):
        self.now = now

    def __call__(self):
        return self.now


@pytest.fixture
def received():
    return Received()


def expect_error(exception, text, call, *args, **kwargs):
    with pytest.raises(exception) as excinfo:
        call(*args, **kwargs)
    assert str(excinfo.value) == text
    return excinfo


def expect_noted(exception, name, call, *args, **kwargs):
    """A conversion error marked with the argument's name."""
    with pytest.raises(exception) as excinfo:
        call(*args, **kwargs)
    assert excinfo.value.__notes__ == [f"while processing '{name}'"]


def expect_unnoted(exception, call, *args, **kwargs):
    with pytest.raises(exception) as excinfo:
        call(*args, **kwargs)
    assert getattr(excinfo.value, "__notes__", []) == []
