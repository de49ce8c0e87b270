import gc
import inspect
import math
import subprocess
import sys
import weakref

import pytest
import vorlnet


class Callable:
    """A callable that can be watched for release."""

    def __call__(self, *args):
        pass


@pytest.mark.parametrize(
    "kwargs",
    [
        {},
        {"now_ms": lambda: 5, "hostname": "probe", "address_mode": 1, "requested_address": 0},
        {"timesync_enabled": False, "timesync_role": 9},
        {"timesync_role": 2, "timesync_max_slew_ppm": 2**32 - 1, "e2e_mode": 0, "e2e_key_id": 7},
        {"max_queue_budget": 4096, "starting_queue_size": 4096, "queue_grow_step": 1},
        {"max_queue_budget": None, "max_recent_rx_ids": None, "starting_queue_size": None, "queue_grow_step": None},
        {"now_ms": "not callable: read as 0"},
    ],
)
def test_construction(kwargs):
    assert isinstance(vorlnet.Router(**kwargs), vorlnet.Router)


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({"e2e_mode": 4}, "bad e2e_mode"),
        ({"e2e_mode": 4, "address_mode": 3}, "bad e2e_mode"),
        ({"address_mode": 3}, "bad address_mode"),
        ({"timesync_role": 3}, "bad timesync_role"),
        ({"starting_queue_size": 0}, "bad memory limits"),
        ({"max_recent_rx_ids": 0}, "bad memory limits"),
        ({"queue_grow_step": 0.5}, "bad memory limits"),
        ({"queue_grow_step": math.nan}, "bad memory limits"),
        ({"queue_grow_step": math.inf}, "bad memory limits"),
        ({"max_queue_budget": 100, "starting_queue_size": 101}, "bad memory limits"),
        ({"handlers": ()}, "handlers must be list of (endpoint, pkt_cb, ser_cb) tuples"),
        ({"handlers": [(5, None)]}, "tuple arity must be 3"),
        ({"handlers": [[5, None, None]]}, "handler must be a 3-tuple"),
    ],
)
def test_construction_value_errors(kwargs, text):
    with pytest.raises(ValueError) as excinfo:
        vorlnet.Router(**kwargs)
    assert str(excinfo.value) == text


@pytest.mark.parametrize(
    "kwargs, exception, note",
    [
        ({"address_mode": None}, TypeError, "address_mode"),
        ({"timesync_enabled": 1}, TypeError, "timesync_enabled"),
        ({"hostname": b"probe"}, TypeError, "hostname"),
        ({"e2e_mode": 256}, OverflowError, "e2e_mode"),
        ({"queue_grow_step": "3.2"}, TypeError, "queue_grow_step"),
        # A conversion error comes before any handler or option error.
        ({"handlers": (), "e2e_key_id": -1}, OverflowError, "e2e_key_id"),
    ],
)
def test_construction_conversion_errors(kwargs, exception, note):
    with pytest.raises(exception) as excinfo:
        vorlnet.Router(**kwargs)
    assert excinfo.value.__notes__ == [f"while processing '{note}'"]


def test_argument_matching():
    with pytest.raises(TypeError):
        vorlnet.Router(unknown=1)
    with pytest.raises(TypeError):
        vorlnet.Router(None, now_ms=None)
    with pytest.raises(TypeError):
        vorlnet.Router(*([None] * 20))


def test_handler_endpoints_are_registered():
    assert not vorlnet.endpoint_exists(77)
    vorlnet.Router(handlers=[(77, Callable(), Callable())])
    assert vorlnet.endpoint_info(77)["name"] == "ENDPOINT_77"
    # Registrations stay when the constructor fails afterwards.
    with pytest.raises(ValueError):
        vorlnet.Router(handlers=[(78, Callable(), None)], e2e_mode=9)
    assert vorlnet.endpoint_info(78)["name"] == "ENDPOINT_78"


def test_handler_entries():
    vorlnet.Router(handlers=[(200, None, None), (202, Callable(), None)])
    with pytest.raises(OverflowError) as excinfo:
        vorlnet.Router(handlers=[(-1, None, None)])
    assert getattr(excinfo.value, "__notes__", []) == []
    with pytest.raises(SystemError) as excinfo:
        vorlnet.Router(handlers=[(200, Callable(), None)])
    assert str(excinfo.value) == "reserved internal endpoint handlers must not be user-registered"


def test_release_drops_every_callable():
    clock, packet_cb, packed_cb = Callable(), Callable(), Callable()
    watched = [weakref.ref(c) for c in (clock, packet_cb, packed_cb)]
    router = vorlnet.Router(now_ms=clock, handlers=[(79, packet_cb, packed_cb)])
    del clock, packet_cb, packed_cb
    gc.collect()
    assert all(ref() is not None for ref in watched)
    del router
    gc.collect()
    assert all(ref() is None for ref in watched)


def test_failed_construction_keeps_no_reference():
    clock = Callable()
    watched = weakref.ref(clock)
    with pytest.raises(ValueError):
        vorlnet.Router(now_ms=clock, handlers=[(80, clock, clock)], address_mode=7)
    del clock
    gc.collect()
    assert watched() is None


SINGLETON_PROBE = """
import vorlnet

def refused(text, **kwargs):
    try:
        vorlnet.Router.new_singleton(**kwargs)
    except (RuntimeError, ValueError) as error:
        assert str(error) == text, str(error)
    else:
        raise AssertionError("accepted: %r" % (kwargs,))

refused("bad e2e_mode", e2e_mode=9)  # leaves the cell empty
first = vorlnet.Router.new_singleton(hostname="only", handlers=[(81, print, None)])
second = vorlnet.Router.new_singleton(address_mode=0, queue_grow_step=None, now_ms=None)
assert first is not second and type(second) is vorlnet.Router
changed = "Router singleton already exists; cannot modify constructor options"
for kwargs in ({"queue_grow_step": 3.2}, {"handlers": []}, {"hostname": "only"}, {"now_ms": print},
               {"e2e_mode": 2}, {"timesync_enabled": False}):
    refused(changed, **kwargs)
del first, second
third = vorlnet.Router.new_singleton()
print("ok")
"""


def test_singleton():
    # A process of its own: the singleton lives until its process ends.
    out = subprocess.run([sys.executable, "-c", SINGLETON_PROBE], capture_output=True, text=True)
    assert (out.returncode, out.stdout, out.stderr) == (0, "ok\n", "")


def test_singleton_signature():
    assert str(inspect.signature(vorlnet.Router.new_singleton)) == str(inspect.signature(vorlnet.Router))
    assert vorlnet.Router.new_singleton.__doc__ == "Create or retrieve a per-process singleton Router."
