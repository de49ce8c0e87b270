/* Packet views: conversion, raw and typed payload access, texts, packing and
 * owned records. Ids used here: endpoints 120 and 121 (all of 0 to 255 at the
 * end), data types 1100 to 1199. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "vorlnet/vorlnet.h"

/* Expands a literal into its pointer and its length without the terminator: TEXT("ab") gives "ab",
   2. This only works on arrays, since sizeof of a pointer gives the pointer size. */
#define TEXT(s) (s), (sizeof(s) - 1)

enum {
  kU32Type = 1100,
  kStringType = 1102,
  kStaticF64Type = 1104,
  kBinaryType = 1106,
  kStaticStringType = 1107,
  /* kKindTypeBase + kind gives one type per element kind; kind 4, read by vorl_pkt_get_u32 in
     get_kind, becomes type 1114. */
  kKindTypeBase = 1110 /* + element kind, one dynamic type per kind */
};

static const uint32_t kEndpointA = 120;
static const uint32_t kBothEndpoints[] = {120, 121};
static const char kSender[] = "c-node";

/* Builds a view whose data_size and payload_len both equal len, addressed to both endpoints, with
   a fixed timestamp. The sender length leaves out the terminator, so it is 6. */
static PacketView make_view(uint32_t ty, const void* payload, size_t len) {
  PacketView view;
  view.ty = ty;
  view.data_size = len;
  view.sender = kSender;
  view.sender_len = sizeof kSender - 1;
  view.endpoints = kBothEndpoints;
  view.num_endpoints = 2;
  view.timestamp_ms = 1700000000123ull;
  view.payload = (const uint8_t*)payload;
  view.payload_len = len;
  return view;
}

/* Must run before the tests, since views only convert for registered types and endpoints.
   kStaticF64Type passes 1, 2 where the dynamic types pass 0, 0, and the bad-arg test treats it as
   needing 16 bytes. */
static void register_packet_types(void) {
  /* Kinds 6 and 11 are left out; get_kind has no case for them either. */
  static const uint8_t kKinds[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12};
  size_t i;
  CHECK_EQ(vorl_endpoint_register(120, TEXT("C_PKT_EP_A"), 0), 0);
  CHECK_EQ(vorl_endpoint_register(121, TEXT("C_PKT_EP_B"), 0), 0);
  CHECK_EQ(vorl_dtype_register(kU32Type, TEXT("C_PKT_U32"), 0, 0, 4, 0, 0, 0, kBothEndpoints, 2), 0);
  CHECK_EQ(vorl_dtype_register(kStringType, TEXT("C_PKT_STR"), 0, 0, 13, 0, 0, 0, kBothEndpoints, 2), 0);
  CHECK_EQ(vorl_dtype_register(kStaticF64Type, TEXT("C_PKT_F64X2"), 1, 2, 0, 0, 0, 0, kBothEndpoints, 2), 0);
  CHECK_EQ(vorl_dtype_register(kBinaryType, TEXT("C_PKT_BIN"), 0, 0, 14, 0, 1, 0, &kEndpointA, 1), 0);
  CHECK_EQ(vorl_dtype_register(kStaticStringType, TEXT("C_PKT_STR1"), 1, 1, 13, 0, 0, 0, kBothEndpoints, 2), 0);
  for (i = 0; i < sizeof kKinds; ++i) {
    char name[32];
    /* The longest name, "C_PKT_KIND_12", fits the 32-byte buffer; sprintf's result is passed as
       the name length. */
    const int len = sprintf(name, "C_PKT_KIND_%u", (unsigned)kKinds[i]);
    CHECK_EQ(vorl_dtype_register(kKindTypeBase + kKinds[i], name, (size_t)len, 0, 0, kKinds[i], 0, 0, 0,
                                 kBothEndpoints, 2),
             0);
  }
}

/* Each v[i] differs from good in one field only, so each row isolates one conversion rule. */
static void views_that_do_not_convert_give_bad_arg(void) {
  static const uint8_t payload[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  static const char not_utf8[] = "\xff\xfe";
  static const uint32_t unknown_endpoint[] = {120, 139};
  /* Type 1112 is the dynamic kind-2 type read by vorl_pkt_get_u8, so the good view converts to 9
     one-byte elements. */
  const PacketView good = make_view(kKindTypeBase + 2, payload, 9);
  PacketView v[10];
  size_t i;
  for (i = 0; i < 10; ++i) v[i] = good;
  v[0].data_size = 10;
  v[1].ty = 1199;
  v[2].endpoints = unknown_endpoint;
  v[3].endpoints = NULL;
  /* SIZE_MAX / 2 endpoints times 4 bytes each no longer fits a size_t. */
  v[4].num_endpoints = SIZE_MAX / 2; /* count x 4 bytes overflows */
  v[5].sender = not_utf8;
  v[5].sender_len = 2;
  v[6].payload = NULL;
  v[7].num_endpoints = 0;
  v[8].ty = kStaticF64Type; /* 9 bytes for a 16-byte static type */
  v[9].sender = NULL;       /* converts: a null sender is empty whatever its length */
  v[9].sender_len = 5;
  {
    uint8_t out[16];
    const struct {
      const char* name;
      int32_t got;
      int32_t want;
    } rows[] = {
        {"null view", vorl_pkt_get_u8(NULL, out, 16), -10},
        {"data size 10, payload 9", vorl_pkt_get_u8(&v[0], out, 16), -10},
        {"unregistered type", vorl_pkt_get_u8(&v[1], out, 16), -10},
        {"unregistered endpoint", vorl_pkt_get_u8(&v[2], out, 16), -10},
        {"endpoints null with count", vorl_pkt_get_u8(&v[3], out, 16), -10},
        {"endpoint count overflows", vorl_pkt_get_u8(&v[4], out, 16), -10},
        {"sender not UTF-8", vorl_pkt_get_u8(&v[5], out, 16), -10},
        {"payload null with length", vorl_pkt_get_u8(&v[6], out, 16), -10},
        {"no endpoints", vorl_pkt_get_u8(&v[7], out, 16), -10},
        {"payload misfits a static type", vorl_pkt_pack_len(&v[8]), -10},
        {"null sender with a length", vorl_pkt_get_u8(&v[9], out, 16), 9},
        {"header text of a null view", vorl_pkt_header_string_len(NULL), -10},
        {"text of a view that does not convert", vorl_pkt_to_string(&v[1], NULL, 0), -10},
        {"pack of a view that does not convert", vorl_pkt_pack(&v[2], NULL, 0), -10},
    };
    /* Every got value was computed while rows was initialized, so all the calls ran before the
       first check. */
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].name);
  }
}

static void raw_payload_access_follows_the_byte_and_count_rules(void) {
  static const uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
  PacketView view = make_view(kU32Type, payload, 6); /* raw access does not convert: 6 bytes is fine */
  uint8_t dst[8];
  size_t n = 99;

  /* The pointer returned is the view's own payload, not a copy, and n receives the byte count. */
  CHECK(vorl_pkt_bytes_ptr(&view, &n) == payload);
  CHECK_EQ(n, 6);
  n = 99;
  CHECK(vorl_pkt_bytes_ptr(NULL, &n) == NULL);
  /* On a null view n keeps its old value. */
  CHECK_EQ(n, 99);
  CHECK(vorl_pkt_bytes_ptr(&view, NULL) == payload);

  memset(dst, 0xee, sizeof dst);
  /* The result is always the byte count. Bytes are copied only with a non-null destination whose
     capacity holds the whole payload. */
  CHECK_EQ(vorl_pkt_copy_bytes(&view, NULL, 0), 6);
  CHECK_EQ(vorl_pkt_copy_bytes(&view, NULL, 8), 6);
  CHECK_EQ(vorl_pkt_copy_bytes(&view, dst, 5), 6);
  CHECK_EQ(dst[0], 0xee); /* too small: nothing is cut, nothing copied */
  CHECK_EQ(vorl_pkt_copy_bytes(&view, dst, 6), 6);
  CHECK_MEM(dst, payload, 6);
  CHECK_EQ(dst[6], 0xee); /* no terminator added */
  CHECK_EQ(vorl_pkt_copy_bytes(NULL, dst, 8), -10);
  view.payload = NULL;
  /* A null payload with a nonzero length is bad arg; the same null payload with length 0 gives 0. */
  CHECK_EQ(vorl_pkt_copy_bytes(&view, dst, 8), -10);
  view.payload_len = 0;
  CHECK_EQ(vorl_pkt_copy_bytes(&view, dst, 8), 0);
  view = make_view(kU32Type, payload, 6);

  {
    /* Element size 3, element size 0, or a size that does not divide the 6 bytes gives -10.
       Otherwise the result is 6 / elem_size, e.g. 3 for size 2. */
    const struct {
      const char* name;
      size_t elem_size;
      size_t dst_count;
      int32_t want;
    } rows[] = {
        {"elem size 3", 3, 8, -10},  {"elem size 0", 0, 8, -10},     {"elem size 4 on 6 bytes", 4, 8, -10},
        {"elem size 2", 2, 3, 3},    {"room for 2 of 3", 2, 2, 3},   {"elem size 1", 1, 8, 6},
        {"elem size 16", 16, 1, -10}, {"no room", 2, 0, 3},
    };
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      memset(dst, 0xee, sizeof dst);
      CHECK_EQ_ROW(vorl_pkt_copy_data(&view, rows[i].elem_size, dst, rows[i].dst_count), rows[i].want, rows[i].name);
      /* The copy is checked only when a count came back and dst had room for it; "room for 2 of 3"
         returns 3 but must leave dst untouched. */
      if (rows[i].want > 0 && rows[i].dst_count >= (size_t)rows[i].want) {
        CHECK_MEM(dst, payload, 6);
      } else {
        CHECK_EQ_ROW(dst[0], 0xee, rows[i].name);
      }
    }
  }
  view.payload_len = 0;
  view.payload = NULL;
  /* An empty payload gives 0 even for an element size that 6 bytes would not fit. */
  CHECK_EQ(vorl_pkt_copy_data(&view, 4, dst, 8), 0);
  view = make_view(kU32Type, payload, 6);

  n = 99;
  /* Element size 3 returns NULL and leaves n alone. Sizes 0 and 4 return NULL but set n to 0. Size
     2 returns the payload with n = 3. */
  CHECK(vorl_pkt_data_ptr(&view, 3, &n) == NULL);
  CHECK_EQ(n, 99);
  CHECK(vorl_pkt_data_ptr(&view, 0, &n) == NULL);
  CHECK_EQ(n, 0);
  n = 99;
  CHECK(vorl_pkt_data_ptr(&view, 4, &n) == NULL);
  CHECK_EQ(n, 0);
  CHECK(vorl_pkt_data_ptr(&view, 2, &n) == payload);
  CHECK_EQ(n, 3);
  CHECK(vorl_pkt_data_ptr(NULL, 2, &n) == NULL);
}

/* vorl_pkt_get_typed ignores the view's type; element size and kind come from the caller, and the
   kind is refused only when a copy would happen. */
static void raw_typed_copy_checks_kind_only_when_copying(void) {
  static const uint8_t payload[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const PacketView view = make_view(9999, payload, 32); /* the type is ignored */
  PacketView empty = view;
  uint8_t dst[33];
  const struct {
    const char* name;
    size_t elem_size;
    uint32_t elem_kind;
    int with_dst;
    int32_t want;
  } rows[] = {
      {"float of 2 bytes with room", 2, 2, 1, -10},
      {"float of 2 bytes, size query", 2, 2, 0, 16},
      {"float of 4 bytes", 4, 2, 1, 8},
      {"float of 8 bytes", 8, 2, 1, 4},
      {"unsigned 16-byte elements", 16, 0, 1, 2},
      {"signed 16-byte elements", 16, 1, 1, 2},
      {"kind 3", 1, 3, 1, -10},
      {"kind 3, size query", 1, 3, 0, 32},
      {"elem size 3", 3, 0, 1, -10},
      {"elem size 0", 0, 0, 1, -10},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    memset(dst, 0xee, sizeof dst);
    CHECK_EQ_ROW(vorl_pkt_get_typed(&view, rows[i].with_dst ? dst : NULL, 32, rows[i].elem_size, rows[i].elem_kind),
                 rows[i].want, rows[i].name);
    if (rows[i].with_dst && rows[i].want > 0) {
      CHECK_MEM(dst, payload, 32);
      /* Exactly 32 bytes are copied; dst[32] must keep the fill. */
      CHECK_EQ_ROW(dst[32], 0xee, rows[i].name);
    } else {
      CHECK_EQ_ROW(dst[0], 0xee, rows[i].name);
    }
  }
  /* Room for 1 of 8 four-byte elements: the count comes back and nothing is copied. */
  CHECK_EQ(vorl_pkt_get_typed(&view, dst, 1, 4, 0), 8); /* too small: count only */
  CHECK_EQ(dst[0], 0xee);
  CHECK_EQ(vorl_pkt_get_typed(NULL, dst, 32, 4, 0), -10);
  empty.payload = NULL;
  empty.payload_len = 0;
  /* An empty payload gives 0 even with element size 0 and kind 7. */
  CHECK_EQ(vorl_pkt_get_typed(&empty, dst, 32, 0, 7), 0);
  empty.payload_len = 4;
  /* A null payload with length 4 is bad arg. */
  CHECK_EQ(vorl_pkt_get_typed(&empty, dst, 32, 4, 0), -10);
}

/* Calls the typed getter of element kind `kind` (whatever its C type). */
static int32_t get_kind(uint8_t kind, const PacketView* view, void* dst, size_t count) {
  /* The default covers kind 12 (read as bool) and any other value. */
  switch (kind) {
    case 0: return vorl_pkt_get_f64(view, (double*)dst, count);
    case 1: return vorl_pkt_get_f32(view, (float*)dst, count);
    case 2: return vorl_pkt_get_u8(view, (uint8_t*)dst, count);
    case 3: return vorl_pkt_get_u16(view, (uint16_t*)dst, count);
    case 4: return vorl_pkt_get_u32(view, (uint32_t*)dst, count);
    case 5: return vorl_pkt_get_u64(view, (uint64_t*)dst, count);
    case 7: return vorl_pkt_get_i8(view, (int8_t*)dst, count);
    case 8: return vorl_pkt_get_i16(view, (int16_t*)dst, count);
    case 9: return vorl_pkt_get_i32(view, (int32_t*)dst, count);
    case 10: return vorl_pkt_get_i64(view, (int64_t*)dst, count);
    default: return vorl_pkt_get_bool(view, (uint8_t*)dst, count);
  }
}

static void typed_getters_decode_their_own_kind_only(void) {
  static const struct {
    uint8_t kind;
    size_t size;
    const char* name;
  } kinds[] = {{0, 8, "f64"}, {1, 4, "f32"}, {2, 1, "u8"},  {3, 2, "u16"}, {4, 4, "u32"}, {5, 8, "u64"},
               {7, 1, "i8"},  {8, 2, "i16"}, {9, 4, "i32"}, {10, 8, "i64"}};
  uint8_t payload[16];
  size_t i;
  /* Payload bytes run 0x10 to 0x1f, so each copy can be checked byte for byte. */
  for (i = 0; i < sizeof payload; ++i) payload[i] = (uint8_t)(0x10 + i);
  for (i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    const PacketView view = make_view(kKindTypeBase + kinds[i].kind, payload, sizeof payload);
    /* Elements per 16 bytes: 8 for u16, 2 for f64. */
    const int32_t count = (int32_t)(sizeof payload / kinds[i].size);
    /* 8-byte aligned room for any element type. */
    uint64_t dst[3];
    size_t j;
    memset(dst, 0xee, sizeof dst);
    CHECK_EQ_ROW(get_kind(kinds[i].kind, &view, NULL, 0), count, kinds[i].name);
    /* One element short of room: the count comes back and dst is left untouched. */
    CHECK_EQ_ROW(get_kind(kinds[i].kind, &view, dst, (size_t)count - 1), count, kinds[i].name);
    CHECK_EQ_ROW(((uint8_t*)dst)[0], 0xee, kinds[i].name);
    CHECK_EQ_ROW(get_kind(kinds[i].kind, &view, dst, (size_t)count), count, kinds[i].name);
    CHECK_EQ_ROW(memcmp(dst, payload, sizeof payload), 0, kinds[i].name);
    /* The copy stops at 16 bytes of the 24-byte dst. */
    CHECK_EQ_ROW(((uint8_t*)dst)[16], 0xee, kinds[i].name);
    /* Every other getter refuses this kind. */
    for (j = 0; j < sizeof kinds / sizeof kinds[0]; ++j) {
      /* A capacity of 16 elements is enough for every kind, so -16 here comes from the kind
         mismatch, not from lack of room. */
      if (j != i) CHECK_EQ_ROW(get_kind(kinds[j].kind, &view, dst, 16), -16, kinds[i].name);
    }
    CHECK_EQ_ROW(get_kind(12, &view, dst, 16), -16, kinds[i].name);
  }
  {
    static const uint8_t flags[3] = {0, 2, 1};
    const PacketView view = make_view(kKindTypeBase + 12, flags, 3);
    uint8_t out[3] = {9, 9, 9};
    /* Any nonzero byte decodes as 1: the stored 2 reads back as 1. */
    CHECK_EQ(vorl_pkt_get_bool(&view, out, 3), 3);
    CHECK_EQ(out[0], 0);
    CHECK_EQ(out[1], 1);
    CHECK_EQ(out[2], 1);
    CHECK_EQ(vorl_pkt_get_u8(&view, out, 3), -16);
  }
  {
    /* A dynamic UInt32 packet of 12 bytes: three elements. */
    uint32_t out[3] = {0, 0, 0};
    const PacketView view = make_view(kKindTypeBase + 4, payload, 12);
    const PacketView empty = make_view(kKindTypeBase + 4, NULL, 0);
    /* 12 bytes / 4 gives 3 elements; room for 2 returns 3 and copies nothing, so out[0] stays 0. */
    CHECK_EQ(vorl_pkt_get_u32(&view, out, 2), 3);
    CHECK_EQ(out[0], 0);
    CHECK_EQ(vorl_pkt_get_u32(&view, out, 3), 3);
    /* Bytes 10 11 12 13 decode little-endian to 0x13121110. */
    CHECK_EQ(out[0], 0x13121110u);
    /* i32 has the same width but a different kind, so it is refused. */
    CHECK_EQ(vorl_pkt_get_i32(&view, (int32_t*)out, 3), -16);
    CHECK_EQ(vorl_pkt_get_u32(&empty, out, 3), 0);
  }
}

static void strings_and_texts_follow_the_text_rule(void) {
  static const uint8_t abc[5] = {'a', 'b', 'c', 0, 0};
  const PacketView view = make_view(kStringType, abc, 5);
  const PacketView numbers = make_view(kU32Type, abc, 4);
  char buf[256];
  int32_t header_len;
  int32_t text_len;

  /* The 5-byte payload ends in two zeros, yet the needed size is 4: "abc" plus a terminator. */
  CHECK_EQ(vorl_pkt_get_string(&view, buf, 4), 0);
  CHECK_STR(buf, "abc");
  CHECK_EQ(vorl_pkt_get_string_len(&view), 4);
  /* Capacity 2 keeps "a" plus a terminator and still returns the full size, 4. */
  CHECK_EQ(vorl_pkt_get_string(&view, buf, 2), 4);
  CHECK_STR(buf, "a");
  CHECK_EQ(vorl_pkt_get_string(&view, NULL, 0), 4);
  CHECK_EQ(vorl_pkt_get_string(&view, NULL, 4), -10);
  /* The string getters refuse a numeric type with -16. */
  CHECK_EQ(vorl_pkt_get_string(&numbers, buf, sizeof buf), -16);
  CHECK_EQ(vorl_pkt_get_string_len(&numbers), -16);
  {
    /* A static String payload is not checked for UTF-8 when the view converts. */
    uint8_t* raw = calloc(1024, 1);
    /* 1024 zeroed bytes whose first byte is then set to 0xff; the string getters report -15 when
       they read it. */
    PacketView fixed = make_view(kStaticStringType, raw, 1024);
    CHECK(raw != NULL);
    if (raw != NULL) {
      raw[0] = 0xff;
      CHECK_EQ(vorl_pkt_get_string(&fixed, buf, sizeof buf), -15);
      CHECK_EQ(vorl_pkt_get_string_len(&fixed), -15);
      free(raw);
    }
  }

  /* Text sizes include the terminator, checked against strlen + 1 below. */
  header_len = vorl_pkt_header_string_len(&numbers);
  CHECK(header_len > 1);
  CHECK_EQ(vorl_pkt_header_string(&numbers, buf, sizeof buf), 0);
  CHECK_EQ((int32_t)strlen(buf) + 1, header_len);
  CHECK(strstr(buf, "C_PKT_U32") != NULL);
  CHECK(strstr(buf, kSender) != NULL);
  /* Capacity 6 keeps 5 characters and returns the full header size. */
  CHECK_EQ(vorl_pkt_header_string(&numbers, buf, 6), header_len);
  CHECK_EQ(strlen(buf), 5);

  text_len = vorl_pkt_to_string_len(&numbers);
  CHECK(text_len > header_len);
  CHECK_EQ(vorl_pkt_to_string(&numbers, buf, sizeof buf), 0);
  CHECK_EQ((int32_t)strlen(buf) + 1, text_len);
  /* Capacity 0 with a non-null buffer is a size query too. */
  CHECK_EQ(vorl_pkt_to_string(&numbers, buf, 0), text_len);
}

/* Sender and endpoints are compared by content, not by pointer. Without with_payload, the record
   must carry no payload at all. */
static void check_view_fields(const PacketView* got, const PacketView* want, int with_payload, const char* row) {
  CHECK_EQ_ROW(got->ty, want->ty, row);
  CHECK_EQ_ROW(got->sender_len, want->sender_len, row);
  CHECK_EQ_ROW(memcmp(got->sender, want->sender, want->sender_len), 0, row);
  CHECK_EQ_ROW(got->num_endpoints, want->num_endpoints, row);
  CHECK_EQ_ROW(memcmp(got->endpoints, want->endpoints, want->num_endpoints * sizeof(uint32_t)), 0, row);
  CHECK_EQ_ROW(got->timestamp_ms, want->timestamp_ms, row);
  if (with_payload) {
    CHECK_EQ_ROW(got->data_size, want->data_size, row);
    CHECK_EQ_ROW(got->payload_len, want->payload_len, row);
    if (want->payload_len != 0) CHECK_EQ_ROW(memcmp(got->payload, want->payload, want->payload_len), 0, row);
  } else {
    CHECK_EQ_ROW(got->data_size, 0, row);
    CHECK_EQ_ROW(got->payload_len, 0, row);
    CHECK_EQ_ROW(got->payload == NULL, 1, row);
  }
}

static void views_round_trip_through_pack_and_unpack(void) {
  static const uint8_t words[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  static const uint8_t text[6] = {'h', 'e', 'l', 'l', 'o', 0};
  static const double pair[2] = {1.5, -2.25};
  /* 300 bytes repeating 0, 1, 2; the type is registered for endpoint A only, so that view is cut
     down to endpoint 120. */
  uint8_t big[300];
  PacketView views[5];
  const char* names[5] = {"dynamic u32", "string", "static f64", "compressible binary", "empty u32"};
  size_t i;
  for (i = 0; i < sizeof big; ++i) big[i] = (uint8_t)(i % 3);
  views[0] = make_view(kU32Type, words, sizeof words);
  views[1] = make_view(kStringType, text, sizeof text);
  views[2] = make_view(kStaticF64Type, pair, sizeof pair);
  views[3] = make_view(kBinaryType, big, sizeof big);
  views[3].endpoints = &kEndpointA;
  views[3].num_endpoints = 1;
  views[4] = make_view(kU32Type, NULL, 0);

  for (i = 0; i < 5; ++i) {
    const char* row = names[i];
    /* Every conversion draws a fresh nonce, one to three bytes on the wire:
     * lengths of separate calls agree within two bytes, and the query gives
     * the largest. */
    const int32_t query = vorl_pkt_pack_len(&views[i]);
    uint8_t envelope[400];
    int32_t len;
    OwnedPacket* owned;
    OwnedHeader* header;
    PacketView back;
    /* Leaving two bytes spare lets the check after the pack see the byte past the written end. */
    CHECK_EQ_ROW(query > 0 && query <= (int32_t)sizeof envelope - 2, 1, row);
    if (query <= 0 || query > (int32_t)sizeof envelope - 2) continue;
    CHECK_EQ_ROW(abs(vorl_pkt_pack(&views[i], NULL, 0) - query) <= 2, 1, row);
    memset(envelope, 0xee, sizeof envelope);
    /* query - 3 is below any length a pack can produce (at least query - 2), so nothing may be
       written and only the size comes back. */
    CHECK_EQ_ROW(abs(vorl_pkt_pack(&views[i], envelope, (size_t)query - 3) - query) <= 2, 1, row);
    CHECK_EQ_ROW(envelope[0], 0xee, row);
    len = vorl_pkt_pack(&views[i], envelope, sizeof envelope);
    CHECK_EQ_ROW(len <= query && len >= query - 2, 1, row);
    /* Nothing is written past the returned length. */
    CHECK_EQ_ROW(envelope[len], 0xee, row);
    CHECK_EQ_ROW(vorl_pkt_validate_packed(envelope, (size_t)len), 0, row);

    owned = vorl_pkt_unpack_owned(envelope, (size_t)len);
    CHECK_EQ_ROW(owned != NULL, 1, row);
    if (owned != NULL) {
      CHECK_EQ_ROW(vorl_owned_pkt_view(owned, &back), 0, row);
      check_view_fields(&back, &views[i], 1, row);
      /* The owned view converts like any other. */
      CHECK_EQ_ROW(abs(vorl_pkt_pack_len(&back) - len) <= 2, 1, row);
      vorl_owned_pkt_free(owned);
    }
    header = vorl_pkt_unpack_header_owned(envelope, (size_t)len);
    CHECK_EQ_ROW(header != NULL, 1, row);
    if (header != NULL) {
      CHECK_EQ_ROW(vorl_owned_header_view(header, &back), 0, row);
      check_view_fields(&back, &views[i], 0, row);
      vorl_owned_header_free(header);
    }

    /* Flipping one bit of the last byte must make validation fail with -13, and both unpack calls
       must return NULL. */
    envelope[len - 1] ^= 0x01;
    CHECK_EQ_ROW(vorl_pkt_validate_packed(envelope, (size_t)len), -13, row);
    CHECK_EQ_ROW(vorl_pkt_unpack_owned(envelope, (size_t)len) == NULL, 1, row);
    CHECK_EQ_ROW(vorl_pkt_unpack_header_owned(envelope, (size_t)len) == NULL, 1, row);
  }
}

static void owned_record_functions_refuse_nulls(void) {
  PacketView out;
  static const uint8_t junk[3] = {1, 2, 3};
  /* A null, empty input is an unpack error; a null pointer with length 3 is bad arg. */
  CHECK_EQ(vorl_pkt_validate_packed(NULL, 0), -13);
  CHECK_EQ(vorl_pkt_validate_packed(NULL, 3), -10);
  CHECK_EQ(vorl_pkt_validate_packed(junk, 3), -13);
  CHECK(vorl_pkt_unpack_owned(NULL, 3) == NULL);
  CHECK(vorl_pkt_unpack_owned(NULL, 0) == NULL);
  CHECK(vorl_pkt_unpack_header_owned(NULL, 3) == NULL);
  CHECK(vorl_pkt_unpack_header_owned(junk, 3) == NULL);
  CHECK_EQ(vorl_owned_pkt_view(NULL, &out), -10);
  CHECK_EQ(vorl_owned_header_view(NULL, &out), -10);
  /* Both free functions accept NULL. */
  vorl_owned_pkt_free(NULL);
  vorl_owned_header_free(NULL);
  {
    static const uint32_t word = 7;
    const PacketView view = make_view(kU32Type, &word, 4);
    uint8_t envelope[128];
    const int32_t len = vorl_pkt_pack(&view, envelope, sizeof envelope);
    OwnedPacket* owned = vorl_pkt_unpack_owned(envelope, (size_t)len);
    OwnedHeader* header = vorl_pkt_unpack_header_owned(envelope, (size_t)len);
    CHECK(owned != NULL && header != NULL);
    CHECK_EQ(vorl_owned_pkt_view(owned, NULL), -10);
    CHECK_EQ(vorl_owned_header_view(header, NULL), -10);
    vorl_owned_pkt_free(owned);
    vorl_owned_header_free(header);
  }
}

/* The envelope's nonce: the fourth variable-length integer after the flags
 * and endpoint count bytes. */
static uint64_t envelope_nonce(const uint8_t* envelope) {
  size_t at = 2;
  int field;
  uint64_t value = 0;
  for (field = 0; field < 4; ++field) {
    unsigned shift = 0;
    value = 0;
    for (;;) {
      const uint8_t byte = envelope[at++];
      value |= (uint64_t)(byte & 0x7f) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) break;
    }
  }
  return value;
}

static void each_conversion_draws_a_fresh_odd_nonce(void) {
  static const uint32_t word = 7;
  const PacketView view = make_view(kU32Type, &word, 4);
  uint8_t first[128];
  uint8_t second[128];
  uint64_t a;
  uint64_t b;
  CHECK(vorl_pkt_pack(&view, first, sizeof first) > 0);
  CHECK(vorl_pkt_pack(&view, second, sizeof second) > 0);
  a = envelope_nonce(first);
  b = envelope_nonce(second);
  CHECK(a != b);
  CHECK_EQ(a & 1, 1);
  CHECK_EQ(b & 1, 1);
  /* A nonce of at most 0xffff takes 1 to 3 varint bytes, which is why pack lengths vary by up to
     two bytes. */
  CHECK(a != 0 && a <= 0xffff && b <= 0xffff);
}

/* A buffer sized by the query holds the envelope of every later pack of the
 * view, whatever nonce each conversion draws (1 to 3 bytes on the wire). */
static void the_size_query_sizes_every_pack(void) {
  static const uint32_t word = 7;
  static const uint8_t text[3] = {'a', 'b', 'c'};
  const PacketView views[2] = {make_view(kU32Type, &word, 4), make_view(kStringType, text, sizeof text)};
  size_t v;
  int round;
  for (v = 0; v < 2; ++v) {
    /* 64 rounds per view give the nonce many draws, so different nonce lengths are likely to
       occur. */
    for (round = 0; round < 64; ++round) {
      uint8_t envelope[128];
      const int32_t capacity = vorl_pkt_pack_len(&views[v]);
      int32_t len;
      CHECK(capacity > 0 && capacity <= (int32_t)sizeof envelope);
      /* Leaves the test early rather than pack into a buffer smaller than the capacity passed. */
      if (capacity <= 0 || capacity > (int32_t)sizeof envelope) return;
      len = vorl_pkt_pack(&views[v], envelope, (size_t)capacity);
      CHECK(len <= capacity && len >= capacity - 2);
      if (len > capacity) return;
      CHECK_EQ(vorl_pkt_validate_packed(envelope, (size_t)len), 0);
    }
  }
}

static void counts_beyond_int32_give_packet_too_large(void) {
  /* Never read: the results are decided from the lengths alone. */
  static const uint8_t anchor[1] = {0};
  PacketView view = make_view(kU32Type, anchor, 0);
  size_t count = 0;
  /* 2^32 bytes is more than INT32_MAX, so results counted in bytes come back as -18. */
  view.payload_len = (size_t)1 << 32;
  view.data_size = view.payload_len;
  CHECK_EQ(vorl_pkt_copy_bytes(&view, NULL, 0), -18);
  CHECK_EQ(vorl_pkt_copy_data(&view, 1, NULL, 0), -18);
  CHECK_EQ(vorl_pkt_copy_data(&view, 2, NULL, 0), -18);
  CHECK_EQ(vorl_pkt_get_typed(&view, NULL, 0, 1, 0), -18);
  /* With 4-byte elements the count is 2^30 = 1073741824, which fits an int32. */
  CHECK_EQ(vorl_pkt_get_typed(&view, NULL, 0, 4, 0), 1073741824);
  /* The size_t count is not limited, so it reports 2^32 while the pointer is still the payload. */
  CHECK(vorl_pkt_data_ptr(&view, 1, &count) == anchor);
  CHECK_EQ(count, (size_t)1 << 32);
  /* 2^31 - 1 elements still fit. */
  view.payload_len = (size_t)2147483647 * 2;
  /* 2 * (2^31 - 1) bytes in 2-byte elements gives exactly INT32_MAX elements, while the byte count
     still overflows. */
  CHECK_EQ(vorl_pkt_copy_data(&view, 2, NULL, 0), 2147483647);
  CHECK_EQ(vorl_pkt_copy_bytes(&view, NULL, 0), -18);
}

static void all_256_wire_endpoints_do_not_pack(void) {
  static uint32_t every[256];
  static const uint32_t word = 7;
  PacketView view = make_view(kU32Type, &word, 4);
  uint32_t id;
  for (id = 0; id < 256; ++id) {
    every[id] = id;
    /* Only free ids are registered, since earlier suites already took some ids below 256. */
    if (!vorl_endpoint_exists(id)) {
      char name[32];
      const int len = sprintf(name, "C_ALL_%u", (unsigned)id);
      CHECK_EQ(vorl_endpoint_register(id, name, (size_t)len, 0), 0);
    }
  }
  view.endpoints = every;
  view.num_endpoints = 255;
  CHECK(vorl_pkt_pack_len(&view) > 0);
  view.num_endpoints = 256;
  /* 255 endpoints pack; all 256 are refused with -12, the pack error, both as a size query and as
     a pack. */
  CHECK_EQ(vorl_pkt_pack_len(&view), -12);
  CHECK_EQ(vorl_pkt_pack(&view, NULL, 0), -12);
}

void packet_suite(void) {
  /* Registration comes first; every later test depends on these types and endpoints. */
  register_packet_types();
  harness_run("views that do not convert give bad arg", views_that_do_not_convert_give_bad_arg);
  harness_run("raw payload access follows the byte and count rules",
              raw_payload_access_follows_the_byte_and_count_rules);
  harness_run("raw typed copy checks the kind only when copying", raw_typed_copy_checks_kind_only_when_copying);
  harness_run("typed getters decode their own kind only", typed_getters_decode_their_own_kind_only);
  harness_run("strings and texts follow the text rule", strings_and_texts_follow_the_text_rule);
  harness_run("views round trip through pack and unpack", views_round_trip_through_pack_and_unpack);
  harness_run("owned record functions refuse nulls", owned_record_functions_refuse_nulls);
  harness_run("the size query sizes every pack", the_size_query_sizes_every_pack);
  harness_run("each conversion draws a fresh odd nonce", each_conversion_draws_a_fresh_odd_nonce);
  harness_run("counts beyond int32 give packet too large", counts_beyond_int32_give_packet_too_large);
  /* Last: it registers every endpoint id below 256. */
  harness_run("all 256 wire endpoints do not pack", all_256_wire_endpoints_do_not_pack);
}
