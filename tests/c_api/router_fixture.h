/* What the router suites share: a clock the test moves, sides that keep the
 * frames or packets handed to them, handlers that keep what they are given. */
#ifndef VORLNET_TEST_C_ROUTER_FIXTURE_H
#define VORLNET_TEST_C_ROUTER_FIXTURE_H

#include <stddef.h>
#include <stdint.h>

#include "vorlnet/vorlnet.h"

#define FIXTURE_SLOTS 32
#define FIXTURE_BYTES 512

/* What one side or handler was handed, call after call. Only items whose data type is in `types` (the first
 * `type_count`) are kept, so that the library's own traffic does not disturb a test; type_count 0 keeps all. */
typedef struct Capture {
  uint32_t types[4];
  size_t type_count;
  int calls; /* every call, kept or not */
  int fail;  /* returned by every call when not 0 */
  size_t kept;
  uint32_t ty[FIXTURE_SLOTS];
  uint64_t timestamp_ms[FIXTURE_SLOTS];
  size_t len[FIXTURE_SLOTS];
  uint8_t bytes[FIXTURE_SLOTS][FIXTURE_BYTES];
  char* events; /* when set, each kept item appends its tag and its first payload byte as a digit */
  char tag;
} Capture;

uint64_t fixture_clock(void* user); /* reads the uint64_t that user points to */
/* PackedTxFn / PackedHandlerFn: keeps the bytes (their type read from the envelope; frames that are not
 * whole envelopes count as type 0xFFFFFFFF). */
int fixture_keep_bytes(const uint8_t* bytes, size_t len, void* user);
/* PacketTxFn / PacketHandlerFn: keeps the payload, type and timestamp. */
int fixture_keep_packet(const PacketView* packet, void* user);

void capture_only(Capture* capture, uint32_t ty);

/* Captures stderr into a buffer between the two calls. */
void stderr_capture_begin(void);
const char* stderr_capture_end(void);

#endif
