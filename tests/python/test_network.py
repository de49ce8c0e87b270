"""Two routers joined through a relay, all driven from Python (see
network.py): time, messages, streams, network variables, addressing and the
exports of every node."""

import json

import pytest
from conftest import UINT8, Received, Registry
from network import Network


class Calls:
    def __init__(self):
        self.got = []

    def __call__(self, meta, payload):
        self.got.append((meta, payload))


@pytest.fixture
def net(registry):
    """The network once discovery has been heard everywhere: each router
    knows the other's hostname and address."""
    endpoint_b = registry.endpoint
    endpoint_a = Registry().endpoint  # a second endpoint, for the other router
    net = Network(endpoint_a, endpoint_b, Received(), Received())
    net.endpoint_a, net.endpoint_b = endpoint_a, endpoint_b
    net.registry = registry
    # The time source knows the date from the start: a follower steers
    # toward the source's time at a bounded rate, so a jump comes slowly.
    net.a.set_local_network_datetime(2026, 12, 14, 12, 0, 0)
    for node in net.nodes():
        node.announce_discovery()
    net.run(200)
    return net


def test_time_converges_through_the_relay(net):
    net.run(6000)
    worst = 0
    for _ in range(30):
        net.run(100)
        worst = max(worst, abs(net.a.network_time_ms() - net.b.network_time_ms()))
    assert worst <= 50
    time = net.b.network_time()
    assert list(time) == ["unix_time_ms", "year", "month", "day", "hour", "minute", "second", "nanosecond"]
    assert (time["year"], time["month"], time["day"], time["hour"]) == (2026, 12, 14, 12)


def test_addresses_and_hostnames_resolve_across_the_relay(net):
    for here, there in ((net.a, net.b), (net.b, net.a)):
        entry = here.resolve_hostname(there.sender_id)
        assert list(entry) == ["hostname", "address", "requested_address", "birth_ms", "owner_hash"]
        assert (entry["hostname"], entry["address"]) == (there.sender_id, there.current_address)
    assert net.a.resolve_hostname("net-relay") is None  # a relay has no address
    assert net.a.resolve_hostname("nobody") is None
    # A new sender id in address mode 0 derives a new address, announced to the network.
    net.b.set_sender_id("@addr:4242")
    assert net.b.current_address == 4242
    net.b.announce_discovery()
    net.run(200)
    entry = net.a.resolve_hostname("@addr:4242")
    assert entry is not None and entry["address"] == 4242


def test_a_message_crosses_the_relay(net):
    port = Calls()
    net.b.bind_p2p_port(7, port)
    net.a.send_p2p_to_hostname("net-b", 7, 3, b"by name")
    net.a.send_p2p_to_address(net.b.current_address, 7, 4, b"by address")
    net.run(100)
    assert [payload for _, payload in port.got] == [b"by name", b"by address"]
    meta = port.got[0][0]
    assert meta == {"source_hostname": "net-a", "source_address": net.a.current_address,
                    "source_port": 3, "destination_port": 7}


def test_a_stream_crosses_the_relay(net):
    server, client = Calls(), Calls()
    net.b.bind_p2p_stream_port(8, server)
    net.a.bind_p2p_stream_port(9, client)
    stream = net.a.open_p2p_stream_to_hostname("net-b", 8, 9)
    net.run(100)
    net.a.send_p2p_stream(stream, b"first")
    net.a.send_p2p_stream(stream, b"second")
    net.run(100)
    net.a.close_p2p_stream(stream)
    net.run(100)
    kinds = [event["kind"] for event, _ in server.got]
    assert kinds == ["Accepted", "Data", "Data", "Closed"]
    assert [payload for event, payload in server.got if event["kind"] == "Data"] == [b"first", b"second"]
    accepted = server.got[0][0]
    assert (accepted["peer_hostname"], accepted["peer_stream_id"], accepted["local_port"]) == ("net-a", stream, 8)
    assert [event["kind"] for event, _ in client.got][:1] == ["Connected"]
    assert client.got[0][0]["stream_id"] == stream


def test_a_network_variable_published_on_one_router_is_read_on_the_other(net):
    ty = net.registry.data_type(UINT8, 2)
    value = net.registry.packet(ty, b"\x05\x06")
    seen = Received()
    net.b.on_network_variable_update(ty, seen)
    net.a.set_network_variable(value)
    net.run(100)
    got = net.b.cached_network_variable(ty)
    assert got is not None and bytes(got.payload) == b"\x05\x06"
    assert seen.payloads() == [b"\x05\x06"]
    # Asked for from the other end, the value comes back through the relay.
    other = net.registry.data_type(UINT8, 1)
    net.b.set_network_variable(net.registry.packet(other, b"\x07"))
    assert net.a.get_network_variable(other, None) is None  # asks
    net.run(100)
    assert bytes(net.a.get_network_variable(other, None).payload) == b"\x07"


RUNTIME_KEYS = ["sides", "route_modes", "route_overrides", "typed_route_overrides", "route_weights",
                "route_priorities", "queues", "reliable", "discovery", "total_handler_failures",
                "total_handler_retries"]
TOPOLOGY_KEYS = ["advertised_endpoints", "advertised_endpoint_ids", "advertised_timesync_sources", "routers",
                 "links", "routes", "current_announce_interval_ms", "next_announce_ms"]
CLIENT_KEYS = ["sender_id", "connected", "side_ids", "side_names", "last_seen_ms", "age_ms", "reachable_endpoints",
               "reachable_endpoint_ids", "reachable_timesync_sources", "packets_sent", "packets_received",
               "bytes_sent", "bytes_received"]


def test_every_node_exports_what_it_saw(net):
    net.a.log_bytes(net.registry.data_type(UINT8, 1), b"\x01")
    net.run(100)
    for node, kind in ((net.a, "router"), (net.relay, "relay"), (net.b, "router")):
        stats = node.export_runtime_stats()
        assert list(stats) == RUNTIME_KEYS
        assert all(side["tx_packets"] > 0 and side["rx_packets"] > 0 for side in stats["sides"])
        topology = node.export_topology()
        assert list(topology) == TOPOLOGY_KEYS
        assert [route["side_name"] for route in topology["routes"]] == [s["side_name"] for s in stats["sides"]]
        layout = json.loads(node.export_memory_layout_json())
        assert kind in json.dumps(layout)
    # Each node knows its neighbours by name; the relay knows both routers.
    for node, peers in ((net.a, ["net-relay", "net-b"]), (net.relay, ["net-a", "net-b"]), (net.b, ["net-a"])):
        for peer in peers:
            client = node.client_stats(peer)
            assert client is not None and list(client) == CLIENT_KEYS, (node.sender_id, peer)
            assert client["sender_id"] == peer and client["connected"] is True
            assert isinstance(client["last_seen_ms"], int) and isinstance(client["age_ms"], int)
    relay_b = net.relay.client_stats("net-b")
    assert relay_b["reachable_endpoint_ids"] == [net.endpoint_b]
    # A relay keeps no network variables.
    for route in net.relay.export_topology()["routes"]:
        assert route["reachable_network_variables"] == []
        assert all(announcer["reachable_network_variables"] == [] for announcer in route["announcers"])
