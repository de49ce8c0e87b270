import pytest
import vorlnet
from conftest import ManualClock, Received, Registry, Sent, UINT8, expect_error, expect_noted, quiet_discovery

DISCOVERY_LEAVE = 15
TIMESYNC_TYPES = {4, 5, 6}


@pytest.fixture
def line(registry):
    """A router on a manual clock with one packed side; every frame the side
    sends and every packet its handler takes costs 10 ms."""

    class Line:
        pass

    n = Line()
    n.clock = ManualClock()
    n.got = Received()

    def slow_handler(packet):
        n.got(packet)
        n.clock.now += 10

    def slow_link(frame):
        n.clock.now += 10

    n.sent = Sent(on_send=slow_link)
    n.router = vorlnet.Router(now_ms=n.clock, handlers=[(registry.endpoint, slow_handler, None)],
                              timesync_enabled=False)
    quiet_discovery(n.router, n.router.add_side_packed("link", n.sent))
    # What it sends is for an endpoint it has no handler for; what it
    # receives, for its handler's.
    elsewhere = Registry()
    n.ty = elsewhere.data_type(UINT8, 1)
    n.packets = [elsewhere.packet(n.ty, bytes([i]), timestamp_ms=i) for i in range(10)]
    in_ty = registry.data_type(UINT8, 1)
    n.incoming = [registry.packet(in_ty, bytes([i]), timestamp_ms=i) for i in range(10)]
    return n


def queue_sends(line, count):
    for packet in line.packets[:count]:
        line.router.transmit_message_queue(packet)


def test_periodic_serves_the_tx_queue_within_half_the_timeout(line):
    queue_sends(line, 10)
    line.router.periodic(40)  # 20 ms for sending: two frames of 10 ms
    assert line.sent.types().count(line.ty) == 2
    line.router.periodic(0)  # no budget: until the queues are empty
    assert line.sent.types().count(line.ty) == 10


def test_periodic_serves_the_rx_queue_in_the_other_half(line):
    for packet in line.incoming[:6]:
        line.router.receive_packet_queue(packet)
    line.router.periodic(41)  # 21 ms for receiving: three handlers of 10 ms
    assert len(line.got.packets) == 3
    line.router.process_received_queue()
    assert len(line.got.packets) == 6


@pytest.mark.parametrize(
    "method, timeout, served",
    [
        ("process_tx_queue_with_timeout", 30, 3),
        ("process_tx_queue_with_timeout", 1, 1),  # one item always goes through
        ("process_tx_queue_with_timeout", 0, 10),
        ("process_all_queues_with_timeout", 40, 2),
        ("periodic_no_timesync", 60, 3),
    ],
)
def test_time_budgets(line, method, timeout, served):
    queue_sends(line, 10)
    getattr(line.router, method)(timeout)
    assert line.sent.types().count(line.ty) == served


@pytest.mark.parametrize(
    "call, sent, received",
    [
        (lambda r: r.process_all_queues(), 4, 3),
        (lambda r: r.process_all_queues_with_timeout(0), 4, 3),
        (lambda r: r.periodic(0), 4, 3),
        (lambda r: r.process_send_queue(), 4, 0),
        (lambda r: r.process_received_queue(), 0, 3),
    ],
)
def test_draining_without_a_budget(line, call, sent, received):
    queue_sends(line, 4)
    for packet in line.incoming[:3]:
        line.router.receive_packet_queue(packet)
    assert call(line.router) is None
    assert (line.sent.types().count(line.ty), len(line.got.packets)) == (sent, received)


def test_empty_queues():
    router = vorlnet.Router()
    for call in (router.periodic, router.process_all_queues_with_timeout, router.periodic_no_timesync,
                 router.process_tx_queue_with_timeout, router.process_rx_queue_with_timeout):
        assert call(0) is None
        assert call(timeout_ms=4294967295) is None
    for call in (router.process_all_queues, router.process_send_queue, router.process_received_queue,
                 router.announce_discovery, router.clear_queues, router.clear_rx_queue, router.clear_tx_queue):
        assert call() is None


@pytest.mark.parametrize("method", ["periodic", "periodic_no_timesync", "process_all_queues_with_timeout",
                                    "process_tx_queue_with_timeout", "process_rx_queue_with_timeout"])
def test_timeout_conversion(method):
    call = getattr(vorlnet.Router(), method)
    expect_noted(OverflowError, "timeout_ms", call, -1)
    expect_noted(OverflowError, "timeout_ms", call, 2**32)
    expect_noted(TypeError, "timeout_ms", call, 1.0)
    with pytest.raises(TypeError):
        call()


def test_polls_answer_whether_they_sent():
    router = vorlnet.Router(timesync_enabled=False)
    assert router.poll_timesync() is False
    assert router.poll_discovery() is False
    with pytest.raises(TypeError):
        router.poll_discovery(0)


def test_periodic_no_timesync_starts_no_time_exchange():
    sent = Sent()
    router = vorlnet.Router(now_ms=ManualClock())
    router.add_side_packed("link", sent)
    router.periodic_no_timesync(0)
    assert not TIMESYNC_TYPES & set(sent.types())


def test_announce_leave_goes_out_on_every_side():
    sides = [Sent(), Sent()]
    router = vorlnet.Router()
    for i, sent in enumerate(sides):
        router.add_side_packed(f"s{i}", sent)
    assert router.announce_leave() is None
    assert [sent.types() for sent in sides] == [[DISCOVERY_LEAVE], [DISCOVERY_LEAVE]]
    assert vorlnet.peek_header_py(sides[0].items[0])["endpoints"] == [201]


def test_clearing_the_queues(line):
    queue_sends(line, 3)
    line.router.receive_packet_queue(line.incoming[0])
    line.router.clear_tx_queue()
    line.router.process_all_queues()
    assert line.ty not in line.sent.types() and len(line.got.packets) == 1
    queue_sends(line, 3)
    line.router.receive_packet_queue(line.incoming[1])
    line.router.clear_rx_queue()
    line.router.process_all_queues()
    assert line.sent.types().count(line.ty) == 3 and len(line.got.packets) == 1
    line.router.transmit_message_queue(line.packets[7])
    line.router.receive_packet_queue(line.incoming[2])
    line.router.clear_queues()
    line.router.process_all_queues()
    assert line.sent.types().count(line.ty) == 3 and len(line.got.packets) == 1


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_failing_side_tx_ends_the_call_and_keeps_the_rest_queued(line):
    broken = [True]

    def link(frame):
        if broken[0]:
            raise OSError("link down")

    router = vorlnet.Router(now_ms=line.clock, timesync_enabled=False)
    sent = Sent(on_send=link)
    quiet_discovery(router, router.add_side_packed("link", sent))
    for packet in line.packets[:3]:
        router.transmit_message_queue(packet)
    expect_error(RuntimeError, 'Telemetry error: HandlerError("tx handler failed")', router.process_send_queue)
    broken[0] = False
    sent.take()
    router.process_send_queue()
    assert sent.types().count(line.ty) == 2  # the two behind the failing one


def test_processing_signatures():
    plain = ["poll_timesync", "announce_discovery", "announce_leave", "poll_discovery", "process_send_queue",
             "process_received_queue", "process_all_queues", "clear_rx_queue", "clear_tx_queue", "clear_queues"]
    timed = ["process_tx_queue_with_timeout", "process_rx_queue_with_timeout", "process_all_queues_with_timeout",
             "periodic", "periodic_no_timesync"]
    for name in plain:
        assert getattr(vorlnet.Router, name).__text_signature__ == "($self)"
    for name in timed:
        assert getattr(vorlnet.Router, name).__text_signature__ == "($self, timeout_ms)"
