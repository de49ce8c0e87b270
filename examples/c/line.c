/* Two routers and a relay in a line, driven from C through the public header
 * alone: the router "probe" logs telemetry, the relay "relay-hop" passes it
 * on, the router "ground" prints what reaches its endpoints. The links are
 * mailboxes that the main loop carries across, standing in for radios or
 * serial lines: the library never waits, so the host drives everything, one
 * periodic call per node and step. The program exits with 1 unless every
 * packet the probe logged reached the ground.
 *
 *   cc -std=c99 line.c -I<prefix>/include -L<prefix>/lib -lvorlnet -o line
 *   ./line path/to/telemetry_schema.json
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlnet/vorlnet.h"

#ifndef VORLNET_EXAMPLE_SCHEMA
#define VORLNET_EXAMPLE_SCHEMA "telemetry_schema.json"
#endif

#define TEXT(s) (s), (sizeof(s) - 1)

/* Simulated time keeps the output the same on every run. */
static uint64_t now_ms = 1767225600000ull; /* 2026-01-01 00:00:00 UTC */
static const uint64_t start_ms = 1767225600000ull;

static uint64_t read_clock(void* user) {
  (void)user;
  return now_ms;
}

/* Frames one node sent toward its neighbour, waiting for the main loop. */
#define MAILBOX_FRAMES 64
#define FRAME_BYTES 512
typedef struct Mailbox {
  RouterHandle* to;      /* the far end: a router, */
  RelayHandle* to_relay; /* or else the relay */
  uint32_t to_side;
  size_t count;
  size_t len[MAILBOX_FRAMES];
  uint8_t frame[MAILBOX_FRAMES][FRAME_BYTES];
} Mailbox;

/* A side's transmit callback: the frame is copied, as the library keeps its
 * bytes only for the call. */
static int post(const uint8_t* bytes, size_t len, void* user) {
  Mailbox* box = (Mailbox*)user;
  if (box->count == MAILBOX_FRAMES || len > FRAME_BYTES) return 1; /* the link is full: the router retries */
  memcpy(box->frame[box->count], bytes, len);
  box->len[box->count++] = len;
  return 0;
}

/* Hands every waiting frame to the node at the far end (a relay only queues
 * it for its next processing call). Receiving may post
 * new frames on this same link (acknowledgements go the other way), so the
 * frames are taken out of the box first. */
static int carry(Mailbox* box) {
  static uint8_t frames[MAILBOX_FRAMES][FRAME_BYTES];
  static size_t lens[MAILBOX_FRAMES];
  const size_t count = box->count;
  size_t i;
  memcpy(frames, box->frame, sizeof frames);
  memcpy(lens, box->len, sizeof lens);
  box->count = 0;
  for (i = 0; i < count; ++i) {
    const int32_t status = box->to_relay != NULL
                               ? vorl_relay_rx_packed_from_side(box->to_relay, box->to_side, frames[i], lens[i])
                               : vorl_router_receive_packed_from_side(box->to, box->to_side, frames[i], lens[i]);
    if (status != 0) {
      char text[64];
      vorl_error_to_string(status, text, sizeof text);
      printf("  a frame was refused: %s\n", text);
    }
  }
  return count != 0;
}

/* What reached the ground, for the check at the end. */
static int arrivals;

/* A ground handler: prints the packet's type, age and values. */
static int print_arrival(const PacketView* packet, void* user) {
  const char* endpoint = (const char*)user;
  DataTypeInfo info;
  char values[256] = "";
  vorl_dtype_get_info(packet->ty, NULL, 0, &info);
  if (info.message_data_type == 0) { /* Float64 */
    double v[8];
    const int32_t n = vorl_pkt_get_f64(packet, v, 8);
    int32_t i;
    for (i = 0; i < n && i < 8; ++i) sprintf(values + strlen(values), "%s%.2f", i ? ", " : "", v[i]);
  } else if (info.message_data_type == 1) { /* Float32 */
    float v[8];
    const int32_t n = vorl_pkt_get_f32(packet, v, 8);
    int32_t i;
    for (i = 0; i < n && i < 8; ++i) sprintf(values + strlen(values), "%s%.4f", i ? ", " : "", (double)v[i]);
  } else {
    values[0] = '"';
    vorl_pkt_get_string(packet, values + 1, sizeof values - 2);
    strcat(values, "\"");
  }
  printf("  ground/%-14s %-15.*s t+%4llums  %s\n", endpoint, (int)info.name_len, info.name,
         (unsigned long long)(packet->timestamp_ms - start_ms), values);
  ++arrivals;
  return 0;
}

static uint32_t type_id(const char* name) {
  DataTypeInfo info;
  if (vorl_dtype_get_info_by_name(name, strlen(name), NULL, 0, &info) != 0 || !info.exists) {
    fprintf(stderr, "the schema has no data type %s\n", name);
    exit(1);
  }
  return info.id;
}

static uint32_t endpoint_id(const char* name) {
  EndpointInfo info;
  if (vorl_endpoint_get_info_by_name(name, strlen(name), &info) != 0 || !info.exists) {
    fprintf(stderr, "the schema has no endpoint %s\n", name);
    exit(1);
  }
  return info.id;
}

static int check(int32_t status, const char* what) {
  if (status < 0) {
    char text[64];
    vorl_error_to_string(status, text, sizeof text);
    fprintf(stderr, "%s: %s\n", what, text);
    exit(1);
  }
  return status;
}

/* Both directions of one link. */
typedef struct Link {
  Mailbox forward;  /* posted by the router, read by the relay */
  Mailbox backward; /* the other way */
} Link;

/* Joins a router to the relay by a reliable link; each names its side after
 * the neighbour it leads to. */
static void join(RouterHandle* router, const char* router_name, RelayHandle* relay, Link* link) {
  static const char relay_name[] = "relay-hop";
  const int32_t router_side =
      check(vorl_router_add_side_packed(router, TEXT(relay_name), post, &link->forward, 1), router_name);
  const int32_t relay_side =
      check(vorl_relay_add_side_packed(relay, router_name, strlen(router_name), post, &link->backward, 1), relay_name);
  link->forward.to_relay = relay;
  link->forward.to_side = (uint32_t)relay_side;
  link->backward.to = router;
  link->backward.to_side = (uint32_t)router_side;
}

static Link probe_relay, relay_ground;

int main(int argc, char** argv) {
  const char* schema = argc > 1 ? argv[1] : VORLNET_EXAMPLE_SCHEMA;
  uint32_t battery, gps, event;
  HandlerDescriptor ground_handlers[2];
  RouterHandle *probe, *ground;
  RelayHandle* relay;
  char* stats;
  int32_t stats_len;
  int step;

  /* Every node of the network loads the same description of its telemetry. */
  check(vorl_schema_register_json_file(schema, strlen(schema)), schema);
  battery = type_id("BATTERY_VOLTAGE");
  gps = type_id("GPS_FIX");
  event = type_id("EVENT_TEXT");
  printf("schema %s: BATTERY_VOLTAGE=%u GPS_FIX=%u EVENT_TEXT=%u\n\n", schema, battery, gps, event);
  check(vorl_set_runtime_device_identifier(TEXT("line-demo")), "device identifier");

  ground_handlers[0].endpoint = endpoint_id("GROUND_STATION");
  ground_handlers[0].packet_handler = print_arrival;
  ground_handlers[0].packed_handler = NULL;
  ground_handlers[0].user = (void*)"GROUND_STATION";
  ground_handlers[1] = ground_handlers[0];
  ground_handlers[1].endpoint = endpoint_id("LOGGER");
  ground_handlers[1].user = (void*)"LOGGER";

  probe = vorl_router_new(0, read_clock, NULL, NULL, 0);
  relay = vorl_relay_new(read_clock, NULL); /* no endpoints: it only forwards */
  ground = vorl_router_new(0, read_clock, NULL, ground_handlers, 2);
  if (probe == NULL || relay == NULL || ground == NULL) return 1;
  join(probe, "probe", relay, &probe_relay);
  join(ground, "ground", relay, &relay_ground);

  for (step = 0; step < 5; ++step) {
    const double volts = 12.6 - 0.05 * step;
    const float fix[3] = {47.3769f + 0.0001f * (float)step, 8.5417f, 408.0f + (float)step};
    char text[48];
    const int len = sprintf(text, "step %d: all systems nominal", step);
    printf("t+%4llums probe logs %.2f V, a GPS fix and an event\n", (unsigned long long)(now_ms - start_ms), volts);
    check(vorl_router_log_typed(probe, battery, &volts, 1, sizeof volts, 2), "log battery");
    check(vorl_router_log_f32(probe, gps, fix, 3), "log gps");
    check(vorl_router_log_bytes(probe, event, (const uint8_t*)text, (size_t)len), "log event");
    /* Carry frames and run every node until the line is quiet. */
    do {
      check(vorl_router_periodic(probe, 0), "probe periodic");
      check(vorl_relay_periodic(relay, 0), "relay periodic");
      check(vorl_router_periodic(ground, 0), "ground periodic");
    } while (carry(&probe_relay.forward) | carry(&probe_relay.backward) | carry(&relay_ground.forward) |
             carry(&relay_ground.backward));
    now_ms += 250;
  }

  /* What the relay counted, as JSON: the size query first, then the text;
   * a host would hand it to its monitoring, this one shows where it starts. */
  stats_len = check(vorl_relay_export_runtime_stats_len(relay), "relay statistics");
  stats = (char*)malloc((size_t)stats_len);
  if (stats == NULL || vorl_relay_export_runtime_stats(relay, stats, (size_t)stats_len) != 0) return 1;
  printf("\nrelay statistics, %d bytes of JSON: %.60s...\n", (int)stats_len - 1, stats);
  free(stats);

  vorl_router_free(probe);
  vorl_relay_free(relay);
  vorl_router_free(ground);

  /* Each of the 5 steps logged 3 packets, each for one ground endpoint. */
  printf("ground received %d of 15 packets through the relay\n", arrivals);
  return arrivals == 15 ? 0 : 1;
}
