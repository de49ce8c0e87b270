/* Peer-to-peer messages and streams through the C face. A router reaches
 * itself by its own hostname and address, which its address book always
 * holds, so one router exercises the whole path: resolving, framing,
 * delivering to every callback of a port and the stream handshake. */
#include <string.h>

#include "harness.h"
#include "router_fixture.h"
#include "vorlnet/vorlnet.h"

/* Expands a string literal into its pointer and its length without the terminator. For example,
   TEXT("c-p2p-self") gives the literal and 10, which is the source_hostname_len checked below. It
   only works on literals and arrays, because sizeof of a plain pointer would give the pointer's
   size. */
#define TEXT(s) (s), (sizeof(s) - 1)

/* The number of calls each PortLog records in full. Later calls are still counted in calls, but
   their views and texts are not stored. */
enum { kKept = 8 };

/* What one port callback was handed. */
typedef struct PortLog {
  /* The letter note_call appends to the shared order string on each call. */
  char tag;
  /* When order is NULL, note_call records nothing, as in the echo test. */
  char* order; /* shared by the callbacks of a test: each call appends its tag */
  /* Returned unchanged by the callback. A nonzero value makes that call count as failed, which the
     sender then sees as -14. */
  int fail;
  /* Counts every call, including those past kKept. Its value before the increment is the slot the
     call fills. */
  int calls;
  P2pMessageView message[kKept]; /* pointers cleared: valid only during the call */
  /* Filled only by keep_event, so a log bound to a stream port uses this array and leaves message
     zeroed. */
  P2pStreamEventView event[kKept];
  /* Zeroed by start_log, so any copied hostname shorter than 64 bytes stays NUL-terminated for
     CHECK_STR. */
  char hostname[kKept][64];
  /* Holds the payload bytes of each kept call. Payloads of 64 bytes or more are not copied, so
     their slot stays all zeros. */
  uint8_t payload[kKept][64];
} PortLog;

/* Appends tag to the shared order string. Each call adds one character plus a terminator, so a
   32-byte order buffer holds at most 31 tags. */
static void note_call(PortLog* log) {
  if (log->order != NULL) {
    const size_t at = strlen(log->order);
    /* Overwrites the old terminator with the tag, then writes a new terminator right after it. */
    log->order[at] = log->tag;
    log->order[at + 1] = '\0';
  }
}

/* Copies the texts only when they fit the 64-byte slots. An empty payload is skipped, so a NULL
   payload pointer sent with length 0 never reaches memcpy. */
static void keep_texts(PortLog* log, int slot, const char* hostname, size_t hostname_len, const uint8_t* payload,
                       size_t payload_len) {
  if (hostname_len < 64) memcpy(log->hostname[slot], hostname, hostname_len);
  if (payload_len < 64 && payload_len > 0) memcpy(log->payload[slot], payload, payload_len);
}

/* The message callback. It records the call order, copies the view into the next free slot, copies
   its texts, and returns log->fail to the router. */
static int keep_message(const P2pMessageView* message, void* user) {
  PortLog* log = (PortLog*)user;
  note_call(log);
  if (log->calls < kKept) {
    const int slot = log->calls;
    /* Copies the whole view first. The pointer fields are then cleared, because they point into
       buffers that only live for the duration of the call. */
    log->message[slot] = *message;
    keep_texts(log, slot, message->source_hostname, message->source_hostname_len, message->payload,
               message->payload_len);
    log->message[slot].source_hostname = NULL;
    log->message[slot].payload = NULL;
  }
  /* Incremented even when the slots are full, so calls stays the true number of calls. */
  ++log->calls;
  return log->fail;
}

/* The stream-event counterpart of keep_message. It keeps the peer hostname and payload in the same
   slot arrays. */
static int keep_event(const P2pStreamEventView* event, void* user) {
  PortLog* log = (PortLog*)user;
  note_call(log);
  if (log->calls < kKept) {
    const int slot = log->calls;
    log->event[slot] = *event;
    keep_texts(log, slot, event->peer_hostname, event->peer_hostname_len, event->payload, event->payload_len);
    log->event[slot].peer_hostname = NULL;
    log->event[slot].payload = NULL;
  }
  ++log->calls;
  return log->fail;
}

/* Zeroes the whole log, which the text copies rely on for termination, then sets the tag and the
   optional shared order buffer. */
static void start_log(PortLog* log, char tag, char* order) {
  memset(log, 0, sizeof *log);
  log->tag = tag;
  log->order = order;
}

/* Holds the process-wide device identifier as it was before the suite. router_p2p_suite restores
   it at the end, because named_router overwrites it. */
static char saved_identifier[128];
/* Passed as the context of fixture_clock for every router built by named_router. Nothing in this
   file changes it. */
static uint64_t now_ms = 1000;

/* A router whose sender id, and so its hostname, is `name`. */
static RouterHandle* named_router(const char* name) {
  RouterHandle* router;
  /* Set before vorl_router_new, so the router built next takes this name as its sender id. */
  CHECK_EQ(vorl_set_runtime_device_identifier(name, strlen(name)), 0);
  router = vorl_router_new(0, fixture_clock, &now_ms, NULL, 0);
  CHECK(router != NULL);
  return router;
}

static void test_message_to_every_callback_of_a_port(void) {
  RouterHandle* router = named_router("c-p2p-self");
  char order[32] = "";
  PortLog first;
  PortLog second;
  uint32_t own_address;
  start_log(&first, 'A', order);
  start_log(&second, 'B', order);
  /* Binding the same port twice adds a second callback rather than replacing the first. Both logs
     are then filled. */
  CHECK_EQ(vorl_router_bind_p2p_port(router, 9, keep_message, &first), 0);
  CHECK_EQ(vorl_router_bind_p2p_port(router, 9, keep_message, &second), 0);

  /* Sends to its own hostname with destination port 9, source port 4 and the two-byte payload
     "hi". */
  CHECK_EQ(vorl_router_send_p2p_to_hostname(router, TEXT("c-p2p-self"), 9, 4, (const uint8_t*)"hi", 2), 0);
  /* "AB" shows the callbacks ran in the order they were bound. */
  CHECK_STR(order, "AB");
  CHECK_STR(first.hostname[0], "c-p2p-self");
  /* 10 is strlen("c-p2p-self"), so the length carries no terminator. */
  CHECK_EQ(first.message[0].source_hostname_len, 10);
  CHECK_EQ(first.message[0].source_port, 4);
  CHECK_EQ(first.message[0].destination_port, 9);
  CHECK_EQ(first.message[0].payload_len, 2);
  CHECK_MEM(first.payload[0], "hi", 2);
  CHECK_EQ(second.message[0].payload_len, 2);

  /* The address the message came from names this router too; src_port 0 is allowed. */
  own_address = first.message[0].source_address;
  /* A NULL payload with length 0 is accepted and delivered as an empty message. */
  CHECK_EQ(vorl_router_send_p2p_to_address(router, own_address, 9, 0, NULL, 0), 0);
  CHECK_STR(order, "ABAB");
  CHECK_EQ(first.message[1].source_port, 0);
  CHECK_EQ(first.message[1].payload_len, 0);

  /* The first failing callback ends the delivery; the sender sees -14. */
  second.fail = 7;
  /* Here A succeeds and B returns 7, so both run, order gains "AB", and the send returns -14. */
  CHECK_EQ(vorl_router_send_p2p_to_address(router, own_address, 9, 1, (const uint8_t*)"x", 1), -14);
  CHECK_STR(order, "ABABAB");
  first.fail = 1;
  /* Now A fails first, so B is never called and order gains only "A", giving "ABABABA". */
  CHECK_EQ(vorl_router_send_p2p_to_address(router, own_address, 9, 1, (const uint8_t*)"x", 1), -14);
  CHECK_STR(order, "ABABABA");

  /* Clearing drops both; an unbound port takes messages silently. */
  CHECK_EQ(vorl_router_clear_p2p_port(router, 9), 0);
  /* Clearing a port that has no callbacks left still returns 0. */
  CHECK_EQ(vorl_router_clear_p2p_port(router, 9), 0);
  /* With no callback on port 9, the send succeeds and order is unchanged. */
  CHECK_EQ(vorl_router_send_p2p_to_address(router, own_address, 9, 1, (const uint8_t*)"x", 1), 0);
  CHECK_STR(order, "ABABABA");
  /* Reset so the rebound callback succeeds and the send at 132 returns 0. */
  first.fail = 0;
  CHECK_EQ(vorl_router_bind_p2p_port(router, 9, keep_message, &first), 0);
  CHECK_EQ(vorl_router_send_p2p_to_address(router, own_address, 9, 1, (const uint8_t*)"x", 1), 0);
  /* Only first is bound again, so exactly one "A" is appended. */
  CHECK_STR(order, "ABABABAA");
  vorl_router_free(router);
}

static void test_stream_to_itself(void) {
  RouterHandle* router = named_router("c-p2p-streams");
  char order[32] = "";
  PortLog server;
  PortLog client;
  uint32_t id = 0;
  uint32_t accepted;
  start_log(&server, 'S', order);
  start_log(&client, 'C', order);
  /* Port 7 is the listener (tag S) and port 9 the opener (tag C). */
  CHECK_EQ(vorl_router_bind_p2p_stream_port(router, 7, keep_event, &server), 0);
  CHECK_EQ(vorl_router_bind_p2p_stream_port(router, 9, keep_event, &client), 0);

  /* Opens from local port 9 to port 7 on this router's own hostname. On success, id receives the
     opener's stream id. */
  CHECK_EQ(vorl_router_open_p2p_stream_to_hostname(router, TEXT("c-p2p-streams"), 7, 9, &id), 0);
  CHECK(id != 0);
  /* The opener hears Connected before the listener's Accepted returns. */
  CHECK_STR(order, "CS");
  CHECK_EQ(client.event[0].kind, VORL_P2P_STREAM_CONNECTED);
  CHECK_EQ(client.event[0].stream_id, id);
  CHECK_EQ(server.event[0].kind, VORL_P2P_STREAM_ACCEPTED);
  CHECK_EQ(server.event[0].peer_stream_id, id);
  CHECK_EQ(server.event[0].local_port, 7);
  CHECK_EQ(server.event[0].peer_port, 9);
  CHECK_STR(server.hostname[0], "c-p2p-streams");
  /* The listener's own id for the same stream. It differs from the opener's id, and data sent by
     the opener arrives under it. */
  accepted = server.event[0].stream_id;
  CHECK(accepted != id);

  /* Sent through the opener's id, the data becomes listener event[1], after the Accepted in
     event[0]. */
  CHECK_EQ(vorl_router_send_p2p_stream(router, id, (const uint8_t*)"data", 4), 0);
  CHECK_EQ(server.event[1].kind, VORL_P2P_STREAM_DATA);
  CHECK_EQ(server.event[1].stream_id, accepted);
  CHECK_EQ(server.event[1].payload_len, 4);
  CHECK_MEM(server.payload[1], "data", 4);
  /* An empty send is accepted and still delivers a DATA event of length 0. */
  CHECK_EQ(vorl_router_send_p2p_stream(router, id, NULL, 0), 0);
  CHECK_EQ(server.event[2].kind, VORL_P2P_STREAM_DATA);
  CHECK_EQ(server.event[2].payload_len, 0);

  /* Closing gives the listener CLOSED as event[3]. The id is then gone, so a second close and any
     send on it return -10. */
  CHECK_EQ(vorl_router_close_p2p_stream(router, id), 0);
  CHECK_EQ(server.event[3].kind, VORL_P2P_STREAM_CLOSED);
  CHECK_EQ(vorl_router_close_p2p_stream(router, id), -10);
  CHECK_EQ(vorl_router_send_p2p_stream(router, id, (const uint8_t*)"x", 1), -10);

  /* By address, then reset from the listener's end. */
  id = 0;
  /* The peer address in the first Accepted event is this router's own address, since the stream
     came from itself. */
  CHECK_EQ(vorl_router_open_p2p_stream_to_address(router, server.event[0].peer_address, 7, 9, &id), 0);
  CHECK(id != 0);
  /* Listener events so far are Accepted, Data, Data and Closed, so the new Accepted is event[4]. */
  accepted = server.event[4].stream_id;
  CHECK_EQ(server.event[4].kind, VORL_P2P_STREAM_ACCEPTED);
  /* Reset from the listener's side with its accepted id. The opener, whose events are Connected
     and Connected, gets RESET as event[2]. */
  CHECK_EQ(vorl_router_reset_p2p_stream(router, accepted), 0);
  CHECK_EQ(client.event[2].kind, VORL_P2P_STREAM_RESET);
  CHECK_EQ(client.event[2].stream_id, id);
  /* The stream is already gone after the reset, so resetting it again returns -10. */
  CHECK_EQ(vorl_router_reset_p2p_stream(router, accepted), -10);

  /* A failing stream callback reaches the opener as -14; the id is stored only on success. */
  CHECK_EQ(vorl_router_clear_p2p_stream_port(router, 9), 0);
  /* Port 9 was cleared just above, so only the listener's failing Accepted callback runs, and the
     open returns -14. */
  server.fail = 3;
  /* A sentinel value: the open below fails, so id must keep it. */
  id = 12345;
  CHECK_EQ(vorl_router_open_p2p_stream_to_hostname(router, TEXT("c-p2p-streams"), 7, 9, &id), -14);
  CHECK_EQ(id, 12345);
  vorl_router_free(router);
}

/* A port callback runs with no router lock held: it may send through its own router. */
typedef struct Echo {
  /* The same router that invokes the callback. The callback sends back through it. */
  RouterHandle* router;
  /* Result of the send made inside the callback. */
  int32_t status;
} Echo;

/* Sends the received payload back to the sender's address, to port 12 from source port 11. It
   returns 0 so the outer send is not reported as failed. */
static int echo_to_port_12(const P2pMessageView* message, void* user) {
  Echo* echo = (Echo*)user;
  echo->status = vorl_router_send_p2p_to_address(echo->router, message->source_address, 12, 11, message->payload,
                                                 message->payload_len);
  return 0;
}

static void test_callback_may_send_through_its_router(void) {
  RouterHandle* router = named_router("c-p2p-echo");
  Echo echo;
  PortLog replies;
  echo.router = router;
  /* A value no successful send returns, so reading 0 later proves that the inner send ran and
     succeeded. */
  echo.status = 1;
  start_log(&replies, 'R', NULL);
  CHECK_EQ(vorl_router_bind_p2p_port(router, 11, echo_to_port_12, &echo), 0);
  CHECK_EQ(vorl_router_bind_p2p_port(router, 12, keep_message, &replies), 0);
  /* "ping" goes to port 11, echo_to_port_12 forwards it to port 12, and replies records it, all
     within this one call. */
  CHECK_EQ(vorl_router_send_p2p_to_hostname(router, TEXT("c-p2p-echo"), 11, 5, (const uint8_t*)"ping", 4), 0);
  CHECK_EQ(echo.status, 0);
  CHECK_EQ(replies.calls, 1);
  /* The reply carries the echo's source port 11, not the original port 5. */
  CHECK_EQ(replies.message[0].source_port, 11);
  CHECK_MEM(replies.payload[0], "ping", 4);
  vorl_router_free(router);
}

/* Returns nonzero, so any call to it would show up as a failure. It is bound only in calls that
   are refused before binding. */
static int never_called(const P2pMessageView* message, void* user) {
  (void)message;
  (void)user;
  return 1;
}

static int never_called_stream(const P2pStreamEventView* event, void* user) {
  (void)event;
  (void)user;
  return 1;
}

static void test_refusals(void) {
  RouterHandle* router = named_router("c-p2p-refusals");
  const uint8_t byte = 1;
  /* Two bytes with no terminator, always passed with the explicit length 2. */
  const char not_utf8[] = {(char)0xC3, (char)0x28};
  /* A sentinel: no refused open may write to id, which is checked after the rows. */
  uint32_t id = 77;
  struct Row {
    const char* name;
    int32_t got;
    int32_t want;
  } rows[32];
  size_t n = 0;
  size_t i;
/* Runs the call, then stores its source text via #call, its result and the expected code, and
   advances n. All rows are checked afterwards, so each mismatch is reported by name. */
#define ROW(call, expected) (rows[n].name = #call, rows[n].got = (call), rows[n].want = (expected), ++n)
  ROW(vorl_router_bind_p2p_port(NULL, 9, never_called, NULL), -10);
  /* Port 0 cannot be bound. */
  ROW(vorl_router_bind_p2p_port(router, 0, never_called, NULL), -10);
  ROW(vorl_router_bind_p2p_port(router, 9, NULL, NULL), -10);
  ROW(vorl_router_bind_p2p_stream_port(NULL, 9, never_called_stream, NULL), -10);
  ROW(vorl_router_bind_p2p_stream_port(router, 0, never_called_stream, NULL), -10);
  ROW(vorl_router_bind_p2p_stream_port(router, 9, NULL, NULL), -10);
  ROW(vorl_router_clear_p2p_port(NULL, 9), -10);
  ROW(vorl_router_clear_p2p_stream_port(NULL, 9), -10);
  /* Unlike binding, clearing stream port 0 is accepted and returns 0. */
  ROW(vorl_router_clear_p2p_stream_port(router, 0), 0);
  ROW(vorl_router_send_p2p_to_address(NULL, 1, 9, 1, &byte, 1), -10);
  ROW(vorl_router_send_p2p_to_address(router, 77, 7, 0, &byte, 1), -10);
  ROW(vorl_router_send_p2p_to_hostname(NULL, TEXT("c-p2p-refusals"), 9, 1, &byte, 1), -10);
  /* "nobody" is not in the router's address book, which here holds only its own name. */
  ROW(vorl_router_send_p2p_to_hostname(router, TEXT("nobody"), 9, 1, &byte, 1), -10);
  ROW(vorl_router_send_p2p_to_hostname(router, TEXT("c-p2p-refusals"), 0, 1, &byte, 1), -10);
  /* A NULL payload is refused when paired with a nonzero length, while NULL with length 0 is
     accepted in the message test. */
  ROW(vorl_router_send_p2p_to_hostname(router, TEXT("c-p2p-refusals"), 9, 1, NULL, 1), -10);
  ROW(vorl_router_send_p2p_to_hostname(router, NULL, 3, 9, 1, &byte, 1), -10);
  /* A NULL hostname is refused even with length 0. */
  ROW(vorl_router_send_p2p_to_hostname(router, NULL, 0, 9, 1, &byte, 1), -10);
  ROW(vorl_router_send_p2p_to_hostname(router, not_utf8, 2, 9, 1, &byte, 1), -10);
  ROW(vorl_router_open_p2p_stream_to_address(NULL, 1, 7, 9, &id), -10);
  ROW(vorl_router_open_p2p_stream_to_address(router, 77, 7, 9, &id), -10);
  /* A NULL out-pointer for the stream id is refused. */
  ROW(vorl_router_open_p2p_stream_to_hostname(router, TEXT("c-p2p-refusals"), 7, 9, NULL), -10);
  ROW(vorl_router_open_p2p_stream_to_hostname(router, TEXT("c-p2p-refusals"), 7, 0, &id), -10);
  ROW(vorl_router_open_p2p_stream_to_hostname(router, TEXT("c-p2p-refusals"), 0, 9, &id), -10);
  ROW(vorl_router_open_p2p_stream_to_hostname(router, TEXT("nobody"), 7, 9, &id), -10);
  ROW(vorl_router_open_p2p_stream_to_hostname(router, not_utf8, 2, 7, 9, &id), -10);
  ROW(vorl_router_open_p2p_stream_to_hostname(NULL, TEXT("c-p2p-refusals"), 7, 9, &id), -10);
  ROW(vorl_router_send_p2p_stream(NULL, 1, &byte, 1), -10);
  /* Stream 99 was never opened, so it is refused with or without a payload. */
  ROW(vorl_router_send_p2p_stream(router, 99, &byte, 1), -10);
  ROW(vorl_router_send_p2p_stream(router, 99, NULL, 1), -10);
  ROW(vorl_router_close_p2p_stream(router, 99), -10);
  ROW(vorl_router_reset_p2p_stream(NULL, 99), -10);
#undef ROW
  for (i = 0; i < n; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].name);
  CHECK_EQ(id, 77);
  vorl_router_free(router);
}

/* Two linked routers know only themselves until the address of the other reaches them. */
static void test_peer_unknown_until_announced(void) {
  RouterHandle* a = named_router("c-p2p-line-a");
  RouterHandle* b = named_router("c-p2p-line-b");
  uint32_t id = 5;
  /* a has learned only its own hostname, so b's hostname is unknown to it. */
  CHECK_EQ(vorl_router_send_p2p_to_hostname(a, TEXT("c-p2p-line-b"), 9, 1, NULL, 0), -10);
  CHECK_EQ(vorl_router_open_p2p_stream_to_hostname(b, TEXT("c-p2p-line-a"), 9, 1, &id), -10);
  /* b can still reach its own hostname. */
  CHECK_EQ(vorl_router_send_p2p_to_hostname(b, TEXT("c-p2p-line-b"), 9, 1, NULL, 0), 0);
  CHECK_EQ(id, 5);
  vorl_router_free(a);
  vorl_router_free(b);
}

void router_p2p_suite(void) {
  /* Saves the current identifier into the 128-byte buffer, expecting 0 on success, before the
     tests rename the device. */
  const int32_t saved = vorl_runtime_device_identifier(saved_identifier, sizeof saved_identifier);
  CHECK_EQ(saved, 0);
  harness_run("p2p message to every callback of a port", test_message_to_every_callback_of_a_port);
  harness_run("p2p stream to itself", test_stream_to_itself);
  harness_run("p2p callback may send through its router", test_callback_may_send_through_its_router);
  harness_run("p2p refusals", test_refusals);
  harness_run("p2p peer unknown until announced", test_peer_unknown_until_announced);
  /* Restores the saved identifier so that later suites see the device name they started with. */
  CHECK_EQ(vorl_set_runtime_device_identifier(saved_identifier, strlen(saved_identifier)), 0);
}
