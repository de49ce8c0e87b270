"""Three processes on one machine: the probe, a relay and the ground, over UDP
on 127.0.0.1, each with its own address book and schema registry.

This program is the ground station; it starts the relay and then the probe,
each a copy of itself. Every datagram is one frame, and each sending wrapper
throws away about one datagram in five. The relay's host registers none of
the application's schema: the relay learns it from its neighbours. The probe
logs READINGS at once (each tracked end to end); the ground acknowledges
them back through the relay. The run is clean when:
- every reading arrived exactly once and in order;
- the probe sent each reading about as often as its lossy link needs, as
  hop-by-hop resends on a numbered link (no end-to-end resends);
- the relay learnt the schema, passed acknowledgements back and never failed;
- the ground's topology shows probe, relay and ground, each under its name.
Every loop ends by itself: nothing waits longer than DEADLINE_S.

Run from the repository's root after a release build:
    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/udp_relay_line.py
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
READINGS_TO_SEND = 200
LOSS = 0.2  # share of datagrams each sending wrapper drops
DEADLINE_S = 30.0
TICK_S = 0.005
READING_EVERY_S = 0.01
RELIABLE_WINDOW = 128  # as in udp_pair.py: room for every reading behind a lost one
# Hop-by-hop resends alone: a frame and its acknowledgement each cross a link
# losing 20%, so a reading goes out about 1.5 times; end-to-end resends would
# add several more.
MAX_FRAMES_PER_READING = 2.5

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
    """A side's transmit callable: one frame, one datagram, some lost. It
    counts the frames of `watched` data type it is handed."""

    def __init__(self, sock, peer, seed, watched=None):
        self.sock = sock
        self.peer = peer  # None until the other end has been heard
        self.random = random.Random(seed)
        self.watched = watched
        self.watched_frames = 0

    def __call__(self, frame):
        if self.watched is not None and vorlnet.peek_header_py(frame)["ty"] == self.watched:
            self.watched_frames += 1
        if self.peer is None or self.random.random() < LOSS:
            return
        self.sock.sendto(frame, self.peer)


def datagram_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((LOOPBACK, 0))
    return sock


def set_window():
    tuning = vorlnet.runtime_tuning_config()
    tuning["reliable_max_pending"] = RELIABLE_WINDOW
    vorlnet.set_runtime_tuning_config(**tuning)


def make_router(name, endpoint, handler):
    vorlnet.register_schema_json_bytes(json.dumps(SCHEMA).encode())
    set_window()
    endpoint_id = vorlnet.endpoint_info_by_name(endpoint)["id"]
    return vorlnet.Router(hostname=name, handlers=[(endpoint_id, handler, None)], timesync_enabled=False)


refused = []  # frames a node could not take, as a host would log them


def pump(node, links, deadline):
    """One turn of a main loop: each datagram that arrived goes to its side,
    then the node's periodic work. `links` maps a socket to (side, link,
    receive call). False once the deadline has passed.

    A node refuses a frame it cannot read (a corrupt one, or one of a type
    its schema lacks while it is still learning it): the host notes it and
    goes on, and the link resends what matters."""
    readable, _, _ = select.select(list(links), [], [], TICK_S)
    for sock in readable:
        frame, sender = sock.recvfrom(65536)
        side, link, receive = links[sock]
        if link.peer is None:
            link.peer = sender
        if sender == link.peer:
            try:
                receive(side, frame)
            except RuntimeError as error:
                refused.append(str(error))
    node.periodic(0)
    return time.monotonic() < deadline


def names_known(router):
    return {node["sender_id"] for node in router.export_topology()["routers"]}


def relay(ground_port):
    """The relay: one side toward the ground, one toward the probe (whose
    port it learns from the first datagram). It ends when the ground closes
    its standard input, and reports on its last line."""
    deadline = time.monotonic() + DEADLINE_S
    set_window()
    # A relay made without a clock reads 0 for ever: its resends and its
    # requests would never come due.
    node = vorlnet.Relay(now_ms=lambda: int(time.monotonic() * 1000))
    node.set_sender_id("relay")
    to_ground, to_probe = datagram_socket(), datagram_socket()
    ground_link = LossyDatagramLink(to_ground, (LOOPBACK, ground_port), seed=3)
    probe_link = LossyDatagramLink(to_probe, None, seed=4)
    links = {
        to_ground: (node.add_side_packed("ground", ground_link, True), ground_link, node.rx_packed_from_side),
        to_probe: (node.add_side_packed("probe", probe_link, True), probe_link, node.rx_packed_from_side),
    }
    print(to_probe.getsockname()[1], flush=True)
    while pump(node, links, deadline):
        if select.select([sys.stdin], [], [], 0)[0]:
            break  # the ground is done
    try:
        learnt = vorlnet.data_type_info_by_name("READING") is not None
    except (RuntimeError, ValueError):
        learnt = False
    acked = node.export_runtime_stats()["reliable"]["end_to_end_acked_cache_count"]
    print(json.dumps({"learnt": learnt, "acknowledged": acked, "refused": len(refused)}), flush=True)
    return 0


def probe(relay_port):
    deadline = time.monotonic() + DEADLINE_S
    answer = []
    router = make_router("probe", "PROBE", lambda packet: answer.extend(packet.data_as_u32()))
    reading = vorlnet.data_type_info_by_name("READING")["id"]
    sock = datagram_socket()
    link = LossyDatagramLink(sock, (LOOPBACK, relay_port), seed=1, watched=reading)
    links = {sock: (router.add_side_packed("relay", link, True), link, router.receive_packed_from_side)}
    while "ground" not in names_known(router) and pump(router, links, deadline):
        pass
    seq, next_reading = 0, time.monotonic()
    while not answer and pump(router, links, deadline):
        if seq < READINGS_TO_SEND and time.monotonic() >= next_reading:
            router.log(reading, struct.pack("<II", seq, 1000 + 7 * seq), 4, vorlnet.ElemKind.UNSIGNED)
            seq, next_reading = seq + 1, next_reading + READING_EVERY_S
    linger = time.monotonic() + 0.5  # the acknowledgement of the answer goes out
    while pump(router, links, min(linger, deadline)):
        pass
    per_reading = link.watched_frames / max(seq, 1)
    print(f"probe: ground reports {answer[0] if answer else 'nothing'}; "
          f"{per_reading:.2f} frames sent per reading")
    return 0 if answer == [READINGS_TO_SEND] and per_reading <= MAX_FRAMES_PER_READING else 1


def ground():
    deadline = time.monotonic() + DEADLINE_S
    seqs = []
    router = make_router("ground", "GROUND", lambda packet: seqs.append(packet.data_as_u32()[0]))
    sock = datagram_socket()
    link = LossyDatagramLink(sock, None, seed=2)
    links = {sock: (router.add_side_packed("relay", link, True), link, router.receive_packed_from_side)}
    relay_process = subprocess.Popen([sys.executable, __file__, "--relay", str(sock.getsockname()[1])],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    relay_port = int(relay_process.stdout.readline())
    probe_process = subprocess.Popen([sys.executable, __file__, "--probe", str(relay_port)])
    report = {}
    try:
        while len(seqs) < READINGS_TO_SEND and pump(router, links, deadline):
            pass
        router.log(vorlnet.data_type_info_by_name("RECEIVED")["id"], struct.pack("<I", len(seqs)), 4,
                   vorlnet.ElemKind.UNSIGNED)
        while probe_process.poll() is None and pump(router, links, deadline):
            pass
        relay_process.stdin.close()
        report = json.loads(relay_process.stdout.readline() or "{}")
    finally:
        statuses = []
        for child in (probe_process, relay_process):
            try:
                statuses.append(child.wait(timeout=max(deadline - time.monotonic(), 1.0)))
            except subprocess.TimeoutExpired:
                child.kill()
                statuses.append(child.wait())
        statuses = tuple(statuses)

    in_order = seqs == list(range(READINGS_TO_SEND))
    names = names_known(router)
    one_name_each = names == {"probe", "relay", "ground"}
    print(f"ground: {len(seqs)} of {READINGS_TO_SEND} readings, "
          f"{'each once and in order' if in_order else 'NOT each once and in order'}; "
          f"topology knows {sorted(names)}; relay report {report}; exit statuses {statuses}")
    clean = in_order and one_name_each and statuses == (0, 0)
    return 0 if clean and report.get("learnt") and report.get("acknowledged", 0) > 0 else 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--probe":
        sys.exit(probe(int(sys.argv[2])))
    if len(sys.argv) == 3 and sys.argv[1] == "--relay":
        sys.exit(relay(int(sys.argv[2])))
    sys.exit(ground())
