/* Network variables through the C face: enabling, publishing, reading with
 * the -4 rule, requesting, seeding and update callbacks.
 * Ids used here: endpoint 140, data types 1400 to 1409. */
#include <string.h>

#include "harness.h"
#include "service_net.h"

/* Expands a string literal into the pointer and length pair that the register calls take.
   Subtracting one drops the terminating NUL, so "SVC_NV_EP" gives 9. */
#define TEXT(s) (s), (sizeof(s) - 1)

/* Has static storage so its address can serve as a one-element endpoint array, both in the type
   registrations and in every envelope packed here. */
static const uint32_t kEndpoint = 140;
/* kControlType is the data type counted by requests_sent and used for the request packet built by
   hand in refusals. kVariable is the type the neighbour tests publish, and kGuarded is kept for
   the access-flag checks. */
enum { kVariable = 1400, kGuarded = 1401, kControlType = 13 };

/* The endpoint is registered before the two types that list it as their only endpoint. Each
   CHECK_EQ expects status 0. */
static void register_types(void) {
  CHECK_EQ(vorl_endpoint_register(kEndpoint, TEXT("SVC_NV_EP"), 0), 0);
  CHECK_EQ(vorl_dtype_register(kVariable, TEXT("SVC_NV_LEVEL"), 1, 1, 4, 0, 0, 0, &kEndpoint, 1), 0);
  CHECK_EQ(vorl_dtype_register(kGuarded, TEXT("SVC_NV_GUARDED"), 1, 1, 4, 0, 0, 0, &kEndpoint, 1), 0);
}

/* The envelope of a one-u32 value of `ty` from "publisher"; its length. */
static int32_t pack_value(uint32_t ty, uint32_t value, uint64_t timestamp_ms, uint8_t* out, size_t cap) {
  /* The payload is written little-endian, low byte first, so the value 7 becomes 07 00 00 00.
     Whatever vorl_pkt_pack returns is handed back unchanged to the caller. */
  uint8_t payload[4];
  PacketView view;
  payload[0] = (uint8_t)value;
  payload[1] = (uint8_t)(value >> 8);
  payload[2] = (uint8_t)(value >> 16);
  payload[3] = (uint8_t)(value >> 24);
  view.ty = ty;
  view.data_size = 4;
  view.sender = "publisher";
  /* The length is given explicitly and must match the nine characters of "publisher". */
  view.sender_len = 9;
  view.endpoints = &kEndpoint;
  view.num_endpoints = 1;
  view.timestamp_ms = timestamp_ms;
  view.payload = payload;
  view.payload_len = 4;
  return vorl_pkt_pack(&view, out, cap);
}

/* Unpacks the envelope into an owned packet and reads its first u32. If unpacking fails it returns
   0xFFFFFFFF, so a check against a small expected value fails. The owned packet is freed before
   returning. */
static uint32_t value_of(const uint8_t* envelope, size_t len) {
  OwnedPacket* packet = vorl_pkt_unpack_owned(envelope, len);
  PacketView view;
  uint32_t value = 0;
  if (packet == NULL) return 0xFFFFFFFFu;
  vorl_owned_pkt_view(packet, &view);
  vorl_pkt_get_u32(&view, &value, 1);
  vorl_owned_pkt_free(packet);
  return value;
}

/* What the update callbacks saw: which callback, and the value. */
typedef struct {
  /* count is the number of calls logged, capped at the eight slots. who and value are parallel
     arrays in call order. */
  int count;
  int who[8];
  uint32_t value[8];
  int fail; /* the first callback returns non-zero */
} UpdateLog;

/* Once eight calls are logged, later calls are not recorded but still return normally. Only
   callback 1 can fail, and only while fail is set, so callback 2 always returns 0. */
static int note_update(const PacketView* value, UpdateLog* log, int who) {
  if (log->count < 8) {
    log->who[log->count] = who;
    vorl_pkt_get_u32(value, &log->value[log->count], 1);
    ++log->count;
  }
  return who == 1 && log->fail ? 1 : 0;
}
/* Two separate functions share one log, so the who numbers show the order in which the router
   called them. */
static int first_callback(const PacketView* value, void* user) { return note_update(value, (UpdateLog*)user, 1); }
static int second_callback(const PacketView* value, void* user) { return note_update(value, (UpdateLog*)user, 2); }

/* alpha publishes and beta holds two callbacks for kVariable. Every net_settle must report zero
   refusals, so linking and registering must produce no frame that a router turns away. */
static void a_published_value_reaches_every_callback_of_a_neighbour(void) {
  RouterHandle* alpha = net_router("alpha");
  RouterHandle* beta = net_router("beta");
  UpdateLog log;
  uint8_t envelope[256], got[256], small[10];
  int32_t len;
  memset(&log, 0, sizeof log);
  net_link(alpha, beta);
  CHECK_EQ(net_settle(), 0);
  CHECK_EQ(vorl_router_on_network_variable_update(beta, kVariable, first_callback, &log), 0);
  CHECK_EQ(vorl_router_on_network_variable_update(beta, kVariable, second_callback, &log), 0);
  CHECK_EQ(net_settle(), 0);

  /* Value 7 with timestamp 1000. A length above 10 shows the envelope carries more than its 4-byte
     payload. */
  len = pack_value(kVariable, 7, 1000, envelope, sizeof envelope);
  CHECK(len > 10 && len <= (int32_t)sizeof envelope);
  CHECK_EQ(vorl_router_set_network_variable_packed(alpha, envelope, (size_t)len), 0);
  CHECK_EQ(net_settle(), 0);
  /* Both callbacks ran once each, in the order they were registered, and each saw the value 7. */
  CHECK_EQ(log.count, 2);
  CHECK_EQ(log.who[0], 1);
  CHECK_EQ(log.who[1], 2);
  CHECK_EQ(log.value[0], 7);
  CHECK_EQ(log.value[1], 7);

  /* The value held, as an envelope: all of it or nothing. */
  CHECK_EQ(vorl_router_cached_managed_variable_packed_len(beta, kVariable), len);
  /* A max age of 0 reads without a freshness bound; this length query reports the whole envelope. */
  CHECK_EQ(vorl_router_get_network_variable_packed_len(beta, kVariable, 0), len);
  memset(small, 0x5A, sizeof small);
  /* The -4 rule: when the buffer is shorter than the envelope, the call returns -4 and writes
     nothing. The 0x5A bytes at both ends of the 10-byte buffer show that nothing was written. */
  CHECK_EQ(vorl_router_get_network_variable_packed(beta, kVariable, 0, small, sizeof small), -4);
  CHECK_EQ(vorl_router_cached_managed_variable_packed(beta, kVariable, small, sizeof small), -4);
  CHECK_EQ(small[0], 0x5A);
  CHECK_EQ(small[9], 0x5A);
  /* With a capacity of exactly len the copy succeeds and matches alpha's envelope byte for byte,
     so the envelope reaches beta unchanged. */
  CHECK_EQ(vorl_router_get_network_variable_packed(beta, kVariable, 0, got, (size_t)len), len);
  CHECK_MEM(got, envelope, (size_t)len);
  memset(got, 0, sizeof got);
  CHECK_EQ(vorl_router_cached_managed_variable_packed(beta, kVariable, got, sizeof got), len);
  CHECK_EQ(value_of(got, (size_t)len), 7);
  /* A null destination with zero capacity is -10, so a null buffer cannot be used to ask for the
     length. */
  CHECK_EQ(vorl_router_get_network_variable_packed(beta, kVariable, 0, NULL, 0), -10);

  /* A failing callback ends the calls, and its failure reaches the
   * reception; the value is kept. */
  log.count = 0;
  /* With fail set, callback 1 returns 1. Callback 2 is then not called (count stays 1), and beta's
     refusal shows up as a positive net_settle count. */
  log.fail = 1;
  len = pack_value(kVariable, 8, 2000, envelope, sizeof envelope);
  CHECK_EQ(vorl_router_set_network_variable_packed(alpha, envelope, (size_t)len), 0);
  CHECK(net_settle() > 0);
  CHECK_EQ(log.count, 1);
  CHECK_EQ(log.who[0], 1);
  /* The value 8 is cached even though its callback failed. */
  CHECK_EQ(vorl_router_cached_managed_variable_packed(beta, kVariable, got, sizeof got), len);
  CHECK_EQ(value_of(got, (size_t)len), 8);

  /* Seeding keeps a value without calling the callbacks. */
  log.count = 0;
  log.fail = 0;
  /* Seeding is done directly on beta with value 10. It calls no callback, yet the cache now holds
     10. */
  len = pack_value(kVariable, 10, 2500, envelope, sizeof envelope);
  CHECK_EQ(vorl_router_seed_managed_variable_packed(beta, envelope, (size_t)len), 0);
  CHECK_EQ(log.count, 0);
  CHECK_EQ(vorl_router_cached_managed_variable_packed(beta, kVariable, got, sizeof got), len);
  CHECK_EQ(value_of(got, (size_t)len), 10);

  /* Disabled: both callbacks and the value are gone. */
  log.count = 0;
  log.fail = 0;
  /* Disabling drops the cached value at once and removes both callbacks. Alpha's next publish is
     not refused, but it is neither cached nor passed to any callback. */
  vorl_router_disable_managed_variable(beta, kVariable);
  CHECK_EQ(vorl_router_cached_managed_variable_packed_len(beta, kVariable), 0);
  len = pack_value(kVariable, 9, 3000, envelope, sizeof envelope);
  CHECK_EQ(vorl_router_set_network_variable_packed(alpha, envelope, (size_t)len), 0);
  CHECK_EQ(net_settle(), 0);
  CHECK_EQ(log.count, 0);
  CHECK_EQ(vorl_router_cached_managed_variable_packed_len(beta, kVariable), 0);
  net_free_all();
}

/* A request goes out as a MANAGED_VARIABLE_REQUEST to the neighbours. */
static int requests_sent(RouterHandle* r) { return net_sent_count(r, kControlType); }

/* The holder never publishes, so the asker either has nothing or holds only what it seeded itself.
   requests_sent counts the frames of type kControlType that the asker handed to its side. */
static void a_missing_or_stale_value_is_asked_for(void) {
  RouterHandle* asker = net_router("asker");
  RouterHandle* holder = net_router("holder");
  uint8_t envelope[256], got[256];
  int32_t len;
  net_link(asker, holder);
  CHECK_EQ(net_settle(), 0);

  /* Nothing held: 0, and a request each time. */
  CHECK_EQ(vorl_router_get_network_variable_packed(asker, kVariable, 0, got, sizeof got), 0);
  /* Each read of a missing value sends one request, and the length query does too (count goes from
     1 to 2). An explicit request adds a third. */
  CHECK_EQ(requests_sent(asker), 1);
  CHECK_EQ(vorl_router_get_network_variable_packed_len(asker, kVariable, 0), 0);
  CHECK_EQ(requests_sent(asker), 2);
  CHECK_EQ(vorl_router_request_managed_variable(asker, kVariable), 0);
  CHECK_EQ(requests_sent(asker), 3);
  /* The cache is read without asking. */
  CHECK_EQ(vorl_router_cached_managed_variable_packed(asker, kVariable, got, sizeof got), 0);
  /* Cached reads return 0 for a missing value and send nothing, so the count stays at 3. */
  CHECK_EQ(vorl_router_cached_managed_variable_packed_len(asker, kVariable), 0);
  CHECK_EQ(requests_sent(asker), 3);

  /* A value 500 ms old: fresh for a 1000 ms or an unbounded read, stale
   * (asked for again, still returned) for a 100 ms one. */
  len = pack_value(kVariable, 21, 1000, envelope, sizeof envelope);
  /* Seeded with timestamp 1000. The advance makes the value 500 ms old by the fixture's clock. */
  CHECK_EQ(vorl_router_seed_managed_variable_packed(asker, envelope, (size_t)len), 0);
  net_advance(500);
  CHECK_EQ(vorl_router_get_network_variable_packed(asker, kVariable, 1000, got, sizeof got), len);
  CHECK_EQ(vorl_router_get_network_variable_packed(asker, kVariable, 0, got, sizeof got), len);
  /* A bound equal to the age (500 ms) still counts as fresh, so no request goes out and the count
     stays at 3. */
  CHECK_EQ(vorl_router_get_network_variable_packed(asker, kVariable, 500, got, sizeof got), len);
  CHECK_EQ(requests_sent(asker), 3);
  /* With a 100 ms bound the value is stale. It is still returned with value 21, and one request is
     sent (4). The length query behaves the same way (5). */
  CHECK_EQ(vorl_router_get_network_variable_packed(asker, kVariable, 100, got, sizeof got), len);
  CHECK_EQ(value_of(got, (size_t)len), 21);
  CHECK_EQ(requests_sent(asker), 4);
  CHECK_EQ(vorl_router_get_network_variable_packed_len(asker, kVariable, 100), len);
  CHECK_EQ(requests_sent(asker), 5);
  /* Seeding sent nothing. */
  CHECK_EQ(net_sent_count(asker, kVariable), 0);
  /* Seeding is local only: no kVariable frame was sent, as checked just above. */
  net_free_all();
}

/* One expected status: a label for the failure report, the status that came back and the status
   wanted. */
typedef struct {
  const char* name;
  int32_t got;
  int32_t want;
} StatusRow;

/* Uses a single unlinked router. Every row passes valid arguments except the one under test, so
   each status names one cause. */
static void refusals(void) {
  RouterHandle* r = net_router("refuser");
  UpdateLog log;
  uint8_t envelope[256], control[256], got[64];
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  /* The endpoint for the hand-built request packet. */
  const uint32_t discovery = 201;
  PacketView request;
  const uint8_t ty_bytes[4] = {0x78, 0x05, 0, 0};
  /* An envelope of kGuarded holding the value 1, reused through the access-flag sequence below. */
  const int32_t len = pack_value(kGuarded, 1, 1000, envelope, sizeof envelope);
  int32_t control_len;
  size_t i;
  memset(&log, 0, sizeof log);
  /* The request is zeroed first, so the fields not set below (sender and timestamp) are zero when
     it is packed. */
  memset(&request, 0, sizeof request);
  request.ty = kControlType;
  request.data_size = 4;
  request.endpoints = &discovery;
  request.num_endpoints = 1;
  request.payload = ty_bytes;
  request.payload_len = 4;
  /* A packet of the control type. Setting or seeding it is refused with -3, just like a type that
     is not a variable. */
  control_len = vorl_pkt_pack(&request, control, sizeof control);
  CHECK(control_len > 0);
  {
    /* Each got is computed when the array is initialised, so every call has run before the loop
       checks it. The statuses are -10 for a null callback, destination or bytes, -3 for types that
       cannot be variables (type 0 is accepted), and -13 for bytes that do not unpack, zero-length
       bytes included. */
    const StatusRow rows[] = {
        {"callback null", vorl_router_on_network_variable_update(r, kVariable, NULL, &log), -10},
        {"callback for type 18", vorl_router_on_network_variable_update(r, 18, first_callback, &log), -3},
        {"callback for type 1", vorl_router_on_network_variable_update(r, 1, first_callback, &log), -3},
        {"callback for type 0", vorl_router_on_network_variable_update(r, 0, first_callback, &log), 0},
        {"enable type 4", vorl_router_enable_network_variable(r, 4, 1, 1), -3},
        {"enable managed type 13", vorl_router_enable_managed_variable(r, 13), -3},
        {"request type 5", vorl_router_request_managed_variable(r, 5), -3},
        {"get type 6", vorl_router_get_network_variable_packed(r, 6, 0, got, sizeof got), -3},
        {"get len type 6", vorl_router_get_network_variable_packed_len(r, 6, 0), -3},
        {"get null dst", vorl_router_get_network_variable_packed(r, kGuarded, 0, NULL, 10), -10},
        {"cached null dst", vorl_router_cached_managed_variable_packed(r, kGuarded, NULL, 0), -10},
        {"set null bytes", vorl_router_set_network_variable_packed(r, NULL, 0), -10},
        {"set null bytes with length", vorl_router_set_network_variable_packed(r, NULL, 5), -10},
        {"seed null bytes", vorl_router_seed_managed_variable_packed(r, NULL, 0), -10},
        {"set bytes not an envelope", vorl_router_set_network_variable_packed(r, garbage, sizeof garbage), -13},
        {"seed bytes not an envelope", vorl_router_seed_managed_variable_packed(r, garbage, sizeof garbage), -13},
        {"seed empty bytes", vorl_router_seed_managed_variable_packed(r, garbage, 0), -13},
        {"set a control packet", vorl_router_set_network_variable_packed(r, control, (size_t)control_len), -3},
        {"seed a control packet", vorl_router_seed_managed_variable_packed(r, control, (size_t)control_len), -3},
    };
    /* CHECK_EQ_ROW reports the row's name, so a failing row shows which call it was. */
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].name);
  }

  /* The access flags, in turn (one call after another: each depends on the last). */
  CHECK_EQ(vorl_router_enable_network_variable(r, kGuarded, 1, 0), 0);
  CHECK_EQ(vorl_router_set_network_variable_packed(r, envelope, (size_t)len), -11);
  /* Seeding ignores the flags, which is how the guarded value exists for the reads that follow. */
  CHECK_EQ(vorl_router_seed_managed_variable_packed(r, envelope, (size_t)len), 0); /* flags not checked */
  CHECK_EQ(vorl_router_get_network_variable_packed(r, kGuarded, 0, got, sizeof got), len);
  CHECK_EQ(vorl_router_enable_network_variable(r, kGuarded, 0, 1), 0);
  CHECK_EQ(vorl_router_get_network_variable_packed(r, kGuarded, 0, got, sizeof got), -11);
  /* The length query and the explicit request also obey the read flag. -11 comes before any
     freshness check, even with a 100 ms bound. */
  CHECK_EQ(vorl_router_get_network_variable_packed_len(r, kGuarded, 100), -11);
  CHECK_EQ(vorl_router_request_managed_variable(r, kGuarded), -11);
  /* The cached read ignores the flags and still returns the seeded envelope. */
  CHECK_EQ(vorl_router_cached_managed_variable_packed(r, kGuarded, got, sizeof got), len); /* flags not checked */
  CHECK_EQ(vorl_router_set_network_variable_packed(r, envelope, (size_t)len), 0);
  /* After enable_managed_variable the get works again, and the value 1 has survived every flag
     change. */
  CHECK_EQ(vorl_router_enable_managed_variable(r, kGuarded), 0);
  CHECK_EQ(vorl_router_get_network_variable_packed(r, kGuarded, 0, got, sizeof got), len);
  CHECK_EQ(value_of(got, (size_t)len), 1);
  net_free_all();
}

/* The types are registered once, before any test, since every test uses kVariable, kGuarded or
   kEndpoint. */
void service_netvar_suite(void) {
  register_types();
  harness_run("a published value reaches every callback of a neighbour",
              a_published_value_reaches_every_callback_of_a_neighbour);
  harness_run("a missing or stale value is asked for", a_missing_or_stale_value_is_asked_for);
  harness_run("network variable refusals", refusals);
}
