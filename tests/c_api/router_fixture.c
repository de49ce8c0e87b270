/* Records what a router hands to its test sides and handlers into a Capture, and supplies a clock
   the test moves by hand and a way to collect stderr text. fixture_keep_bytes unpacks each frame
   only to learn its type, timestamp and first payload byte. Both keep callbacks then funnel into
   keep, which filters by type, stops at FIXTURE_SLOTS and may append to an events string.
   stderr_capture_begin and stderr_capture_end share file-scope state, so they must be called as a
   pair in that order, and each end overwrites the text the previous one returned. */
#define _POSIX_C_SOURCE 200809L
#include "router_fixture.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

uint64_t fixture_clock(void* user) { return *(const uint64_t*)user; }

static int wanted(const Capture* capture, uint32_t ty) {
  size_t i;
  /* An empty type list means no filter, so every item is kept. */
  if (capture->type_count == 0) return 1;
  for (i = 0; i < capture->type_count; ++i) {
    if (capture->types[i] == ty) return 1;
  }
  return 0;
}

static void keep(Capture* capture, uint32_t ty, uint64_t timestamp_ms, const uint8_t* bytes, size_t len,
                 uint8_t first_value) {
  size_t slot;
  /* Once 32 items are kept, later ones are dropped, though the callers still count them in calls. */
  if (!wanted(capture, ty) || capture->kept == FIXTURE_SLOTS) return;
  slot = capture->kept++;
  capture->ty[slot] = ty;
  capture->timestamp_ms[slot] = timestamp_ms;
  /* The full length is recorded even when the copy is cut, so a 600-byte item stores len 600 but
     only its first 512 bytes. */
  capture->len[slot] = len;
  if (len > 0) memcpy(capture->bytes[slot], bytes, len < FIXTURE_BYTES ? len : FIXTURE_BYTES);
  if (capture->events != NULL) {
    /* events must hold a NUL-terminated string with room for two more characters per kept item. */
    const size_t at = strlen(capture->events);
    capture->events[at] = capture->tag;
    capture->events[at + 1] = (char)('0' + first_value);
    capture->events[at + 2] = '\0';
  }
}

int fixture_keep_bytes(const uint8_t* bytes, size_t len, void* user) {
  Capture* capture = (Capture*)user;
  OwnedPacket* packet = vorl_pkt_unpack_owned(bytes, len);
  /* Frames that do not unpack keep this type. */
  uint32_t ty = 0xFFFFFFFFu;
  uint64_t timestamp = 0;
  uint8_t first_value = 0;
  ++capture->calls;
  if (packet != NULL) {
    PacketView view;
    vorl_owned_pkt_view(packet, &view);
    ty = view.ty;
    timestamp = view.timestamp_ms;
    if (view.payload_len > 0) first_value = view.payload[0];
    vorl_owned_pkt_free(packet);
  }
  /* The raw envelope bytes are kept, not just the payload. */
  keep(capture, ty, timestamp, bytes, len, first_value);
  return capture->fail;
}

int fixture_keep_packet(const PacketView* packet, void* user) {
  Capture* capture = (Capture*)user;
  ++capture->calls;
  keep(capture, packet->ty, packet->timestamp_ms, packet->payload, packet->payload_len,
       packet->payload_len > 0 ? packet->payload[0] : 0);
  return capture->fail;
}

void capture_only(Capture* capture, uint32_t ty) {
  memset(capture, 0, sizeof *capture);
  capture->types[0] = ty;
  capture->type_count = 1;
}

static int saved_stderr = -1;
static FILE* stderr_file = NULL;
static char stderr_text[4096];

void stderr_capture_begin(void) {
  /* Flushing first sends earlier buffered output to the real stderr, not the file. */
  fflush(stderr);
  stderr_file = tmpfile();
  saved_stderr = dup(2);
  dup2(fileno(stderr_file), 2);
}

const char* stderr_capture_end(void) {
  size_t got;
  /* Flushing before restoring makes pending writes land in the file. */
  fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  rewind(stderr_file);
  /* At most 4095 bytes are read, leaving room for the terminator, so longer output is cut. */
  got = fread(stderr_text, 1, sizeof stderr_text - 1, stderr_file);
  stderr_text[got] = '\0';
  fclose(stderr_file);
  return stderr_text;
}
