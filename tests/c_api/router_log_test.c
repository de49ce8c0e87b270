/* Typed logging through the C face: bytes and typed elements fitted to a
 * static type's size, floats passed unchanged, timestamps and queueing.
 * Ids used here: endpoint 140, data types 1250 to 1299. */
#include <string.h>

#include "harness.h"
#include "router_fixture.h"
#include "vorlnet/vorlnet.h"

/* Yields a string literal and its length without the terminator, filling a pointer and length
   argument pair. */
#define TEXT(s) (s), (sizeof(s) - 1)

enum { kLogEndpoint = 140 };
enum {
  kBytes8 = 1250,  /* static, 8 x UInt8 */
  kFloats4 = 1251, /* static, 4 x Float32 */
  kBytes16 = 1252, /* static, 16 x UInt8 */
  kBytes12 = 1253, /* static, 12 x UInt8 */
  kFloats2 = 1254, /* static, 2 x Float32 */
  kDynamicU16 = 1255,
  kDynamicF32 = 1256,
  kNotRegistered = 1299
};

/* Runs once before every case, so each case's router can log these types; an unregistered id such
   as kNotRegistered is expected to fail with -3. */
static void register_log_types(void) {
  static const uint32_t endpoint = kLogEndpoint;
  CHECK_EQ(vorl_endpoint_register(kLogEndpoint, TEXT("C_LOG_EP"), 0), 0);
  CHECK_EQ(vorl_dtype_register(kBytes8, TEXT("C_LOG_B8"), 1, 8, 2, 0, 0, 0, &endpoint, 1), 0);
  CHECK_EQ(vorl_dtype_register(kFloats4, TEXT("C_LOG_F4"), 1, 4, 1, 0, 0, 0, &endpoint, 1), 0);
  CHECK_EQ(vorl_dtype_register(kBytes16, TEXT("C_LOG_B16"), 1, 16, 2, 0, 0, 0, &endpoint, 1), 0);
  CHECK_EQ(vorl_dtype_register(kBytes12, TEXT("C_LOG_B12"), 1, 12, 2, 0, 0, 0, &endpoint, 1), 0);
  CHECK_EQ(vorl_dtype_register(kFloats2, TEXT("C_LOG_F2"), 1, 2, 1, 0, 0, 0, &endpoint, 1), 0);
  CHECK_EQ(vorl_dtype_register(kDynamicU16, TEXT("C_LOG_DU16"), 0, 0, 3, 0, 0, 0, &endpoint, 1), 0);
  CHECK_EQ(vorl_dtype_register(kDynamicF32, TEXT("C_LOG_DF32"), 0, 0, 1, 0, 0, 0, &endpoint, 1), 0);
}

/* A router whose one packet side keeps what is logged (the library's own
 * types are left out). */
typedef struct Logger {
  uint64_t now;
  Capture out;
  RouterHandle* router;
} Logger;

static void logger_open(Logger* logger) {
  /* Keeping only these types leaves the library's own traffic out; each case then narrows the
     filter further with watch. */
  static const uint32_t kTypes[] = {kBytes8, kFloats4, kBytes16, kBytes12};
  memset(logger, 0, sizeof *logger);
  memcpy(logger->out.types, kTypes, sizeof kTypes);
  logger->out.type_count = 4;
  /* The router reads this value through fixture_clock, so logs without an explicit time carry 777. */
  logger->now = 777;
  /* The router holds a pointer into logger, so the Logger must stay in place until
     vorl_router_free. */
  logger->router = vorl_router_new(0, fixture_clock, &logger->now, NULL, 0);
  CHECK_EQ(vorl_router_add_side_packet(logger->router, TEXT("out"), fixture_keep_packet, &logger->out, 0), 0);
}

/* Logs are checked one at a time: the last kept payload. */
static const uint8_t* last_payload(const Logger* logger, size_t* len) {
  /* Returns NULL when nothing is kept, and len is then left untouched; callers guard CHECK_MEM
     with if (got) and start len at 0, so the length check fails instead. */
  if (logger->out.kept == 0) return NULL;
  *len = logger->out.len[logger->out.kept - 1];
  return logger->out.bytes[logger->out.kept - 1];
}

/* Resetting kept restarts indexing at slot 0, but calls and the old slot bytes are left as they
   were. */
static void watch(Logger* logger, uint32_t ty) {
  logger->out.types[0] = ty;
  logger->out.type_count = 1;
  logger->out.kept = 0;
}

static void bytes_are_padded_or_cut(void) {
  static const uint8_t input[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  static const uint8_t padded[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  static const uint8_t zeros[8] = {0};
  const uint8_t* got;
  size_t len = 0;
  Logger logger;
  logger_open(&logger);
  watch(&logger, kBytes8);

  /* Three bytes into the 8-byte static type come out padded with five zeros. */
  CHECK_EQ(vorl_router_log_bytes_ex(logger.router, kBytes8, input, 3, NULL, 0), 0);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 8);
  if (got) CHECK_MEM(got, padded, 8);
  /* Twelve bytes are cut to the type's first 8. */
  CHECK_EQ(vorl_router_log_string_ex(logger.router, kBytes8, input, 12, NULL, 0), 0);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 8);
  if (got) CHECK_MEM(got, input, 8);
  /* A NULL pointer with length 0 is accepted and sends 8 zero bytes. */
  CHECK_EQ(vorl_router_log_bytes(logger.router, kBytes8, NULL, 0), 0);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 8);
  if (got) CHECK_MEM(got, zeros, 8);
  CHECK_EQ(logger.out.kept, 3);

  /* A NULL pointer with a non-zero length is refused with -10. */
  CHECK_EQ(vorl_router_log_bytes(logger.router, kBytes8, NULL, 2), -10);
  CHECK_EQ(vorl_router_log_bytes(logger.router, kNotRegistered, input, 2), -3);
  vorl_router_free(logger.router);
}

static void floats_pass_unchanged(void) {
  static const float values[4] = {1.5f, -2.0f, 3.25f, 0.0f};
  const uint8_t* got;
  size_t len = 0;
  Logger logger;
  logger_open(&logger);
  watch(&logger, kFloats4);
  /* Floats are not padded as bytes are: three floats for a four-float type are refused with -4 and
     nothing reaches the side. */
  CHECK_EQ(vorl_router_log_f32(logger.router, kFloats4, values, 3), -4);
  CHECK_EQ(logger.out.kept, 0);
  CHECK_EQ(vorl_router_log_f32(logger.router, kFloats4, values, 4), 0);
  got = last_payload(&logger, &len);
  /* Four floats of 4 bytes each make 16 bytes. */
  CHECK_EQ(len, 16);
  if (got) CHECK_MEM(got, values, 16);
  CHECK_EQ(vorl_router_log_f32(logger.router, kFloats4, NULL, 1), -10);
  CHECK_EQ(vorl_router_log_f32_ex(logger.router, kNotRegistered, values, 4, NULL, 0), -3);
  vorl_router_free(logger.router);
}

static void typed_elements(void) {
  static const double two[2] = {0.5, -8.0};
  static const int32_t ints[2] = {-1, 7};
  static const uint16_t shorts[8] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090a, 0x0b0c, 0x0d0e, 0x0f10};
  static const uint8_t zeros[8] = {0};
  const uint8_t* got;
  size_t len = 0;
  uint8_t expected[8];
  Logger logger;
  logger_open(&logger);

  watch(&logger, kBytes16);
  /* Two 8-byte elements give 16 bytes, exactly the static size of kBytes16. */
  CHECK_EQ(vorl_router_log_typed_ex(logger.router, kBytes16, two, 2, 8, 2, NULL, 0), 0);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 16);
  if (got) CHECK_MEM(got, two, 16);

  /* Integers go out as their bytes, whatever the type's own kind. */
  watch(&logger, kFloats2);
  CHECK_EQ(vorl_router_log_typed(logger.router, kFloats2, ints, 2, 4, 1), 0);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 8);
  if (got) CHECK_MEM(got, ints, 8);

  /* Padding and cutting by whole elements. */
  watch(&logger, kBytes8);
  /* One 2-byte element is padded with six zeros to 8 bytes. */
  CHECK_EQ(vorl_router_log_typed(logger.router, kBytes8, shorts, 1, 2, 0), 0);
  memset(expected, 0, sizeof expected);
  memcpy(expected, shorts, 2);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 8);
  if (got) CHECK_MEM(got, expected, 8);
  /* Eight shorts are 16 bytes, so only the first four elements, 8 bytes, are sent. */
  CHECK_EQ(vorl_router_log_typed(logger.router, kBytes8, shorts, 8, 2, 0), 0);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 8);
  if (got) CHECK_MEM(got, shorts, 8);
  /* A NULL pointer with zero elements is accepted and sends zeros. */
  CHECK_EQ(vorl_router_log_typed(logger.router, kBytes8, NULL, 0, 4, 0), 0);
  got = last_payload(&logger, &len);
  CHECK_EQ(len, 8);
  if (got) CHECK_MEM(got, zeros, 8);

  {
    /* Every call in the table runs while the array is initialised, before any check; calls that
       succeed on the dynamic types are not kept, because the filter still holds only kBytes8.
       Three 1-byte elements, 3 bytes, are refused for kDynamicU16 with -4, while three shorts, 6
       bytes, are accepted. */
    const struct {
      const char* row;
      int32_t got;
      int32_t want;
    } rows[] = {
        {"element size 3", vorl_router_log_typed(logger.router, kBytes16, two, 2, 3, 0), -10},
        {"element size 0", vorl_router_log_typed(logger.router, kBytes16, two, 2, 0, 0), -10},
        {"12 bytes in 8-byte elements", vorl_router_log_typed(logger.router, kBytes12, two, 1, 8, 2), -10},
        {"2-byte floats", vorl_router_log_typed(logger.router, kBytes16, two, 2, 2, 2), -10},
        {"kind 3", vorl_router_log_typed(logger.router, kBytes16, two, 2, 8, 3), -10},
        {"dynamic, 16-byte floats", vorl_router_log_typed(logger.router, kDynamicU16, two, 1, 16, 2), -10},
        {"dynamic, element size 0", vorl_router_log_typed(logger.router, kDynamicU16, shorts, 1, 0, 0), -10},
        {"dynamic, no element", vorl_router_log_typed(logger.router, kDynamicU16, shorts, 0, 2, 0), -14},
        {"dynamic, odd payload", vorl_router_log_typed(logger.router, kDynamicU16, shorts, 3, 1, 0), -4},
        {"unregistered, bad kind", vorl_router_log_typed(logger.router, kNotRegistered, two, 1, 8, 9), -3},
        {"null data", vorl_router_log_typed(logger.router, kBytes16, NULL, 1, 8, 2), -10},
        {"dynamic shorts", vorl_router_log_typed(logger.router, kDynamicU16, shorts, 3, 2, 0), 0},
        {"doubles as a dynamic float type's bytes", vorl_router_log_typed(logger.router, kDynamicF32, two, 1, 8, 2), 0},
    };
    size_t i;
    /* The row name goes along with each comparison so that a failing row can be told apart. */
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].row);
  }
  vorl_router_free(logger.router);
}

static void timestamps_and_queueing(void) {
  static const uint8_t value[8] = {9};
  const uint64_t at = 1234;
  Logger logger;
  logger_open(&logger);
  watch(&logger, kBytes8);
  /* An explicit timestamp overrides the clock. */
  CHECK_EQ(vorl_router_log_bytes_ex(logger.router, kBytes8, value, 8, &at, 0), 0);
  CHECK_EQ(logger.out.kept, 1);
  CHECK_EQ(logger.out.timestamp_ms[0], 1234);
  CHECK_EQ(vorl_router_log_bytes(logger.router, kBytes8, value, 8), 0);
  CHECK_EQ(logger.out.kept, 2);
  CHECK_EQ(logger.out.timestamp_ms[1], 777); /* the router's clock: no network time yet */

  /* The trailing 1 on this call and the next two queues the log instead of sending it. */
  CHECK_EQ(vorl_router_log_queue_typed(logger.router, kBytes8, value, 8, 1, 0), 0);
  CHECK_EQ(vorl_router_log_f32_ex(logger.router, kDynamicF32, NULL, 0, &at, 1), 0);
  CHECK_EQ(vorl_router_log_typed_ex(logger.router, kBytes8, value, 8, 1, 0, &at, 1), 0);
  /* Nothing queued has reached the side yet. */
  CHECK_EQ(logger.out.kept, 2);
  /* Draining the queue sends both kBytes8 items in order; the kDynamicF32 item is sent but
     filtered out. The one queued without a time carries 777 and the one given &at carries 1234. */
  CHECK_EQ(vorl_router_process_tx_queue(logger.router), 0);
  CHECK_EQ(logger.out.kept, 4);
  CHECK_EQ(logger.out.timestamp_ms[2], 777);
  CHECK_EQ(logger.out.timestamp_ms[3], 1234);
  vorl_router_free(logger.router);
}

void router_log_suite(void) {
  /* Registration must come before the cases, which all log these ids. */
  register_log_types();
  harness_run("router log: bytes are padded or cut", bytes_are_padded_or_cut);
  harness_run("router log: floats pass unchanged", floats_pass_unchanged);
  harness_run("router log: typed elements", typed_elements);
  harness_run("router log: timestamps and queueing", timestamps_and_queueing);
}
