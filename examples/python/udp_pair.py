"""Two processes on one machine exchange telemetry over UDP on 127.0.0.1.

This program is the ground station; it starts a second copy of itself as the
probe. Each process makes one router with one side whose transmit callable
sends a datagram to the other, and hands every datagram it receives back to
its router. The routers find each other by discovery; then the probe logs
READINGS, a reliable type, and the sending wrapper throws away about one
datagram in five, so the side acknowledges and resends. The ground checks
that every reading arrived exactly once and in order, tells the probe how
many it got, and exits with 0 only when the run is clean. Every loop ends by
itself: nothing waits longer than DEADLINE_S.

Run from the repository's root after a release build (the sanitized build's
module also needs the sanitizer runtime preloaded, as its CTest entry does):
    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/udp_pair.py
"""

import json
import random
import select
import socket
import struct
import subprocess
import sys
import time

import vorlnet

LOOPBACK = "127.0.0.1"
READINGS_TO_SEND = 100
LOSS = 0.2  # share of datagrams the sending wrapper drops
DEADLINE_S = 30.0  # neither process runs longer than this
TICK_S = 0.005  # the main loop's wait for a datagram
READING_EVERY_S = 0.01  # the probe's sensor rate
# A reliable side keeps at most this many unacknowledged frames of a type and
# refuses more (32 by default). A frame lost twice waits for two resends of
# 200 ms each while the readings behind it wait too: room for every reading.
RELIABLE_WINDOW = 128

SCHEMA = {
    "endpoints": [
        {"name": "GROUND", "description": "the ground station's telemetry sink"},
        {"name": "PROBE", "description": "the probe's control input"},
    ],
    "types": [
        {
            "name": "READING",
            "description": "sequence number and sensor value",
            "class": "Data",
            "element": {"kind": "Static", "data_type": "UInt32", "count": 2},
            "endpoints": ["GROUND"],
            "reliable_mode": "Ordered",
        },
        {
            "name": "RECEIVED",
            "description": "how many readings the ground has, once it has them all",
            "class": "Data",
            "element": {"kind": "Static", "data_type": "UInt32", "count": 1},
            "endpoints": ["PROBE"],
            "reliable_mode": "Ordered",
        },
    ],
}


class LossyDatagramLink:
    """The side's transmit callable: one frame, one datagram, some lost."""

    def __init__(self, sock, peer, seed):
        self.sock = sock
        self.peer = peer  # None until the other process has been heard
        self.random = random.Random(seed)  # a fixed seed: runs lose alike
        self.sent = 0
        self.dropped = 0

    def __call__(self, frame):
        if self.peer is None or self.random.random() < LOSS:
            self.dropped += 1
            return
        self.sock.sendto(frame, self.peer)
        self.sent += 1


def make_router(name, endpoint, handler):
    """A router whose handler gets what reaches `endpoint`; discovery is on
    by default, time synchronisation is not needed here."""
    vorlnet.register_schema_json_bytes(json.dumps(SCHEMA).encode())
    tuning = vorlnet.runtime_tuning_config()
    tuning["reliable_max_pending"] = RELIABLE_WINDOW
    vorlnet.set_runtime_tuning_config(**tuning)
    endpoint_id = vorlnet.endpoint_info_by_name(endpoint)["id"]
    return vorlnet.Router(hostname=name, handlers=[(endpoint_id, handler, None)], timesync_enabled=False)


def pump(router, side, link, sock, deadline):
    """One turn of the main loop: what arrived goes to the router, then the
    router does its periodic work (resends, discovery, queues). False once
    the deadline has passed."""
    readable, _, _ = select.select([sock], [], [], TICK_S)
    if readable:
        frame, sender = sock.recvfrom(65536)
        if link.peer is None:
            link.peer = sender  # the ground learns the probe's port here
        if sender == link.peer:
            router.receive_packed_from_side(side, frame)
    router.periodic(0)
    return time.monotonic() < deadline


def knows(router, hostname):
    """Whether discovery has shown the router the node of that name."""
    return any(node["sender_id"] == hostname for node in router.export_topology()["routers"])


def type_id(name):
    return vorlnet.data_type_info_by_name(name)["id"]


def probe(ground_port):
    deadline = time.monotonic() + DEADLINE_S
    answer = []
    router = make_router("probe", "PROBE", lambda packet: answer.extend(packet.data_as_u32()))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((LOOPBACK, 0))
    link = LossyDatagramLink(sock, (LOOPBACK, ground_port), seed=1)
    side = router.add_side_packed("ground", link, True)

    router.announce_discovery()
    while not knows(router, "ground") and pump(router, side, link, sock, deadline):
        pass
    reading = type_id("READING")
    seq, next_reading = 0, time.monotonic()
    while not answer and pump(router, side, link, sock, deadline):
        if seq < READINGS_TO_SEND and time.monotonic() >= next_reading:
            router.log(reading, struct.pack("<II", seq, 1000 + 7 * seq), 4, vorlnet.ElemKind.UNSIGNED)
            seq, next_reading = seq + 1, next_reading + READING_EVERY_S
    # A little longer, so that the acknowledgement of the answer goes out.
    linger = time.monotonic() + 0.5
    while pump(router, side, link, sock, min(linger, deadline)):
        pass
    print(f"probe: ground reports {answer[0] if answer else 'nothing'}; "
          f"{link.sent} datagrams sent, {link.dropped} dropped on purpose")
    return 0 if answer == [READINGS_TO_SEND] else 1


def ground():
    deadline = time.monotonic() + DEADLINE_S
    seqs = []
    router = make_router("ground", "GROUND", lambda packet: seqs.append(packet.data_as_u32()[0]))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((LOOPBACK, 0))  # a free port, which the probe is told
    link = LossyDatagramLink(sock, None, seed=2)
    side = router.add_side_packed("probe", link, True)
    child = subprocess.Popen([sys.executable, __file__, "--probe", str(sock.getsockname()[1])])

    try:
        router.announce_discovery()
        while len(seqs) < READINGS_TO_SEND and pump(router, side, link, sock, deadline):
            pass
        router.log(type_id("RECEIVED"), struct.pack("<I", len(seqs)), 4, vorlnet.ElemKind.UNSIGNED)
        # Until the probe has its answer and ends (its resends need ours).
        while child.poll() is None and pump(router, side, link, sock, deadline):
            pass
    finally:
        if child.poll() is None:
            child.kill()
        probe_status = child.wait()

    in_order = seqs == list(range(READINGS_TO_SEND))
    print(f"ground: {len(seqs)} of {READINGS_TO_SEND} readings, "
          f"{'each once and in order' if in_order else 'NOT each once and in order'}; "
          f"discovery {'found' if knows(router, 'probe') else 'did not find'} the probe; "
          f"{link.sent} datagrams sent, {link.dropped} dropped on purpose")
    return 0 if in_order and probe_status == 0 and knows(router, "probe") else 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--probe":
        sys.exit(probe(int(sys.argv[2])))
    sys.exit(ground())
