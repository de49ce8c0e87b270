/* Routers through the C face: construction, sides, a link between two
 * routers, callbacks that fail or call back in, routes, queues and the null
 * handle. Ids used here: endpoints 130 to 139 and 150 to 169, data types 1200 to 1249. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "harness.h"
#include "router_fixture.h"
#include "vorlnet/vorlnet.h"

/* Expands a literal into its pointer and its length without the terminator, e.g. TEXT("C_RT_EP")
   gives 7. */
#define TEXT(s) (s), (sizeof(s) - 1)

enum {
  kEndpoint = 130,        /* served by the receiving routers' handlers */
  kOtherEndpoint = 131,   /* served by no one */
  kUnknownEndpoint = 137, /* registered only by the constructor check */
  kWideEndpoints = 150    /* 150 to 169 */
};
/* Registered in register_router_types, except kWide, which its own test registers, and
   kUnregistered, which is never registered. */
enum {
  kStatic8 = 1200, /* 8 bytes to kEndpoint */
  kLow = 1201,     /* 1 byte to kOtherEndpoint, priority 10 */
  kHigh = 1202,    /* 1 byte to kOtherEndpoint, priority 200 */
  kLocal = 1203,   /* 1 byte to kEndpoint, priority 0 */
  kBig = 1204,     /* dynamic bytes to kEndpoint */
  kWide = 1205,    /* dynamic bytes to the 20 endpoints from kWideEndpoints */
  /* Kept unregistered so that typed-route calls on it return -3. */
  kUnregistered = 1249
};

/* Registers the shared endpoints and types once, before any test, since router_suite calls it
   first. The endpoint lists are passed by pointer with count 1. */
static void register_router_types(void) {
  static const uint32_t served = kEndpoint, other = kOtherEndpoint;
  CHECK_EQ(vorl_endpoint_register(kEndpoint, TEXT("C_RT_EP"), 0), 0);
  CHECK_EQ(vorl_endpoint_register(kOtherEndpoint, TEXT("C_RT_OTHER"), 0), 0);
  /* kind 2 is UInt8, 14 Binary */
  CHECK_EQ(vorl_dtype_register(kStatic8, TEXT("C_RT_STATIC8"), 1, 8, 2, 0, 0, 50, &served, 1), 0);
  CHECK_EQ(vorl_dtype_register(kLow, TEXT("C_RT_LOW"), 1, 1, 2, 0, 0, 10, &other, 1), 0);
  CHECK_EQ(vorl_dtype_register(kHigh, TEXT("C_RT_HIGH"), 1, 1, 2, 0, 0, 200, &other, 1), 0);
  CHECK_EQ(vorl_dtype_register(kLocal, TEXT("C_RT_LOCAL"), 1, 1, 2, 0, 0, 0, &served, 1), 0);
  /* 0 and 0 mark a dynamic size, matching the "dynamic bytes" of kBig, with kind 14. */
  CHECK_EQ(vorl_dtype_register(kBig, TEXT("C_RT_BIG"), 0, 0, 14, 0, 0, 50, &served, 1), 0);
}

/* A packed side callback that accepts everything by returning 0. */
static int ignore_bytes(const uint8_t* bytes, size_t len, void* user) {
  (void)bytes;
  (void)len;
  (void)user;
  return 0;
}

static int ignore_packet(const PacketView* packet, void* user) {
  (void)packet;
  (void)user;
  return 0;
}

/* Builds a consistent view, with data_size equal to payload_len, and zeroes every unset field.
   Tests break it on purpose by changing data_size. The endpoint pointer must stay valid for as
   long as the view is used. */
static PacketView view_of(uint32_t ty, const uint8_t* payload, size_t len, const uint32_t* endpoint) {
  PacketView view;
  memset(&view, 0, sizeof view);
  view.ty = ty;
  view.data_size = len;
  view.sender = "c-host";
  view.sender_len = 6;
  view.endpoints = endpoint;
  view.num_endpoints = 1;
  view.timestamp_ms = 42;
  view.payload = payload;
  view.payload_len = len;
  return view;
}

static void constructors_refuse_bad_arguments(void) {
  static const struct {
    const char* row;
    MemoryConfig memory;
    int accepted;
  } kMemory[] = {
      {"defaults", {102400, 128, 128, 3.2}, 1},
      {"step exactly 1.0, start equal to budget", {4096, 16, 4096, 1.0}, 1},
      {"starting size 0", {102400, 128, 0, 3.2}, 0},
      {"starting size above budget", {1000, 128, 1001, 3.2}, 0},
      {"no recent ids", {102400, 0, 128, 3.2}, 0},
      {"step below 1", {102400, 128, 128, 0.5}, 0},
      {"step infinite", {102400, 128, 128, INFINITY}, 0},
      {"step not a number", {102400, 128, 128, NAN}, 0},
      /* Valid settings asking for memory a node cannot have: refused, and the host goes on. */
      {"2^37 recent ids in a 2^40 budget", {UINT64_C(1) << 40, UINT64_C(1) << 37, 128, 3.2}, 0},
      {"every limit at its maximum", {UINT64_MAX, UINT64_MAX, 128, 3.2}, 0},
      {"2^17 recent ids in a 2^20 budget", {UINT64_C(1) << 20, UINT64_C(1) << 17, 128, 3.2}, 1},
  };
  /* Endpoint 200 with no packet handler. It is refused, and so is 201 with a handler. */
  const HandlerDescriptor reserved200 = {200, NULL, NULL, NULL};
  const HandlerDescriptor reserved201 = {201, ignore_packet, NULL, NULL};
  /* The first descriptor is acceptable and the second is refused, which shows what the failed
     constructor leaves behind. */
  const HandlerDescriptor then_refused[] = {{kUnknownEndpoint, ignore_packet, NULL, NULL}, {200, NULL, NULL, NULL}};
  EndpointInfo info;
  RouterHandle* router;
  size_t i;

  for (i = 0; i < sizeof kMemory / sizeof kMemory[0]; ++i) {
    /* Each row builds a router with its memory settings. A refused row yields NULL, which is still
       passed to vorl_router_free, since freeing NULL is allowed (see 438). */
    router = vorl_router_new_with_memory(0, NULL, NULL, NULL, 0, 2, 0, &kMemory[i].memory);
    CHECK_EQ_ROW(router != NULL, kMemory[i].accepted, kMemory[i].row);
    vorl_router_free(router);
  }
  /* A NULL memory config is accepted. */
  router = vorl_router_new_with_memory(0, NULL, NULL, NULL, 0, 2, 0, NULL);
  CHECK(router != NULL);
  vorl_router_free(router);

  /* In the same argument position, 4 is refused where 3 is accepted. */
  CHECK(vorl_router_new_ex(0, NULL, NULL, NULL, 0, 4, 0) == NULL);
  router = vorl_router_new_ex(0, NULL, NULL, NULL, 0, 3, 7);
  CHECK(router != NULL);
  vorl_router_free(router);

  /* A handler count no list can hold is refused before a descriptor is read. */
  CHECK(vorl_router_new(0, NULL, NULL, &reserved200, SIZE_MAX) == NULL);
  /* Endpoint 200 is refused without a handler, and 201 is refused even with one. */
  CHECK(vorl_router_new(0, NULL, NULL, &reserved200, 1) == NULL);
  CHECK(vorl_router_new(0, NULL, NULL, &reserved201, 1) == NULL);
  /* Refused at the second descriptor: the first one's endpoint stays registered. */
  CHECK_EQ(vorl_endpoint_exists(kUnknownEndpoint), 0);
  CHECK(vorl_router_new(0, NULL, NULL, then_refused, 2) == NULL);
  CHECK_EQ(vorl_endpoint_get_info(kUnknownEndpoint, &info), 0);
  CHECK_EQ(info.exists, 1);
  CHECK_EQ(info.name_len, 12);
  /* Guarded by the length, so CHECK_MEM never compares 12 bytes when the name is shorter. */
  if (info.name_len == 12) CHECK_MEM(info.name, "ENDPOINT_137", 12);

  /* A null array with a count stands for no descriptors. */
  router = vorl_router_new(0, NULL, NULL, NULL, 3);
  CHECK(router != NULL);
  vorl_router_free(router);
  vorl_router_free(NULL);
}

static void sides_take_the_lowest_free_id(void) {
  RouterHandle* router = vorl_router_new(0, NULL, NULL, NULL, 0);
  /* Sides get ids 0, 1 and 2 in order. */
  CHECK_EQ(vorl_router_add_side_packed(router, TEXT("a"), ignore_bytes, NULL, 0), 0);
  CHECK_EQ(vorl_router_add_side_packet(router, TEXT("b"), ignore_packet, NULL, 1), 1);
  CHECK_EQ(vorl_router_add_side_packed_small_packets(router, TEXT("c"), ignore_bytes, NULL, 0, 0), 2);
  CHECK_EQ(vorl_router_remove_side(router, 1), 0);
  /* Not UTF-8, or null with a length: the side gets an empty name. */
  CHECK_EQ(vorl_router_add_side_packed(router, "\xc3\x28", 2, ignore_bytes, NULL, 0), 1);
  CHECK_EQ(vorl_router_remove_side(router, 2), 0);
  /* A NULL name with length 5 is accepted and the side takes the freed id 2. In the same position,
     4 is refused below where 3 is accepted here. */
  CHECK_EQ(vorl_router_add_side_packed_profile(router, NULL, 5, ignore_bytes, NULL, 0, 3, 0, 0, 64), 2);

  CHECK_EQ(vorl_router_add_side_packed_profile(router, TEXT("p"), ignore_bytes, NULL, 0, 4, 0, 0, 64), -10);
  /* A NULL callback is refused by every add-side call. */
  CHECK_EQ(vorl_router_add_side_packed_profile_with_priority(router, TEXT("p"), NULL, NULL, 0, 2, 0, 0, 64), -10);
  CHECK_EQ(vorl_router_add_side_packed(router, TEXT("p"), NULL, NULL, 0), -10);
  CHECK_EQ(vorl_router_add_side_packet(router, TEXT("p"), NULL, NULL, 0), -10);

  CHECK_EQ(vorl_router_remove_side(router, 1), 0);
  /* Side 1 was just removed, so removing it again returns -10, as does the negative id -1. */
  CHECK_EQ(vorl_router_remove_side(router, 1), -10);
  CHECK_EQ(vorl_router_remove_side(router, -1), -10);
  /* Side 7 was never added. */
  CHECK_EQ(vorl_router_set_side_egress_enabled(router, 7, 0), -10);
  CHECK_EQ(vorl_router_set_side_ingress_enabled(router, -3, 0), -10);
  CHECK_EQ(vorl_router_set_side_egress_enabled(router, 0, 0), 0);
  /* Side 0 accepts a probe sample. Side 1 was removed at 457, so it refuses one. */
  CHECK_EQ(vorl_router_note_side_link_probe_sample(router, 0, 1000, 200), 0);
  CHECK_EQ(vorl_router_note_side_link_probe_sample(router, 1, 1000, 200), -10);
  CHECK_EQ(vorl_router_note_side_link_probe_sample(router, -1, 1000, 200), -10);
  vorl_router_free(router);
}

/* A packet side's view lists every endpoint of the packet, in order, past
 * any small fixed number. */
typedef struct SeenEndpoints {
  /* num_endpoints from the last kWide view, kept even when the ids do not fit. */
  size_t count;
  /* Room for 32 ids. keep_endpoints copies them only when the view has at most that many. */
  uint32_t ids[32];
} SeenEndpoints;

static int keep_endpoints(const PacketView* packet, void* user) {
  SeenEndpoints* seen = (SeenEndpoints*)user;
  /* Ignores views of other types, so only the kWide packet is recorded. */
  if (packet->ty != kWide) return 0;
  seen->count = packet->num_endpoints;
  if (packet->num_endpoints <= 32) memcpy(seen->ids, packet->endpoints, packet->num_endpoints * sizeof(uint32_t));
  return 0;
}

static void packet_views_carry_every_endpoint(void) {
  static const uint8_t value = 1;
  uint32_t ids[20];
  SeenEndpoints seen;
  RouterHandle* router;
  size_t i;
  for (i = 0; i < 20; ++i) {
    char name[32];
    /* The length from sprintf is used as the name length, so no terminator is registered. The
       longest name, "C_RT_WIDE_19", fits in name[32]. */
    const int len = sprintf(name, "C_RT_WIDE_%u", (unsigned)i);
    ids[i] = kWideEndpoints + (uint32_t)i;
    CHECK_EQ(vorl_endpoint_register(ids[i], name, (size_t)len, 0), 0);
  }
  /* kWide is dynamic, with kind 2 and priority 0, and its list of all 20 endpoints goes to every
     packet of it. */
  CHECK_EQ(vorl_dtype_register(kWide, TEXT("C_RT_WIDE"), 0, 0, 2, 0, 0, 0, ids, 20), 0);
  memset(&seen, 0, sizeof seen);
  router = vorl_router_new(0, NULL, NULL, NULL, 0);
  CHECK_EQ(vorl_router_add_side_packet(router, TEXT("wide"), keep_endpoints, &seen, 0), 0);
  /* The packet side is called during log_bytes, so seen can be checked right after it. */
  CHECK_EQ(vorl_router_log_bytes(router, kWide, &value, 1), 0);
  CHECK_EQ(seen.count, 20);
  /* Compares all 20 ids, so both the count and the order must match. */
  CHECK_MEM(seen.ids, ids, sizeof ids);
  vorl_router_free(router);
}

/* Two routers joined by one link: `sender` side 0 -> `receiver` side 0. */
typedef struct Link {
  /* The time both routers read through fixture_clock. link_open sets it to 5000 and it is never
     advanced. */
  uint64_t now;
  Capture wire;     /* what the sender's side 0 was handed */
  Capture received; /* what the receiver's handler was handed */
  /* Owns side 0 ("wire" or "radio"), whose callback stores every frame in wire. */
  RouterHandle* sender;
  /* Serves kEndpoint through fixture_keep_packet into received. Its side 0 discards output and
     gives the receive-from-side calls a side 0 to name. */
  RouterHandle* receiver;
} Link;

static void link_open(Link* link, uint32_t ty, int small_frames) {
  HandlerDescriptor handler;
  memset(link, 0, sizeof *link);
  link->now = 5000;
  /* In small-frame mode the type list set here is emptied on the next line, so the wire's filter
     does not hold ty. */
  capture_only(&link->wire, small_frames ? 0 : ty);
  if (small_frames) link->wire.type_count = 0;
  capture_only(&link->received, ty);
  handler.endpoint = kEndpoint;
  handler.packet_handler = fixture_keep_packet;
  handler.packed_handler = NULL;
  handler.user = &link->received;
  /* Both routers share link->now as their clock. */
  link->sender = vorl_router_new(0, fixture_clock, &link->now, NULL, 0);
  link->receiver = vorl_router_new(0, fixture_clock, &link->now, &handler, 1);
  if (small_frames) {
    /* A side that sends small frames. It splits the 40-byte kBig payload into at least three
       frames. */
    CHECK_EQ(
        vorl_router_add_side_packed_small_packets(link->sender, TEXT("radio"), fixture_keep_bytes, &link->wire, 0, 24),
        0);
  } else {
    CHECK_EQ(vorl_router_add_side_packed(link->sender, TEXT("wire"), fixture_keep_bytes, &link->wire, 0), 0);
  }
  CHECK_EQ(vorl_router_add_side_packed(link->receiver, TEXT("back"), ignore_bytes, NULL, 0), 0);
}

static void link_close(Link* link) {
  vorl_router_free(link->sender);
  vorl_router_free(link->receiver);
}

static void receiving_from_a_side(void) {
  static const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Link link;
  link_open(&link, kStatic8, 0);
  /* Logging 8 bytes of kStatic8 puts one frame on the wire. */
  CHECK_EQ(vorl_router_log_bytes(link.sender, kStatic8, value, 8), 0);
  CHECK_EQ(link.wire.kept, 1);

  CHECK_EQ(vorl_router_receive_packed_from_side(link.receiver, 0, link.wire.bytes[0], link.wire.len[0]), 0);
  /* Feeding the same frame again still returns 0, but the handler is not called again. */
  CHECK_EQ(vorl_router_receive_packed_from_side(link.receiver, 0, link.wire.bytes[0], link.wire.len[0]), 0);
  CHECK_EQ(link.received.kept, 1); /* the copy is a duplicate */
  CHECK_EQ(link.received.len[0], 8);
  CHECK_MEM(link.received.bytes[0], value, 8);
  /* The handler sees the shared clock's 5000 as the timestamp. */
  CHECK_EQ(link.received.timestamp_ms[0], 5000);

  /* Side 3 does not exist, and a side with ingress disabled also gives -9. */
  CHECK_EQ(vorl_router_receive_packed_from_side(link.receiver, 3, link.wire.bytes[0], link.wire.len[0]), -9);
  CHECK_EQ(vorl_router_set_side_ingress_enabled(link.receiver, 0, 0), 0);
  CHECK_EQ(vorl_router_receive_packed_from_side(link.receiver, 0, link.wire.bytes[0], link.wire.len[0]), -9);
  /* NULL bytes with a nonzero length are refused with -10. */
  CHECK_EQ(vorl_router_receive_packed_from_side(link.receiver, 0, NULL, 4), -10);
  link_close(&link);
}

static void chunks_complete_on_the_last_frame(void) {
  uint8_t value[40];
  size_t i;
  Link link;
  for (i = 0; i < sizeof value; ++i) value[i] = (uint8_t)i;
  /* Small frames, so the 40 bytes values 0 to 39 leave as several chunks. */
  link_open(&link, kBig, 1);
  CHECK_EQ(vorl_router_log_bytes(link.sender, kBig, value, sizeof value), 0);
  CHECK(link.wire.kept >= 3);
  for (i = 0; i < link.wire.kept; ++i) {
    /* Checked before each frame is fed, so the handler must stay silent until the last chunk
       completes the packet. */
    CHECK_EQ(link.received.kept, 0);
    CHECK_EQ(vorl_router_receive_packed_from_side(link.receiver, 0, link.wire.bytes[i], link.wire.len[i]), 0);
  }
  CHECK_EQ(link.received.kept, 1);
  CHECK_EQ(link.received.len[0], sizeof value);
  CHECK_MEM(link.received.bytes[0], value, sizeof value);
  link_close(&link);
}

static void views_in_and_out(void) {
  static const uint8_t one = 9;
  static const uint32_t served = kEndpoint;
  Link link;
  PacketView view = view_of(kLocal, &one, 1, &served);
  PacketView wrong_size = view_of(kLocal, &one, 1, &served);
  /* Claims 2 bytes of data while the payload holds 1. Every entry point that takes a view refuses
     it with -3. */
  wrong_size.data_size = 2;
  link_open(&link, kLocal, 0);

  CHECK_EQ(vorl_router_receive(link.receiver, NULL), -10);
  CHECK_EQ(vorl_router_receive(link.receiver, &wrong_size), -3);
  CHECK_EQ(vorl_router_transmit_message(link.sender, &wrong_size), -3);
  CHECK_EQ(vorl_router_rx_packet_to_queue_from_side(link.receiver, 0, &wrong_size), -3);
  /* A NULL packed buffer is refused even with length 0. */
  CHECK_EQ(vorl_router_transmit_packed_message(link.sender, NULL, 0), -10);
  CHECK_EQ(vorl_router_transmit_packed_message_queue(link.sender, NULL, 0), -10);

  /* Queued receptions wait for the next queue pass. */
  CHECK_EQ(vorl_router_rx_packet_to_queue(link.receiver, &view), 0);
  CHECK_EQ(link.received.kept, 0);
  CHECK_EQ(vorl_router_process_rx_queue(link.receiver), 0);
  CHECK_EQ(link.received.kept, 1);

  /* A queued transmission leaves on the next TX pass. */
  view.timestamp_ms = 43;
  /* The new timestamp 43 makes this packet differ from the one received at 42. */
  CHECK_EQ(vorl_router_transmit_message_queue(link.sender, &view), 0);
  CHECK_EQ(link.wire.kept, 0);
  CHECK_EQ(vorl_router_process_tx_queue(link.sender), 0);
  CHECK_EQ(link.wire.kept, 1);
  /* The packed form goes back in through the other entry points. */
  CHECK_EQ(vorl_router_receive_packed(link.receiver, link.wire.bytes[0], link.wire.len[0]), 0);
  CHECK_EQ(link.received.kept, 2);
  {
    uint8_t envelope[128];
    int32_t len;
    view.timestamp_ms = 44;
    /* Packs the view into the 128-byte buffer and returns its length, checked to be positive and
       to fit. */
    len = vorl_pkt_pack(&view, envelope, sizeof envelope);
    CHECK(len > 0 && len <= (int32_t)sizeof envelope);
    CHECK_EQ(vorl_router_transmit_packed_message(link.sender, envelope, (size_t)len), 0);
    CHECK_EQ(link.wire.kept, 2);
    /* The packed message keeps its own timestamp 44 instead of the clock's 5000. */
    CHECK_EQ(link.wire.timestamp_ms[1], 44);
  }
  link_close(&link);
}

/* A handler and a side callback that keep failing: each is tried
 * max_handler_retries times, and with no one to send an error packet to the
 * failure text goes to stderr. */
static void failing_callbacks_are_retried_and_reported(void) {
  /* Only the first byte is 1; the remaining seven are 0. */
  static const uint8_t value[8] = {1};
  RuntimeTuningConfig tuning;
  const char* text;
  Link link;
  CHECK_EQ(vorl_get_runtime_tuning_config(&tuning), 0);
  /* Each failing callback is then tried 4 times. The setting is process-wide and is set to 3 again
     at 660. */
  tuning.max_handler_retries = 4;
  CHECK_EQ(vorl_set_runtime_tuning_config(&tuning), 0);

  link_open(&link, kStatic8, 0);
  CHECK_EQ(vorl_router_log_bytes(link.sender, kStatic8, value, 8), 0);
  link.received.fail = 5;
  /* Captures stderr around the call, so the failure text can be searched for. */
  stderr_capture_begin();
  /* A failing handler does not fail the reception: it has been reported. */
  CHECK_EQ(vorl_router_receive_packed_from_side(link.receiver, 0, link.wire.bytes[0], link.wire.len[0]), 0);
  text = stderr_capture_end();
  /* fail stays nonzero on every try, so the handler is called exactly max_handler_retries times. */
  CHECK_EQ(link.received.calls, 4);
  CHECK(strstr(text, "Handler for endpoint") != NULL);
  CHECK(strstr(text, "handler error") != NULL);

  link.wire.fail = 1;
  link.wire.calls = 0;
  stderr_capture_begin();
  /* Unlike a failing handler, a side that keeps failing makes log_bytes return -9. */
  CHECK_EQ(vorl_router_log_bytes(link.sender, kStatic8, value, 8), -9);
  text = stderr_capture_end();
  CHECK_EQ(link.wire.calls, 4);
  CHECK(strstr(text, "TX Handler failed") != NULL);
  CHECK(strstr(text, "router side tx error") != NULL);
  /* Cleared before link_close, because freeing a router sends on its sides. */
  link.wire.fail = 0;
  link_close(&link);

  tuning.max_handler_retries = 3;
  CHECK_EQ(vorl_set_runtime_tuning_config(&tuning), 0);
}

/* A side callback that calls into its own router. */
typedef struct Reentry {
  RouterHandle* router;
  Capture sent;
  /* Set on the first call, so only that call re-enters the router. */
  int done;
  int32_t periodic_status;
  int32_t log_status;
  int32_t transmit_status;
} Reentry;

/* Stores each frame, and on the first call only, calls periodic, logs kLow and transmits kHigh on
   the same router. */
static int reenter(const uint8_t* bytes, size_t len, void* user) {
  static const uint8_t value = 7;
  static const uint32_t other = kOtherEndpoint;
  Reentry* reentry = (Reentry*)user;
  fixture_keep_bytes(bytes, len, &reentry->sent);
  if (!reentry->done) {
    const PacketView view = view_of(kHigh, &value, 1, &other);
    /* Set before the calls into the router, so a callback made during them does not re-enter
       again. */
    reentry->done = 1;
    reentry->periodic_status = vorl_router_periodic(reentry->router, 0);
    reentry->log_status = vorl_router_log_bytes(reentry->router, kLow, &value, 1);
    reentry->transmit_status = vorl_router_transmit_message(reentry->router, &view);
  }
  return 0;
}

static void side_callback_calling_its_own_router(void) {
  static const uint8_t value = 1;
  Reentry reentry;
  memset(&reentry, 0, sizeof reentry);
  /* The capture keeps only kLow and kHigh frames. */
  reentry.sent.types[0] = kLow;
  reentry.sent.types[1] = kHigh;
  reentry.sent.type_count = 2;
  reentry.router = vorl_router_new(0, NULL, NULL, NULL, 0);
  CHECK_EQ(vorl_router_add_side_packed(reentry.router, TEXT("loop"), reenter, &reentry, 0), 0);
  CHECK_EQ(vorl_router_log_bytes(reentry.router, kLow, &value, 1), 0);
  /* The processing call returned at once; the sends were queued. */
  CHECK_EQ(reentry.done, 1);
  CHECK_EQ(reentry.periodic_status, 0);
  CHECK_EQ(reentry.log_status, 0);
  CHECK_EQ(reentry.transmit_status, 0);
  /* Only the original kLow frame has been sent so far. The sends made inside the callback are
     still waiting. */
  CHECK_EQ(reentry.sent.kept, 1);
  CHECK_EQ(vorl_router_periodic(reentry.router, 0), 0);
  CHECK_EQ(reentry.sent.kept, 3);
  /* kHigh (priority 200) leaves before kLow (priority 10), though kLow was logged first. */
  CHECK_EQ(reentry.sent.ty[1], kHigh); /* the higher priority first */
  CHECK_EQ(reentry.sent.ty[2], kLow);
  vorl_router_free(reentry.router);
}

/* A handler that logs on its own router: the send runs at once. */
typedef struct Echo {
  RouterHandle* router;
  Capture sent;
  /* kept_during_log is read right after the inner log returns. A value of 1 shows the frame was
     sent during that call. */
  int32_t log_status;
  size_t kept_during_log;
} Echo;

/* Logs the received payload as kLow on the router that called this handler. */
static int echo(const PacketView* packet, void* user) {
  Echo* e = (Echo*)user;
  e->log_status = vorl_router_log_bytes(e->router, kLow, packet->payload, packet->payload_len);
  e->kept_during_log = e->sent.kept;
  return 0;
}

static void handler_calling_its_own_router(void) {
  static const uint8_t value = 6;
  static const uint32_t served = kEndpoint;
  const PacketView view = view_of(kLocal, &value, 1, &served);
  HandlerDescriptor handler;
  Echo e;
  memset(&e, 0, sizeof e);
  capture_only(&e.sent, kLow);
  /* A value no successful log returns, so reading 0 later proves the handler ran. */
  e.log_status = 1;
  handler.endpoint = kEndpoint;
  handler.packet_handler = echo;
  handler.packed_handler = NULL;
  handler.user = &e;
  e.router = vorl_router_new(0, NULL, NULL, &handler, 1);
  CHECK_EQ(vorl_router_add_side_packed(e.router, TEXT("out"), fixture_keep_bytes, &e.sent, 0), 0);
  /* The kLocal view reaches the kEndpoint handler, which is echo. */
  CHECK_EQ(vorl_router_receive(e.router, &view), 0);
  CHECK_EQ(e.log_status, 0);
  CHECK_EQ(e.kept_during_log, 1);
  vorl_router_free(e.router);
}

/* Queues drained by one periodic call: one TX item, then one RX item, in
 * turn; the TX queue by priority, then in order of arrival. */
static void periodic_drains_the_queues_in_order(void) {
  /* Each event is a tag plus a payload value: 1 and 3 are kLow, 2 is kHigh, and 5 and 6 are the
     two queued receptions. */
  static const uint8_t values[] = {1, 2, 3, 5, 6};
  static const uint32_t served = kEndpoint;
  char events[64] = "";
  Capture side, handled;
  HandlerDescriptor handler;
  RouterHandle* router;
  PacketView first = view_of(kLocal, &values[3], 1, &served);
  PacketView second = view_of(kLocal, &values[4], 1, &served);

  memset(&side, 0, sizeof side);
  side.types[0] = kLow;
  side.types[1] = kHigh;
  side.type_count = 2;
  /* Side and handler append to one events string, so it records their order. */
  side.events = events;
  side.tag = 'T';
  capture_only(&handled, kLocal);
  handled.events = events;
  handled.tag = 'R';
  handler.endpoint = kEndpoint;
  handler.packet_handler = fixture_keep_packet;
  handler.packed_handler = NULL;
  handler.user = &handled;
  router = vorl_router_new(0, NULL, NULL, &handler, 1);
  CHECK_EQ(vorl_router_add_side_packed(router, TEXT("out"), fixture_keep_bytes, &side, 0), 0);
  /* The router's own announcements stay off the side: only the items below
   * compete for its turns. */
  CHECK_EQ(vorl_router_set_typed_route(router, -1, 7, 0, 0), 0);

  /* kLow value 1 is queued first, then kHigh value 2 and kLow value 3. The last argument of 1
     queues them instead of sending them. */
  CHECK_EQ(vorl_router_log_queue_typed(router, kLow, &values[0], 1, 1, 0), 0);
  CHECK_EQ(vorl_router_log_bytes_ex(router, kHigh, &values[1], 1, NULL, 1), 0);
  CHECK_EQ(vorl_router_log_bytes_ex(router, kLow, &values[2], 1, NULL, 1), 0);
  CHECK_EQ(vorl_router_rx_packet_to_queue(router, &first), 0);
  CHECK_EQ(vorl_router_rx_packet_to_queue(router, &second), 0);
  CHECK_STR(events, "");
  CHECK_EQ(vorl_router_periodic(router, 0), 0);
  /* The periodic call alternates TX and RX. The TX queue gives kHigh 2, then kLow 1 and 3 in
     arrival order, and the RX items 5 and 6 come between them. */
  CHECK_STR(events, "T2R5T1R6T3");

  /* Cleared queues send nothing. */
  events[0] = '\0';
  CHECK_EQ(vorl_router_log_bytes_ex(router, kLow, &values[0], 1, NULL, 1), 0);
  CHECK_EQ(vorl_router_rx_packet_to_queue(router, &first), 0);
  /* Drops the queued kLow and the queued reception, so the pass below has nothing to send. */
  CHECK_EQ(vorl_router_clear_queues(router), 0);
  CHECK_EQ(vorl_router_process_all_queues(router), 0);
  CHECK_STR(events, "");
  vorl_router_free(router);
}

static void routes_steer_and_check_their_arguments(void) {
  static const uint8_t value = 4;
  Capture a, b;
  RouterHandle* router = vorl_router_new(0, NULL, NULL, NULL, 0);
  capture_only(&a, kLow);
  capture_only(&b, kLow);
  CHECK_EQ(vorl_router_add_side_packed(router, TEXT("a"), fixture_keep_bytes, &a, 0), 0);
  /* Sides 0 (a) and 1 (b), both capturing kLow. */
  CHECK_EQ(vorl_router_add_side_packed(router, TEXT("b"), fixture_keep_bytes, &b, 0), 1);

  /* Before discovery has learnt anything, a packet leaves only when one side
   * alone is allowed. */
  CHECK_EQ(vorl_router_set_route(router, -1, 0, 0), 0);
  CHECK_EQ(vorl_router_log_bytes(router, kLow, &value, 1), 0);
  CHECK_EQ(a.kept, 0);
  CHECK_EQ(b.kept, 1);
  CHECK_EQ(vorl_router_clear_route(router, -1, 0), 0);
  /* A typed route for kLow to side 0 sends the next packet to a, and b's count stays at 1. */
  CHECK_EQ(vorl_router_set_typed_route(router, -1, kLow, 0, 1), 0);
  CHECK_EQ(vorl_router_log_bytes(router, kLow, &value, 1), 0);
  CHECK_EQ(a.kept, 1);
  CHECK_EQ(b.kept, 1);
  CHECK_EQ(vorl_router_clear_typed_route(router, -1, kLow, 0), 0);

  {
    const struct {
      const char* row;
      int32_t got;
      int32_t want;
    } rows[] = {
        {"source below -1", vorl_router_set_route(router, -2, 0, 1), -10},
        {"negative destination", vorl_router_set_route(router, -1, -1, 1), -10},
        {"destination not in use", vorl_router_set_route(router, -1, 5, 1), -10},
        {"side source not in use", vorl_router_set_route_weight(router, 4, 0, 2), -10},
        {"weight", vorl_router_set_route_weight(router, 0, 1, 2), 0},
        {"weight cleared", vorl_router_clear_route_weight(router, 0, 1), 0},
        {"priority", vorl_router_set_route_priority(router, -1, 1, 3), 0},
        {"priority cleared", vorl_router_clear_route_priority(router, -1, 1), 0},
        {"typed, unregistered type", vorl_router_set_typed_route(router, -1, kUnregistered, 9, 1), -3},
        {"typed, negative destination", vorl_router_set_typed_route(router, -1, kUnregistered, -1, 1), -10},
        {"typed clear, unregistered", vorl_router_clear_typed_route(router, 0, kUnregistered, 1), -3},
        {"mode 3", vorl_router_set_source_route_mode(router, 1, 3), -10},
        {"mode failover", vorl_router_set_source_route_mode(router, 1, 2), 0},
        {"mode cleared", vorl_router_clear_source_route_mode(router, 1), 0},
        {"mode, source below -1", vorl_router_clear_source_route_mode(router, -5), -10},
    };
    size_t i;
    /* Each row's call has already run when the array was built. The loop only reports mismatches
       by row name. */
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].row);
  }

  CHECK_EQ(vorl_router_remove_side(router, 1), 0);
  /* Side 1 has just been removed, so routing to it is refused. */
  CHECK_EQ(vorl_router_set_route(router, -1, 1, 1), -10);
  vorl_router_free(router);
}

/* Freeing a router says goodbye on its sides, then sends what its TX queue
 * still holds. */
static void free_announces_leave_and_flushes(void) {
  static const uint8_t value = 3;
  Capture side;
  RouterHandle* router = vorl_router_new(0, NULL, NULL, NULL, 0);
  memset(&side, 0, sizeof side);
  side.types[0] = 15; /* VORLNET_DISCOVERY_LEAVE */
  side.types[1] = kLow;
  side.type_count = 2;
  CHECK_EQ(vorl_router_add_side_packed(router, TEXT("out"), fixture_keep_bytes, &side, 0), 0);
  /* An explicit leave puts one LEAVE frame on the side at once. */
  CHECK_EQ(vorl_router_announce_leave(router), 0);
  CHECK_EQ(side.kept, 1);
  CHECK_EQ(side.ty[0], 15);
  /* The last argument of 1 queues the packet, so the side still has only the single frame. */
  CHECK_EQ(vorl_router_log_bytes_ex(router, kLow, &value, 1, NULL, 1), 0);
  CHECK_EQ(side.kept, 1);
  vorl_router_free(router);
  /* Freeing adds a second LEAVE and then the queued kLow, in that order. */
  CHECK_EQ(side.kept, 3);
  CHECK_EQ(side.ty[1], 15);
  CHECK_EQ(side.ty[2], kLow);
}

static void polls_and_announcements(void) {
  uint64_t now = 100;
  /* 7 is not a valid answer, so reading 0 or 1 afterwards shows the poll wrote its result. */
  uint8_t did = 7;
  RouterHandle* router = vorl_router_new(0, fixture_clock, &now, NULL, 0);
  /* A NULL result pointer is accepted. */
  CHECK_EQ(vorl_router_poll_discovery(router, NULL), 0);
  CHECK_EQ(vorl_router_poll_discovery(router, &did), 0);
  CHECK(did == 0 || did == 1);
  did = 7;
  CHECK_EQ(vorl_router_poll_timesync(router, &did), 0);
  CHECK(did == 0 || did == 1);
  CHECK_EQ(vorl_router_announce_discovery(router), 0);
  CHECK_EQ(vorl_router_announce_leave(router), 0);
  CHECK_EQ(vorl_router_periodic_no_timesync(router, 10), 0);
  CHECK_EQ(vorl_router_process_all_queues_with_timeout(router, 10), 0);
  CHECK_EQ(vorl_router_process_rx_queue_with_timeout(router, 3), 0);
  CHECK_EQ(vorl_router_process_tx_queue_with_timeout(router, 3), 0);
  CHECK_EQ(vorl_router_clear_rx_queue(router), 0);
  CHECK_EQ(vorl_router_clear_tx_queue(router), 0);
  vorl_router_free(router);
}

/* Every function taking a router answers a null handle with -10, whatever
 * its other arguments. */
static void null_handle_gives_bad_arg(void) {
  static const uint8_t byte = 1;
  static const float f = 1.0f;
  static const uint32_t served = kEndpoint;
  const PacketView view = view_of(kLocal, &byte, 1, &served);
  /* No row may write to it, which is checked after the loop. */
  uint8_t did = 0;
  const struct {
    const char* row;
    int32_t got;
  } rows[] = {
      {"add_side_packed", vorl_router_add_side_packed(NULL, TEXT("s"), ignore_bytes, NULL, 0)},
      {"add_side_packed_small_packets",
       vorl_router_add_side_packed_small_packets(NULL, TEXT("s"), ignore_bytes, NULL, 0, 0)},
      {"add_side_packed_profile",
       vorl_router_add_side_packed_profile(NULL, TEXT("s"), ignore_bytes, NULL, 0, 0, 0, 0, 0)},
      {"add_side_packed_profile_with_priority",
       vorl_router_add_side_packed_profile_with_priority(NULL, TEXT("s"), NULL, NULL, 0, 0, 0, 0, 0)},
      {"add_side_packet", vorl_router_add_side_packet(NULL, TEXT("s"), ignore_packet, NULL, 0)},
      {"remove_side", vorl_router_remove_side(NULL, 0)},
      {"set_side_ingress_enabled", vorl_router_set_side_ingress_enabled(NULL, 0, 1)},
      {"set_side_egress_enabled", vorl_router_set_side_egress_enabled(NULL, 0, 1)},
      {"note_side_link_probe_sample", vorl_router_note_side_link_probe_sample(NULL, 0, 1, 1)},
      {"receive", vorl_router_receive(NULL, &view)},
      {"receive_from_side", vorl_router_receive_from_side(NULL, 0, &view)},
      {"receive_packed", vorl_router_receive_packed(NULL, &byte, 1)},
      {"receive_packed_from_side", vorl_router_receive_packed_from_side(NULL, 0, &byte, 1)},
      {"rx_packet_to_queue", vorl_router_rx_packet_to_queue(NULL, &view)},
      {"rx_packet_to_queue_from_side", vorl_router_rx_packet_to_queue_from_side(NULL, 0, &view)},
      {"rx_packed_packet_to_queue", vorl_router_rx_packed_packet_to_queue(NULL, &byte, 1)},
      {"rx_packed_packet_to_queue_from_side", vorl_router_rx_packed_packet_to_queue_from_side(NULL, 0, &byte, 1)},
      {"transmit_message", vorl_router_transmit_message(NULL, &view)},
      {"transmit_message_queue", vorl_router_transmit_message_queue(NULL, &view)},
      {"transmit_packed_message", vorl_router_transmit_packed_message(NULL, &byte, 1)},
      {"transmit_packed_message_queue", vorl_router_transmit_packed_message_queue(NULL, &byte, 1)},
      {"set_route", vorl_router_set_route(NULL, -1, 0, 1)},
      {"clear_route", vorl_router_clear_route(NULL, -1, 0)},
      {"set_typed_route", vorl_router_set_typed_route(NULL, -1, kLocal, 0, 1)},
      {"clear_typed_route", vorl_router_clear_typed_route(NULL, -1, kLocal, 0)},
      {"set_route_weight", vorl_router_set_route_weight(NULL, -1, 0, 1)},
      {"clear_route_weight", vorl_router_clear_route_weight(NULL, -1, 0)},
      {"set_route_priority", vorl_router_set_route_priority(NULL, -1, 0, 1)},
      {"clear_route_priority", vorl_router_clear_route_priority(NULL, -1, 0)},
      {"set_source_route_mode", vorl_router_set_source_route_mode(NULL, -1, 0)},
      {"clear_source_route_mode", vorl_router_clear_source_route_mode(NULL, -1)},
      {"periodic", vorl_router_periodic(NULL, 0)},
      {"process_all_queues_with_timeout", vorl_router_process_all_queues_with_timeout(NULL, 0)},
      {"process_all_queues", vorl_router_process_all_queues(NULL)},
      {"periodic_no_timesync", vorl_router_periodic_no_timesync(NULL, 0)},
      {"process_rx_queue", vorl_router_process_rx_queue(NULL)},
      {"process_rx_queue_with_timeout", vorl_router_process_rx_queue_with_timeout(NULL, 0)},
      {"process_tx_queue", vorl_router_process_tx_queue(NULL)},
      {"process_tx_queue_with_timeout", vorl_router_process_tx_queue_with_timeout(NULL, 0)},
      {"poll_timesync", vorl_router_poll_timesync(NULL, &did)},
      {"poll_discovery", vorl_router_poll_discovery(NULL, &did)},
      {"announce_discovery", vorl_router_announce_discovery(NULL)},
      {"announce_leave", vorl_router_announce_leave(NULL)},
      {"clear_queues", vorl_router_clear_queues(NULL)},
      {"clear_rx_queue", vorl_router_clear_rx_queue(NULL)},
      {"clear_tx_queue", vorl_router_clear_tx_queue(NULL)},
      {"log_bytes", vorl_router_log_bytes(NULL, kLocal, &byte, 1)},
      {"log_bytes_ex", vorl_router_log_bytes_ex(NULL, kLocal, &byte, 1, NULL, 0)},
      {"log_string_ex", vorl_router_log_string_ex(NULL, kLocal, &byte, 1, NULL, 0)},
      {"log_f32", vorl_router_log_f32(NULL, kLocal, &f, 1)},
      {"log_f32_ex", vorl_router_log_f32_ex(NULL, kLocal, &f, 1, NULL, 0)},
      {"log_typed", vorl_router_log_typed(NULL, kLocal, &byte, 1, 1, 0)},
      {"log_queue_typed", vorl_router_log_queue_typed(NULL, kLocal, &byte, 1, 1, 0)},
      {"log_typed_ex", vorl_router_log_typed_ex(NULL, kLocal, &byte, 1, 1, 0, NULL, 0)},
  };
  size_t i;
  /* Every row must be -10 and is reported by name otherwise. The router arguments are NULL, so no
     router needs freeing. */
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, -10, rows[i].row);
  CHECK_EQ(did, 0);
}

void router_suite(void) {
  /* Registers the shared endpoints and types before any test relies on them. */
  register_router_types();
  harness_run("router: constructors refuse bad arguments", constructors_refuse_bad_arguments);
  harness_run("router: sides take the lowest free id", sides_take_the_lowest_free_id);
  harness_run("router: packet views carry every endpoint", packet_views_carry_every_endpoint);
  harness_run("router: receiving from a side", receiving_from_a_side);
  harness_run("router: chunks complete on the last frame", chunks_complete_on_the_last_frame);
  harness_run("router: views in and out", views_in_and_out);
  harness_run("router: failing callbacks are retried and reported", failing_callbacks_are_retried_and_reported);
  harness_run("router: a side callback calling its own router", side_callback_calling_its_own_router);
  harness_run("router: a handler calling its own router", handler_calling_its_own_router);
  harness_run("router: periodic drains the queues in order", periodic_drains_the_queues_in_order);
  harness_run("router: routes steer and check their arguments", routes_steer_and_check_their_arguments);
  harness_run("router: free announces leave and flushes", free_announces_leave_and_flushes);
  harness_run("router: polls and announcements", polls_and_announcements);
  harness_run("router: a null handle gives -10", null_handle_gives_bad_arg);
}
