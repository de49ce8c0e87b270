"""A small network driven from Python: two routers joined through a relay,
router "net-a" - relay "net-relay" - router "net-b", on one clock the caller
moves. Each link is a pair of callables that keep what a node sends until
`run` carries it to the node at the other end, so no node is ever called
from its own callback. Shared by the pytest of the network and by the test
that compares each export with its JSON text."""

import json

import vorlnet
from conftest import ManualClock, Sent


class Network:
    def __init__(self, endpoint_a, endpoint_b, on_a, on_b):
        self.clock = ManualClock(1_000_000)
        # "net-a" is the time source (a contender with a local clock); "net-b"
        # only follows, never promoting itself.
        self.a = vorlnet.Router(now_ms=self.clock, hostname="net-a", handlers=[(endpoint_a, on_a, None)],
                                timesync_role=1, timesync_priority=1)
        self.b = vorlnet.Router(now_ms=self.clock, hostname="net-b", handlers=[(endpoint_b, on_b, None)],
                                timesync_role=0, timesync_consumer_promotion_enabled=False)
        self.relay = vorlnet.Relay(now_ms=self.clock)
        self.relay.set_sender_id("net-relay")
        self.wires = []
        for router in (self.a, self.b):
            there, back = Sent(), Sent()
            router_side = router.add_side_packed("relay", there)
            relay_side = self.relay.add_side_packed(router.sender_id, back)
            self.wires += [(there, self.relay.rx_packed_from_side, relay_side),
                           (back, router.receive_packed_from_side, router_side)]

    def nodes(self):
        return (self.a, self.relay, self.b)

    def deliver(self):
        moved = True
        while moved:
            moved = False
            for outbox, receive, side in self.wires:
                for frame in outbox.take():
                    receive(side, frame)
                    moved = True
            # The relay only queues what it receives; its processing forwards it.
            self.relay.process_all_queues()
            moved = moved or any(outbox.items for outbox, _, _ in self.wires)

    def run(self, ms, step=10):
        for _ in range(ms // step):
            self.clock.now += step
            for node in self.nodes():
                node.periodic(0)
            self.deliver()


# --- the exports against their JSON texts


def side_keys_as_text(keys):
    """A side's keys in the JSON text's order: the dictionary moves the
    template limit after the template counts and the two overhead keys after
    the bytes saved; the text has the limit after the header target and the
    overhead keys after the template counts."""
    keys = list(keys)
    moved = ["max_side_transport_templates", "side_transport_min_compact_overhead_bytes",
             "side_transport_max_compact_overhead_bytes"]
    for key in moved:
        keys.remove(key)
    keys.insert(keys.index("compact_header_target_bytes") + 1, moved[0])
    at = keys.index("side_transport_rx_template_count") + 1
    keys[at:at] = moved[1:]
    return keys


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def as_text_orders(stats):
    """The runtime statistics dictionary with each side's keys in the JSON
    text's order."""
    stats = dict(stats)
    stats["sides"] = [{key: side[key] for key in side_keys_as_text(side)} for side in stats["sides"]]
    return stats


def same_as_text(exported, text, runtime=False):
    """True when `exported` (a dictionary, or None) carries exactly the JSON
    `text`: the same keys in the same order at every level, the same values,
    True not 1, None as null."""
    return compact(as_text_orders(exported) if runtime else exported) == compact(json.loads(text))
