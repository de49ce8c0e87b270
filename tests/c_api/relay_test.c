/* Relays through the C face: construction, argument checks, the null handle,
 * exports, discovery, and a line router - relay - router carrying packets.
 * Ids used here: endpoint 141, data types 1300 to 1309. */
#include <string.h>

#include "harness.h"
#include "router_fixture.h"
#include "vorlnet/vorlnet.h"

/* Expands a string literal to pointer and length without the terminator, as TEXT("hop") gives
   ("hop", 3). */
#define TEXT(s) (s), (sizeof(s) - 1)

/* The one endpoint both relayed types list; the craft router's handler in line_open is registered
   for it. */
enum { kRelayEndpoint = 141 };
enum {
  kRelayed = 1300,     /* 4 bytes to kRelayEndpoint */
  kRelayedBig = 1301,  /* dynamic bytes to kRelayEndpoint */
  kRelayUnknown = 1309 /* never registered */
};

/* Called once by relay_suite before any test, so every test can use kRelayed, static with 4
   one-byte elements, and kRelayedBig, dynamic. */
static void register_relay_types(void) {
  static const uint32_t served = kRelayEndpoint;
  CHECK_EQ(vorl_endpoint_register(kRelayEndpoint, TEXT("C_RELAY_EP"), 0), 0);
  /* kind 2 is UInt8, 14 Binary */
  CHECK_EQ(vorl_dtype_register(kRelayed, TEXT("C_RELAY_FOUR"), 1, 4, 2, 0, 0, 50, &served, 1), 0);
  CHECK_EQ(vorl_dtype_register(kRelayedBig, TEXT("C_RELAY_BIG"), 0, 0, 14, 0, 0, 50, &served, 1), 0);
}

/* A packed transmit that discards the frame; returning 0 reports success, whereas a nonzero return
   surfaces from processing as -14, as processing_calls_and_failures shows. */
static int drop_bytes(const uint8_t* bytes, size_t len, void* user) {
  (void)bytes;
  (void)len;
  (void)user;
  return 0;
}

/* Packet-side counterpart of drop_bytes. */
static int drop_packet(const PacketView* packet, void* user) {
  (void)packet;
  (void)user;
  return 0;
}

/* Builds a view of one relayed type addressed to kRelayEndpoint. served is static so
   view.endpoints still points at live memory after the return; data_size and payload_len both take
   len, so a len that does not match the type's size gives a view the relay refuses with -3. */
static PacketView relay_view(uint32_t ty, const uint8_t* payload, size_t len) {
  static const uint32_t served = kRelayEndpoint;
  PacketView view;
  memset(&view, 0, sizeof view);
  view.ty = ty;
  view.data_size = len;
  view.sender = "c-host";
  view.sender_len = 6;
  view.endpoints = &served;
  view.num_endpoints = 1;
  view.timestamp_ms = 7;
  view.payload = payload;
  view.payload_len = len;
  return view;
}

/* A MemoryConfig that fails its checks and ones too large for a node all make the constructor
   return NULL instead of a handle; the clock and its context may be null, and vorl_relay_free
   accepts NULL. */
static void constructors(void) {
  static const MemoryConfig bad = {102400, 0, 128, 3.2};
  static const MemoryConfig good = {4096, 16, 4096, 1.0};
  static const MemoryConfig beyond_ring = {UINT64_C(1) << 40, UINT64_C(1) << 37, 128, 3.2};
  static const MemoryConfig everything = {UINT64_MAX, UINT64_MAX, 128, 3.2};
  RelayHandle* relay = vorl_relay_new(NULL, NULL);
  RelayHandle* sized = vorl_relay_new_with_memory(NULL, NULL, &good);
  CHECK(relay != NULL);
  CHECK(sized != NULL);
  CHECK(vorl_relay_new_with_memory(NULL, NULL, &bad) == NULL);
  /* Valid, but asking for more memory than a node can have. */
  CHECK(vorl_relay_new_with_memory(NULL, NULL, &beyond_ring) == NULL);
  CHECK(vorl_relay_new_with_memory(NULL, NULL, &everything) == NULL);
  vorl_relay_free(relay);
  vorl_relay_free(sized);
  vorl_relay_free(NULL);
}

/* Side ids count up from 0 in the order sides are added, so "a" is 0, "b" is 1, and 7 is never in
   use. In the table -10 marks a bad argument, -9 a side that cannot take input and -3 an
   unregistered type or a view that does not convert. Source -1 stands for the relay's own packets;
   anything lower is -10. */
static void arguments_are_checked(void) {
  static const uint8_t byte = 1;
  static const uint8_t not_utf8[] = {0xff, 0xfe};
  const PacketView wrong_size = relay_view(kRelayed, &byte, 1);
  RelayHandle* relay = vorl_relay_new(NULL, NULL);
  CHECK_EQ(vorl_relay_add_side_packed(relay, TEXT("a"), drop_bytes, NULL, 0), 0);
  CHECK_EQ(vorl_relay_add_side_packet(relay, TEXT("b"), drop_packet, NULL, 1), 1);
  {
    const struct {
      const char* row;
      int32_t got;
      int32_t want;
    } rows[] = {
        {"add packed: null tx", vorl_relay_add_side_packed(relay, TEXT("x"), NULL, NULL, 0), -10},
        {"add packet: null tx", vorl_relay_add_side_packet(relay, TEXT("x"), NULL, NULL, 0), -10},
        {"add profile: unknown profile",
         vorl_relay_add_side_packed_profile(relay, TEXT("x"), drop_bytes, NULL, 0, 4, 0, 0, 0), -10},
        {"add small packets: null tx", vorl_relay_add_side_packed_small_packets(relay, TEXT("x"), NULL, NULL, 0, 0),
         -10},
        {"remove: negative id", vorl_relay_remove_side(relay, -1), -10},
        {"remove: unused id", vorl_relay_remove_side(relay, 7), -10},
        {"ingress: negative id", vorl_relay_set_side_ingress_enabled(relay, -1, 1), -10},
        {"ingress: unused id", vorl_relay_set_side_ingress_enabled(relay, 7, 1), -10},
        {"egress: negative id", vorl_relay_set_side_egress_enabled(relay, -1, 1), -10},
        {"egress: unused id", vorl_relay_set_side_egress_enabled(relay, 7, 0), -10},
        {"probe: negative id", vorl_relay_note_side_link_probe_sample(relay, -1, 100, 10), -10},
        {"probe: unused id", vorl_relay_note_side_link_probe_sample(relay, 7, 100, 10), -10},
        {"probe: live side, duration beyond the time", vorl_relay_note_side_link_probe_sample(relay, 0, 100, 10), 0},
        {"rx packed: null bytes with a length", vorl_relay_rx_packed_from_side(relay, 0, NULL, 4), -10},
        {"rx packed: unused side", vorl_relay_rx_packed_from_side(relay, 7, &byte, 1), -9},
        {"rx packet: null view", vorl_relay_rx_packet_from_side(relay, 1, NULL), -10},
        {"rx packet: view that does not convert", vorl_relay_rx_packet_from_side(relay, 1, &wrong_size), -3},
        {"set route: source below -1", vorl_relay_set_route(relay, -2, 0, 1), -10},
        {"set route: negative destination", vorl_relay_set_route(relay, 0, -1, 1), -10},
        {"set route: unused destination", vorl_relay_set_route(relay, 0, 7, 1), -10},
        {"set route: own packets", vorl_relay_set_route(relay, -1, 1, 1), 0},
        {"clear route", vorl_relay_clear_route(relay, -1, 1), 0},
        {"set typed route: unregistered type", vorl_relay_set_typed_route(relay, 0, kRelayUnknown, 1, 1), -3},
        {"set typed route: bad source first", vorl_relay_set_typed_route(relay, -2, kRelayUnknown, 1, 1), -10},
        {"set typed route", vorl_relay_set_typed_route(relay, 0, kRelayed, 1, 1), 0},
        {"clear typed route: unregistered type", vorl_relay_clear_typed_route(relay, 0, kRelayUnknown, 1), -3},
        {"clear typed route", vorl_relay_clear_typed_route(relay, 0, kRelayed, 1), 0},
        {"set weight", vorl_relay_set_route_weight(relay, 0, 1, 3), 0},
        {"set weight: negative destination", vorl_relay_set_route_weight(relay, 0, -1, 3), -10},
        {"clear weight", vorl_relay_clear_route_weight(relay, 0, 1), 0},
        {"set priority", vorl_relay_set_route_priority(relay, 1, 0, 9), 0},
        {"clear priority: source below -1", vorl_relay_clear_route_priority(relay, -2, 0), -10},
        {"clear priority", vorl_relay_clear_route_priority(relay, 1, 0), 0},
        {"mode: own packets, failover", vorl_relay_set_source_route_mode(relay, -1, 2), 0},
        {"mode: source -2", vorl_relay_set_source_route_mode(relay, -2, 2), -10},
        {"mode: above 2", vorl_relay_set_source_route_mode(relay, 0, 3), -10},
        {"mode: unused source side", vorl_relay_set_source_route_mode(relay, 7, 1), -10},
        {"clear mode", vorl_relay_clear_source_route_mode(relay, -1), 0},
        {"clear mode: source -2", vorl_relay_clear_source_route_mode(relay, -2), -10},
        {"sender id: empty", vorl_relay_set_sender_id(relay, NULL, 0), 0},
        {"sender id: null with a length", vorl_relay_set_sender_id(relay, NULL, 3), -10},
        {"sender id: not UTF-8", vorl_relay_set_sender_id(relay, (const char*)not_utf8, sizeof not_utf8), -10},
        {"sender id", vorl_relay_set_sender_id(relay, TEXT("hop")), 0},
        {"clear queues", vorl_relay_clear_queues(relay), 0},
    };
    size_t i;
    /* The typed-route row with source -2 and an unregistered type gives -10, not -3, so the source
       is checked before the type. */
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].row);
  }
  /* Ingress off refuses what arrives on the side. */
  CHECK_EQ(vorl_relay_set_side_ingress_enabled(relay, 0, 0), 0);
  /* A side with ingress off answers -9, the same as a side that does not exist. */
  CHECK_EQ(vorl_relay_rx_packed_from_side(relay, 0, &byte, 1), -9);
  /* A freed slot is the next side's id. */
  CHECK_EQ(vorl_relay_remove_side(relay, 0), 0);
  /* This side takes the freed id 0. */
  CHECK_EQ(vorl_relay_add_side_packed_small_packets(relay, TEXT("c"), drop_bytes, NULL, 0, 200), 0);
  /* The next side gets 2 because "b" still holds 1; profile 2 is accepted where 4 was refused. */
  CHECK_EQ(vorl_relay_add_side_packed_profile(relay, TEXT("d"), drop_bytes, NULL, 0, 2, 0, 0, 0), 2);
  vorl_relay_free(relay);
}

/* Every relay entry point given a null handle must return -10, checked row by row; the discovery
   poll must also leave its out flag untouched, so did keeps 7. */
static void null_handle_gives_bad_arg(void) {
  static const uint8_t byte = 1;
  const PacketView view = relay_view(kRelayed, &byte, 1);
  uint8_t did = 7;
  char text[16];
  const struct {
    const char* row;
    int32_t got;
  } rows[] = {
      {"add_side_packed", vorl_relay_add_side_packed(NULL, TEXT("s"), drop_bytes, NULL, 0)},
      {"add_side_packed_small_packets",
       vorl_relay_add_side_packed_small_packets(NULL, TEXT("s"), drop_bytes, NULL, 0, 0)},
      {"add_side_packed_profile", vorl_relay_add_side_packed_profile(NULL, TEXT("s"), drop_bytes, NULL, 0, 0, 0, 0, 0)},
      {"add_side_packet", vorl_relay_add_side_packet(NULL, TEXT("s"), drop_packet, NULL, 0)},
      {"remove_side", vorl_relay_remove_side(NULL, 0)},
      {"set_side_ingress_enabled", vorl_relay_set_side_ingress_enabled(NULL, 0, 1)},
      {"set_side_egress_enabled", vorl_relay_set_side_egress_enabled(NULL, 0, 1)},
      {"note_side_link_probe_sample", vorl_relay_note_side_link_probe_sample(NULL, 0, 1, 1)},
      {"rx_packed_from_side", vorl_relay_rx_packed_from_side(NULL, 0, &byte, 1)},
      {"rx_packet_from_side", vorl_relay_rx_packet_from_side(NULL, 0, &view)},
      {"set_route", vorl_relay_set_route(NULL, -1, 0, 1)},
      {"clear_route", vorl_relay_clear_route(NULL, -1, 0)},
      {"set_typed_route", vorl_relay_set_typed_route(NULL, -1, kRelayed, 0, 1)},
      {"clear_typed_route", vorl_relay_clear_typed_route(NULL, -1, kRelayed, 0)},
      {"set_route_weight", vorl_relay_set_route_weight(NULL, -1, 0, 1)},
      {"clear_route_weight", vorl_relay_clear_route_weight(NULL, -1, 0)},
      {"set_route_priority", vorl_relay_set_route_priority(NULL, -1, 0, 1)},
      {"clear_route_priority", vorl_relay_clear_route_priority(NULL, -1, 0)},
      {"set_source_route_mode", vorl_relay_set_source_route_mode(NULL, -1, 0)},
      {"clear_source_route_mode", vorl_relay_clear_source_route_mode(NULL, -1)},
      {"periodic", vorl_relay_periodic(NULL, 0)},
      {"process_all_queues", vorl_relay_process_all_queues(NULL)},
      {"process_all_queues_with_timeout", vorl_relay_process_all_queues_with_timeout(NULL, 5)},
      {"process_rx_queue", vorl_relay_process_rx_queue(NULL)},
      {"process_rx_queue_with_timeout", vorl_relay_process_rx_queue_with_timeout(NULL, 5)},
      {"process_tx_queue", vorl_relay_process_tx_queue(NULL)},
      {"process_tx_queue_with_timeout", vorl_relay_process_tx_queue_with_timeout(NULL, 5)},
      {"clear_queues", vorl_relay_clear_queues(NULL)},
      {"set_sender_id", vorl_relay_set_sender_id(NULL, TEXT("x"))},
      {"poll_discovery", vorl_relay_poll_discovery(NULL, &did)},
      {"announce_discovery", vorl_relay_announce_discovery(NULL)},
      {"announce_leave", vorl_relay_announce_leave(NULL)},
      {"export_runtime_stats", vorl_relay_export_runtime_stats(NULL, text, sizeof text)},
      {"export_runtime_stats_len", vorl_relay_export_runtime_stats_len(NULL)},
      {"export_topology", vorl_relay_export_topology(NULL, text, sizeof text)},
      {"export_topology_len", vorl_relay_export_topology_len(NULL)},
      {"export_client_stats", vorl_relay_export_client_stats(NULL, TEXT("x"), text, sizeof text)},
      {"export_client_stats_len", vorl_relay_export_client_stats_len(NULL, TEXT("x"))},
      {"export_memory_layout", vorl_relay_export_memory_layout(NULL, text, sizeof text)},
      {"export_memory_layout_len", vorl_relay_export_memory_layout_len(NULL)},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, -10, rows[i].row);
  CHECK_EQ(did, 7);
}

/* The export functions' text-out rule and _len twins, and their text checks.
 * (That the texts are the core writers' is checked with the router services.) */
static void exports_follow_the_text_out_rule(void) {
  static const uint8_t not_utf8[] = {0xff, 0xfe};
  uint64_t now = 500;
  /* The clock reads a fixed 500, and the side added next gives the exports something to describe. */
  RelayHandle* relay = vorl_relay_new(fixture_clock, &now);
  const struct {
    const char* row;
    int32_t (*text)(RelayHandle*, char*, size_t);
    int32_t (*len)(RelayHandle*);
  } exports[] = {
      {"runtime stats", vorl_relay_export_runtime_stats, vorl_relay_export_runtime_stats_len},
      {"topology", vorl_relay_export_topology, vorl_relay_export_topology_len},
      {"memory layout", vorl_relay_export_memory_layout, vorl_relay_export_memory_layout_len},
  };
  size_t i;
  CHECK_EQ(vorl_relay_add_side_packed(relay, TEXT("a"), drop_bytes, NULL, 0), 0);
  for (i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
    char whole[4096];
    char cut[6];
    const int32_t len = exports[i].len(relay);
    /* Each text must be longer than cut and shorter than whole, so both the truncating and the
       fitting paths run below. */
    CHECK_EQ_ROW(len > (int32_t)sizeof cut && len < (int32_t)sizeof whole, 1, exports[i].row);
    CHECK_EQ_ROW(exports[i].text(relay, whole, sizeof whole), 0, exports[i].row);
    /* The _len value counts the terminator: a text of 99 characters gives 100. */
    CHECK_EQ_ROW((int32_t)strlen(whole) + 1, len, exports[i].row);
    CHECK_EQ_ROW(whole[0], '{', exports[i].row);
    /* The rule traced on cut[6]: the call returns the full length, copies the first 5 characters
       and puts the terminator in the last byte. */
    memset(cut, 'x', sizeof cut);
    CHECK_EQ_ROW(exports[i].text(relay, cut, sizeof cut), len, exports[i].row);
    CHECK_EQ_ROW(memcmp(cut, whole, sizeof cut - 1), 0, exports[i].row);
    CHECK_EQ_ROW(cut[sizeof cut - 1], 0, exports[i].row);
    /* A buffer of exactly len bytes fits and returns 0; one byte less returns len again. */
    CHECK_EQ_ROW(exports[i].text(relay, whole, (size_t)len), 0, exports[i].row);
    CHECK_EQ_ROW(exports[i].text(relay, whole, (size_t)len - 1), len, exports[i].row);
    /* Size 0 is a pure size query whether or not the pointer is null; a null pointer that claims
       room is -10. */
    CHECK_EQ_ROW(exports[i].text(relay, NULL, 0), len, exports[i].row);
    CHECK_EQ_ROW(exports[i].text(relay, cut, 0), len, exports[i].row);
    CHECK_EQ_ROW(exports[i].text(relay, NULL, 1), -10, exports[i].row);
  }
  {
    char text[8];
    /* An unknown sender still has a text whose size with terminator is 5, so an 8-byte buffer fits
       and returns 0. Unlike the registry's -13, a sender that is not UTF-8 is -10 here. */
    const struct {
      const char* row;
      int32_t got;
      int32_t want;
    } rows[] = {
        {"client stats: unknown sender", vorl_relay_export_client_stats(relay, TEXT("nobody"), text, sizeof text), 0},
        {"client stats: unknown sender, _len", vorl_relay_export_client_stats_len(relay, TEXT("nobody")), 5},
        {"client stats: null dst with room", vorl_relay_export_client_stats(relay, TEXT("nobody"), NULL, 5), -10},
        {"client stats: null dst, size query", vorl_relay_export_client_stats(relay, TEXT("nobody"), NULL, 0), 5},
        {"client stats: null sender with a length", vorl_relay_export_client_stats(relay, NULL, 2, text, sizeof text),
         -10},
        {"client stats: sender not UTF-8",
         vorl_relay_export_client_stats(relay, (const char*)not_utf8, sizeof not_utf8, text, sizeof text), -10},
        {"client stats _len: null sender with a length", vorl_relay_export_client_stats_len(relay, NULL, 2), -10},
        {"client stats _len: sender not UTF-8",
         vorl_relay_export_client_stats_len(relay, (const char*)not_utf8, sizeof not_utf8), -10},
    };
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].row);
    /* A 2-byte buffer keeps one character and the terminator and returns the needed 5. */
    CHECK_EQ(vorl_relay_export_client_stats(relay, TEXT("nobody"), text, 2), 5);
    CHECK_STR(text, "n");
  }
  vorl_relay_free(relay);
}

/* A relay side with small packets uses header templates only with a frame
 * limit; the side's settings read back from the runtime statistics. */
static void small_packets_without_a_limit_are_plain(void) {
  static const struct {
    const char* row;
    uint64_t max_frame_bytes;
    const char* settings;
  } rows[] = {
      {"no limit", 0,
       "\"side_name\":\"small\",\"reliable_enabled\":false,\"link_local_enabled\":false,"
       "\"header_template_enabled\":false,\"max_frame_bytes\":0,"},
      {"200 bytes", 200,
       "\"side_name\":\"small\",\"reliable_enabled\":false,\"link_local_enabled\":false,"
       "\"header_template_enabled\":true,\"max_frame_bytes\":200,"},
  };
  size_t r;
  for (r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    /* static keeps the 8192-byte buffer off the stack; each row builds a fresh relay with the one
       side whose settings it reads. */
    static char stats[8192];
    RelayHandle* relay = vorl_relay_new(NULL, NULL);
    CHECK_EQ_ROW(
        vorl_relay_add_side_packed_small_packets(relay, TEXT("small"), drop_bytes, NULL, 0, rows[r].max_frame_bytes), 0,
        rows[r].row);
    CHECK_EQ_ROW(vorl_relay_export_runtime_stats(relay, stats, sizeof stats), 0, rows[r].row);
    /* The settings must appear as one run of text, so key order and separators are checked too. */
    CHECK_EQ_ROW(strstr(stats, rows[r].settings) != NULL, 1, rows[r].row);
    vorl_relay_free(relay);
  }
}

/* Whether the items kept from `from` on include a leave and something else. */
static int leave_among_others(const Capture* side, size_t from) {
  int leave = 0, other = 0;
  size_t i;
  /* Type 15 is what announce_leave sends, as discovery_announcements_and_leave checks. */
  for (i = from; i < side->kept; ++i) {
    if (side->ty[i] == 15)
      leave = 1;
    else
      other = 1;
  }
  return leave && other;
}

/* Announcements and the leave are queued: the sides see them only when the
 * TX queue is processed. Freeing the relay says goodbye and flushes. */
static void discovery_announcements_and_leave(void) {
  uint64_t now = 1000;
  uint8_t did = 7;
  size_t before;
  Capture packed_side, packet_side;
  Capture* sides[2];
  size_t s;
  RelayHandle* relay = vorl_relay_new(fixture_clock, &now);
  memset(&packed_side, 0, sizeof packed_side); /* keeps every type */
  /* The zeroed capture is copied so both sides start alike. */
  packet_side = packed_side;
  sides[0] = &packed_side;
  sides[1] = &packet_side;
  CHECK_EQ(vorl_relay_add_side_packed(relay, TEXT("packed"), fixture_keep_bytes, &packed_side, 0), 0);
  CHECK_EQ(vorl_relay_add_side_packet(relay, TEXT("packet"), fixture_keep_packet, &packet_side, 0), 1);
  /* A new side makes an announcement due at once. */
  CHECK_EQ(vorl_relay_poll_discovery(relay, &did), 0);
  /* did is 1 when the poll queued an announcement; the sides still hold nothing until the TX queue
     is processed. */
  CHECK_EQ(did, 1);
  CHECK_EQ(packed_side.kept + packet_side.kept, 0);
  CHECK_EQ(vorl_relay_process_tx_queue(relay), 0);
  for (s = 0; s < 2; ++s) CHECK_EQ_ROW(sides[s]->kept > 0, 1, s == 0 ? "packed" : "packet");
  /* Nothing more is due at the same moment; a null flag is allowed. */
  CHECK_EQ(vorl_relay_poll_discovery(relay, &did), 0);
  CHECK_EQ(did, 0);
  CHECK_EQ(vorl_relay_poll_discovery(relay, NULL), 0);
  /* A forced announcement. */
  before = packed_side.kept;
  CHECK_EQ(vorl_relay_announce_discovery(relay), 0);
  CHECK_EQ(packed_side.kept, before);
  CHECK_EQ(vorl_relay_process_tx_queue(relay), 0);
  CHECK(packed_side.kept > before);
  /* The leave, one on each side. */
  before = packed_side.kept;
  CHECK_EQ(vorl_relay_announce_leave(relay), 0);
  CHECK_EQ(packed_side.kept, before);
  CHECK_EQ(vorl_relay_process_tx_queue(relay), 0);
  /* The leave is exactly one item on the packed side, and its type is 15. */
  CHECK_EQ(packed_side.kept, before + 1);
  CHECK_EQ(packed_side.ty[before], 15);
  CHECK_EQ(packet_side.ty[packet_side.kept - 1], 15);
  /* An announcement left queued goes out with the farewell on free. */
  {
    const size_t packed_before = packed_side.kept;
    const size_t packet_before = packet_side.kept;
    CHECK_EQ(vorl_relay_announce_discovery(relay), 0);
    vorl_relay_free(relay);
    CHECK(leave_among_others(&packed_side, packed_before));
    CHECK(leave_among_others(&packet_side, packet_before));
  }
}

/* One hop of the line: a side callback handing what it is given to a node. */
typedef struct Hop {
  RouterHandle* router; /* set: the router receives */
  RelayHandle* relay;   /* else: the relay queues */
  uint32_t side;
  int fail; /* returned instead when not 0 */
  int calls;
  int reenter; /* the relay's own periodic, called from inside its callback */
  int32_t reentered;
  int depth, max_depth; /* calls of this callback running at once */
} Hop;

/* Counts every call, even a failing one, then returns fail unchanged without forwarding. With
   reenter set only the nested periodic runs and the bytes are not forwarded to the relay; depth
   and max_depth record how deeply such calls nest. */
static int hop_bytes(const uint8_t* bytes, size_t len, void* user) {
  Hop* hop = (Hop*)user;
  ++hop->calls;
  if (hop->fail != 0) return hop->fail;
  if (hop->reenter) {
    if (++hop->depth > hop->max_depth) hop->max_depth = hop->depth;
    /* The nested result is kept so the test can see that the inner call returned at once. */
    hop->reentered = vorl_relay_periodic(hop->relay, 0);
    --hop->depth;
  }
  /* The receiving node's status is ignored: the hop reports success whatever it says. */
  if (hop->router != NULL)
    (void)vorl_router_receive_packed_from_side(hop->router, hop->side, bytes, len);
  else if (!hop->reenter)
    (void)vorl_relay_rx_packed_from_side(hop->relay, hop->side, bytes, len);
  return 0;
}

/* Wired only to a router target; calls and fail behave as in hop_bytes. */
static int hop_packet(const PacketView* packet, void* user) {
  Hop* hop = (Hop*)user;
  ++hop->calls;
  if (hop->fail != 0) return hop->fail;
  (void)vorl_router_receive_from_side(hop->router, hop->side, packet);
  return 0;
}

/* ground side 0 -> relay side 0; relay side 1 -> craft side 0 (and back alike). */
typedef struct Line {
  /* Read by all three nodes' clock callbacks, so they share one time. */
  uint64_t now;
  Capture received;
  RouterHandle* ground;
  RouterHandle* craft;
  RelayHandle* relay;
  /* Each hop is the user pointer of one side's transmit callback and names the node and side that
     receive. */
  Hop ground_out, relay_back, relay_out, craft_back;
} Line;

/* The craft router gets one handler for kRelayEndpoint that keeps packets of type ty in received.
   Side ids must come out as the hops assume: the relay's down side 0 and out side 1, and each
   router's only side 0. small_frames limits the ground's up and the relay's down sides to 60-byte
   frames; packet_side makes the way out a packet side. */
static void line_open(Line* line, uint32_t ty, int packet_side, int small_frames) {
  HandlerDescriptor handler;
  memset(line, 0, sizeof *line);
  line->now = 1000;
  capture_only(&line->received, ty);
  handler.endpoint = kRelayEndpoint;
  handler.packet_handler = fixture_keep_packet;
  handler.packed_handler = NULL;
  handler.user = &line->received;
  line->ground = vorl_router_new(0, fixture_clock, &line->now, NULL, 0);
  line->craft = vorl_router_new(0, fixture_clock, &line->now, &handler, 1);
  line->relay = vorl_relay_new(fixture_clock, &line->now);
  /* ground_out and craft_back hand bytes to the relay's sides 0 and 1; relay_back and relay_out
     keep side 0 from the memset, each router's one side. */
  line->ground_out.relay = line->relay;
  line->ground_out.side = 0;
  line->relay_back.router = line->ground;
  line->relay_out.router = line->craft;
  line->craft_back.relay = line->relay;
  line->craft_back.side = 1;
  if (small_frames) {
    CHECK_EQ(vorl_router_add_side_packed_small_packets(line->ground, TEXT("up"), hop_bytes, &line->ground_out, 0, 60),
             0);
    CHECK_EQ(vorl_relay_add_side_packed_small_packets(line->relay, TEXT("down"), hop_bytes, &line->relay_back, 0, 60),
             0);
  } else {
    CHECK_EQ(vorl_router_add_side_packed(line->ground, TEXT("up"), hop_bytes, &line->ground_out, 0), 0);
    CHECK_EQ(vorl_relay_add_side_packed(line->relay, TEXT("down"), hop_bytes, &line->relay_back, 0), 0);
  }
  if (packet_side) {
    CHECK_EQ(vorl_relay_add_side_packet(line->relay, TEXT("out"), hop_packet, &line->relay_out, 0), 1);
  } else {
    CHECK_EQ(vorl_relay_add_side_packed(line->relay, TEXT("out"), hop_bytes, &line->relay_out, 0), 1);
  }
  CHECK_EQ(vorl_router_add_side_packed(line->craft, TEXT("in"), hop_bytes, &line->craft_back, 0), 0);
}

static void line_close(Line* line) {
  /* The routers go first, and the hops toward them are nulled before the relay is freed, because
     freeing sends a farewell through every side. */
  vorl_router_free(line->ground);
  vorl_router_free(line->craft);
  /* The relay's farewell must not reach the routers just freed. */
  line->relay_back.router = NULL;
  line->relay_out.router = NULL;
  vorl_relay_free(line->relay);
}

/* Three wirings each carry one value end to end. The 150-byte dynamic value over 60-byte frames
   must be split and rebuilt, and the handler must see timestamp 1000, the shared clock's value
   when the value was logged. */
static void a_line_delivers_through_the_relay(void) {
  static const struct {
    const char* row;
    int packet_side;
    int small_frames;
    uint32_t ty;
    size_t len;
  } rows[] = {
      {"packed sides", 0, 0, kRelayed, 4},
      {"packet side out", 1, 0, kRelayed, 4},
      {"chunked frames in", 0, 1, kRelayedBig, 150},
  };
  size_t r;
  for (r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    uint8_t value[150];
    Line line;
    size_t i;
    /* Bytes 3, 4, 5 and on, so a reordered or shifted chunk fails the memcmp. */
    for (i = 0; i < sizeof value; ++i) value[i] = (uint8_t)(i + 3);
    line_open(&line, rows[r].ty, rows[r].packet_side, rows[r].small_frames);
    CHECK_EQ_ROW(vorl_router_log_bytes(line.ground, rows[r].ty, value, rows[r].len), 0, rows[r].row);
    CHECK_EQ_ROW(line.received.kept, 0, rows[r].row); /* queued at the relay, not yet forwarded */
    CHECK_EQ_ROW(vorl_relay_process_all_queues(line.relay), 0, rows[r].row);
    CHECK_EQ_ROW(line.received.kept, 1, rows[r].row);
    CHECK_EQ_ROW(line.received.len[0], rows[r].len, rows[r].row);
    CHECK_EQ_ROW(memcmp(line.received.bytes[0], value, rows[r].len), 0, rows[r].row);
    CHECK_EQ_ROW(line.received.timestamp_ms[0], 1000, rows[r].row);
    line_close(&line);
  }
}

/* Walks the relay's two stages by hand: a logged value lands in the relay's RX queue, so
   processing only TX first delivers nothing, while RX then TX delivers it. */
static void processing_calls_and_failures(void) {
  static const uint8_t value[4] = {1, 2, 3, 4};
  Line line;
  line_open(&line, kRelayed, 0, 0);
  /* The two stages one at a time. */
  CHECK_EQ(vorl_router_log_bytes(line.ground, kRelayed, value, 4), 0);
  CHECK_EQ(vorl_relay_process_tx_queue(line.relay), 0);
  CHECK_EQ(line.received.kept, 0);
  CHECK_EQ(vorl_relay_process_rx_queue_with_timeout(line.relay, 10), 0);
  CHECK_EQ(vorl_relay_process_tx_queue_with_timeout(line.relay, 10), 0);
  CHECK_EQ(line.received.kept, 1);
  /* Cleared queues forward nothing. */
  CHECK_EQ(vorl_router_log_bytes(line.ground, kRelayed, value, 4), 0);
  /* Clearing drops the queued value, so periodic has nothing to forward. */
  CHECK_EQ(vorl_relay_clear_queues(line.relay), 0);
  CHECK_EQ(vorl_relay_periodic(line.relay, 0), 0);
  CHECK_EQ(line.received.kept, 1);
  /* Egress off on the way out: nothing leaves by it. */
  CHECK_EQ(vorl_relay_set_side_egress_enabled(line.relay, 1, 0), 0);
  CHECK_EQ(vorl_router_log_bytes(line.ground, kRelayed, value, 4), 0);
  CHECK_EQ(vorl_relay_process_rx_queue(line.relay), 0);
  CHECK_EQ(vorl_relay_process_all_queues_with_timeout(line.relay, 10), 0);
  CHECK_EQ(line.received.kept, 1);
  /* Turned back on so that the failure case below has a live way out. */
  CHECK_EQ(vorl_relay_set_side_egress_enabled(line.relay, 1, 1), 0);
  /* A failing callback reaches the caller as -14. */
  line.relay_out.fail = 5;
  CHECK_EQ(vorl_router_log_bytes(line.ground, kRelayed, value, 4), 0);
  CHECK_EQ(vorl_relay_process_all_queues(line.relay), -14);
  /* The callback ran, yet its failure means the craft got nothing new. */
  CHECK(line.relay_out.calls > 0);
  CHECK_EQ(line.received.kept, 1);
  line_close(&line);
}

/* Checks that the relay does not run itself from inside its own callback: with two values queued,
   both must still go out from the outer processing call (calls at least 2), no send may nest
   inside another (max_depth 1), and the inner periodic must return 0, overwriting the 99 planted
   beforehand. */
static void a_callback_calling_its_own_relay(void) {
  static const uint8_t value[4] = {9, 8, 7, 6};
  Line line;
  line_open(&line, kRelayed, 0, 0);
  /* The relay's way out calls the relay's periodic from inside its send: it returns 0 at once. */
  line.relay_out.router = NULL;
  line.relay_out.relay = line.relay;
  line.relay_out.reenter = 1;
  line.relay_out.reentered = 99;
  /* Two packets waiting: an inner call that went on would send the second from inside the first send. */
  CHECK_EQ(vorl_router_log_bytes(line.ground, kRelayed, value, 4), 0);
  CHECK_EQ(vorl_router_log_bytes(line.ground, kRelayed, value, 4), 0);
  CHECK_EQ(vorl_relay_process_all_queues(line.relay), 0);
  CHECK(line.relay_out.calls >= 2);
  CHECK_EQ(line.relay_out.max_depth, 1);
  CHECK_EQ(line.relay_out.reentered, 0);
  line_close(&line);
}

/* Types are registered once, outside harness_run, before the tests that use them; each test makes
   and frees its own relays and routers, so only the registered types are shared. */
void relay_suite(void) {
  register_relay_types();
  harness_run("relay: constructors", constructors);
  harness_run("relay: arguments are checked", arguments_are_checked);
  harness_run("relay: a null handle gives -10", null_handle_gives_bad_arg);
  harness_run("relay: exports follow the text-out rule", exports_follow_the_text_out_rule);
  harness_run("relay: discovery announcements and leave", discovery_announcements_and_leave);
  harness_run("relay: small packets without a limit are plain", small_packets_without_a_limit_are_plain);
  harness_run("relay: a line delivers through the relay", a_line_delivers_through_the_relay);
  harness_run("relay: processing calls and failures", processing_calls_and_failures);
  harness_run("relay: a callback calling its own relay", a_callback_calling_its_own_relay);
}
