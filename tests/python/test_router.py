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


# --- sides


def test_side_ids_reuse_free_slots():
    router = vorlnet.Router()
    assert router.add_side_packed("radio", Callable()) == 0
    assert router.add_side_packet("bus", Callable(), reliable_enabled=True) == 1
    assert router.add_side_packed_profile("link", Callable()) == 2
    assert router.remove_side(0) is None
    assert router.add_side_packed_profile("link", Callable(), profile="ipv4_like", max_frame_bytes=64) == 0
    assert router.add_side_packed("third", Callable()) == 3


@pytest.mark.parametrize("side_id", [4, 1])
def test_remove_side_of_a_free_slot(side_id):
    router = vorlnet.Router()
    router.add_side_packed("radio", Callable())
    router.add_side_packed("bus", Callable())
    router.remove_side(1)
    with pytest.raises(RuntimeError) as excinfo:
        router.remove_side(side_id)
    assert str(excinfo.value) == "Telemetry error: BadArg"


@pytest.mark.parametrize("profile", ["canonical", "template", "ipv6_like", "ipv4_like"])
def test_profiles(profile):
    assert vorlnet.Router().add_side_packed_profile("s", Callable(), False, profile, 0, 99, 8) == 0


@pytest.mark.parametrize("profile", ["IPV6_LIKE", "ipv6-like", ""])
def test_unknown_profile(profile):
    with pytest.raises(ValueError) as excinfo:
        vorlnet.Router().add_side_packed_profile("s", Callable(), profile=profile)
    assert str(excinfo.value) == "profile must be canonical, template, ipv6_like, or ipv4_like"


@pytest.mark.parametrize(
    "call, exception, note",
    [
        (lambda r: r.add_side_packed(b"s", Callable()), TypeError, "name"),
        (lambda r: r.add_side_packet("s", Callable(), 1), TypeError, "reliable_enabled"),
        (lambda r: r.add_side_packed_profile("s", Callable(), max_side_transport_templates=-1), OverflowError,
         "max_side_transport_templates"),
        (lambda r: r.remove_side(2**32), OverflowError, "side_id"),
    ],
)
def test_side_argument_errors(call, exception, note):
    with pytest.raises(exception) as excinfo:
        call(vorlnet.Router())
    assert excinfo.value.__notes__ == [f"while processing '{note}'"]


def test_removed_side_releases_its_callable():
    router = vorlnet.Router()
    tx = Callable()
    watched = weakref.ref(tx)
    router.add_side_packet("bus", tx)
    del tx
    gc.collect()
    assert watched() is not None
    router.remove_side(0)
    gc.collect()
    assert watched() is None


def test_side_method_signatures():
    assert vorlnet.Router.add_side_packed.__text_signature__ == "($self, name, tx, reliable_enabled=False)"
    assert vorlnet.Router.remove_side.__text_signature__ == "($self, side_id)"
    assert str(inspect.signature(vorlnet.Router.add_side_packed_profile)) == (
        "(self, /, name, tx, reliable_enabled=False, profile='ipv6_like', max_frame_bytes=0, "
        "compact_header_target_bytes=0, max_side_transport_templates=64)"
    )


def test_callback_cannot_change_its_own_router():
    errors = []

    def now():
        try:
            router.remove_side(0)
        except RuntimeError as error:
            errors.append(str(error))
        return 0

    router = vorlnet.Router(now_ms=now)
    router.add_side_packed("radio", Callable())
    assert errors and set(errors) == {"Already borrowed"}


REENTRY_PROBE = """
import threading
import vorlnet

errors = []
def now():
    if threading.current_thread() is threading.main_thread() and not errors:
        try:
            other.add_side_packed("from the clock", print)
        except RuntimeError as error:
            errors.append(str(error))
    sum(range(2000))  # Python work, so that the interpreter switches threads
    return 0

first = vorlnet.Router.new_singleton(now_ms=now)
other = vorlnet.Router.new_singleton()
first.add_side_packed("radio", print)
assert errors == ["router called from its own callback"], errors

# Two threads, two objects of one core: each waits for the core without
# holding the interpreter, so neither waits for the other for ever.
def drive(router):
    for _ in range(200):
        router.remove_side(router.add_side_packed("s", print))

def run_in_threads(routers):
    threads = [threading.Thread(target=drive, args=(r,)) for r in routers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

run_in_threads((first, other))
# And two routers of their own, each with a clock in Python.
run_in_threads((vorlnet.Router(now_ms=now), vorlnet.Router(now_ms=now)))
print("ok")
"""


def test_reentry_and_two_threads_on_one_core():
    out = subprocess.run([sys.executable, "-c", REENTRY_PROBE], capture_output=True, text=True, timeout=120)
    assert (out.returncode, out.stdout, out.stderr) == (0, "ok\n", "")
