"""A three-node line in one process, from Python: "probe" logs telemetry,
"relay-hop" passes it on, "ground" prints what reaches its endpoints.

The links are mailboxes the main loop carries across, standing in for radios
or serial lines; the library itself never waits, so the host drives
everything. The same network as examples/example.cpp.

Run from the repository's root after a release build (the sanitized build's
module also needs the sanitizer runtime preloaded, as its CTest entry does):
    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/line.py
"""

import os
import struct
import sys

import vorlnet

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "telemetry_schema.json")

# Simulated time keeps timestamps, and so the whole output, the same on every run.
START_MS = 1767225600000  # 2026-01-01 00:00:00 UTC
now_ms = START_MS


def clock():
    return now_ms


class Mailbox:
    """Frames one node sent to its neighbour, waiting for the main loop."""

    def __init__(self, lose_frame=0):
        self.to = None
        self.to_side = 0
        self.frames = []
        self.carried = 0
        self.lose_frame = lose_frame  # the n-th frame carried (from 1) never arrives

    def __call__(self, frame):  # the side's TX callable
        self.frames.append(frame)

    def deliver(self):
        frames, self.frames = self.frames, []  # receiving may queue new frames here
        for frame in frames:
            self.carried += 1
            if self.carried == self.lose_frame:
                print(f"  (frame {self.carried} to {self.to[0]} lost on the way)")
                continue
            name, router = self.to
            try:
                router.receive_packed_from_side(self.to_side, frame)
            except RuntimeError as error:
                print(f"  {name} dropped a frame: {error}")


def connect(a, b, reliable, lose_forward=0):
    """Both directions of one link; each router names its side after the
    neighbour it leads to."""
    forward, backward = Mailbox(lose_forward), Mailbox()
    forward.to, forward.to_side = b, b[1].add_side_packed(a[0], backward, reliable)
    backward.to, backward.to_side = a, a[1].add_side_packed(b[0], forward, reliable)
    return forward, backward


def describe(packet):
    kind = vorlnet.data_type_info(packet.ty)["message_data_type"]
    if kind == 0:  # Float64
        return ", ".join(f"{v:.2f}" for v in packet.data_as_f64())
    if kind == 1:  # Float32
        return ", ".join(f"{v:.4f}" for v in packet.data_as_f32())
    return '"' + packet.data_as_string() + '"'


def printer(label):
    def handler(packet):
        name = vorlnet.data_type_info(packet.ty)["name"]
        print(f"  ground/{label:<14} {name:<15} from {packet.sender:<5} "
              f"t+{packet.timestamp_ms - START_MS:4}ms  {describe(packet)}")

    return handler


def main():
    global now_ms
    schema = sys.argv[1] if len(sys.argv) > 1 else SCHEMA
    vorlnet.register_schema_json_file(schema)
    battery = vorlnet.data_type_info_by_name("BATTERY_VOLTAGE")["id"]
    gps = vorlnet.data_type_info_by_name("GPS_FIX")["id"]
    event = vorlnet.data_type_info_by_name("EVENT_TEXT")["id"]
    print(f"schema {os.path.basename(schema)}: BATTERY_VOLTAGE={battery} GPS_FIX={gps} EVENT_TEXT={event}\n")

    ground_station = vorlnet.endpoint_info_by_name("GROUND_STATION")["id"]
    logger = vorlnet.endpoint_info_by_name("LOGGER")["id"]
    probe = ("probe", vorlnet.Router(now_ms=clock, hostname="probe", timesync_enabled=False))
    relay = ("relay-hop", vorlnet.Router(now_ms=clock, hostname="relay-hop", timesync_enabled=False))
    ground = ("ground", vorlnet.Router(
        now_ms=clock, hostname="ground", timesync_enabled=False,
        handlers=[(ground_station, printer("GROUND_STATION"), None), (logger, printer("LOGGER"), None)]))

    # The radio hop loses a frame, so it acknowledges and resends those of
    # reliable types (GPS_FIX); a lost BATTERY_VOLTAGE would stay lost. The
    # hop to the ground is a plain wire.
    radio = connect(probe, relay, reliable=True)
    wire = connect(relay, ground, reliable=False)
    mailboxes = (radio[0], wire[0], wire[1], radio[1])

    def carry():
        while any(box.frames for box in mailboxes):
            for box in mailboxes:
                box.deliver()

    # First the routers find each other: once a router has heard
    # announcements on a side, it sends there only what they say is reached
    # through it. Each router announces at once; what it hears waits for its
    # next `periodic`, and every change it learns is passed on.
    for _, router in (probe, relay, ground):
        router.announce_discovery()
    for _ in range(3):
        carry()
        for _, router in (probe, relay, ground):
            router.periodic(0)
    carry()
    # From here on, the second frame over the radio (round 0's GPS fix) is lost.
    radio[0].carried, radio[0].lose_frame = 0, 2

    for round_ in range(4):
        print(f"round {round_}")
        p = probe[1]
        p.log(battery, struct.pack("<d", 12.60 - 0.15 * round_), 8, vorlnet.ElemKind.FLOAT)
        p.log_f32(gps, [47.3977 + 0.0005 * round_, 8.5456, 480.0 + 12.5 * round_])
        if round_ in (0, 3):
            p.log_bytes(event, b"probe online" if round_ == 0 else b"descent started")
        # The library has no timer: periodic is where overdue reliable frames
        # are resent and queues drain.
        for _, router in (probe, relay, ground):
            router.periodic(0)
        # Along the line first, so that a frame crosses both hops in one
        # round; then again until the links are quiet.
        carry()
        now_ms += 250


if __name__ == "__main__":
    main()
