/* Data types, endpoints, schema documents, tuning and the device identifier.
 * Ids used here: endpoints 100 to 119, data types 1000 to 1099. */
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "vorlnet/vorlnet.h"

/* Expands a string literal to its pointer and its length without the terminator, so TEXT("node-7")
   gives ("node-7", 6); on a pointer variable sizeof would give the pointer's size instead. */
#define TEXT(s) (s), (sizeof(s) - 1)

/* Not valid UTF-8: 0xc3 opens a two-byte sequence, but 0x28 lacks the top bits 10 that a
   continuation byte needs. */
static const char kNotUtf8[] = "\xc3\x28";
/* Both endpoints must exist before any type lists them, so the endpoint test has to run before the
   data type tests that pass this array. */
static const uint32_t kTwoEndpoints[] = {100, 101};

/* The query returns 0 when the text and its terminator fit, else the size needed: 14 is the 13
   characters of TEST_PLATFORM plus one. A null buffer with size 0 is a size query, while a null
   buffer claiming room is -10. Every refused set, the empty one included, leaves the previous
   identifier in place. */
static void device_identifier_reads_default_then_what_was_set(void) {
  char buf[32];
  CHECK_EQ(vorl_runtime_device_identifier(NULL, 0), 14);
  CHECK_EQ(vorl_runtime_device_identifier(buf, sizeof buf), 0);
  CHECK_STR(buf, "TEST_PLATFORM");
  CHECK_EQ(vorl_runtime_device_identifier(NULL, 4), -10);

  CHECK_EQ(vorl_set_runtime_device_identifier(NULL, 0), -10);
  CHECK_EQ(vorl_set_runtime_device_identifier(NULL, 3), -10);
  CHECK_EQ(vorl_set_runtime_device_identifier("node", 0), -10);
  CHECK_EQ(vorl_set_runtime_device_identifier(TEXT(kNotUtf8)), -10); /* not -13 outside the registry */
  CHECK_EQ(vorl_runtime_device_identifier(buf, sizeof buf), 0);
  CHECK_STR(buf, "TEST_PLATFORM");

  CHECK_EQ(vorl_set_runtime_device_identifier(TEXT("node-7")), 0);
  CHECK_EQ(vorl_runtime_device_identifier(buf, sizeof buf), 0);
  CHECK_STR(buf, "node-7");
  /* A 3-byte buffer holds "no" and its terminator; the return of 7 is the size of all of "node-7"
     plus terminator, so a caller can retry with enough room. */
  CHECK_EQ(vorl_runtime_device_identifier(buf, 3), 7);
  CHECK_STR(buf, "no");
}

/* One table row: the status a call returned while the table was built, beside the status it must
   return, with a name so that a failure points at its row. */
typedef struct {
  const char* name;
  int32_t got;
  int32_t want;
} StatusRow;

/* Reports each row on its own, so one wrong status does not hide the others. */
static void check_rows(const StatusRow* rows, size_t count) {
  size_t i;
  for (i = 0; i < count; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].name);
}

/* The calls run while the row array is initialised, so every refusal is made before any row is
   checked. Registry entry points give -10 for null or inconsistent arguments and for out-of-range
   kind 16, class 3 or reliable 3, and -13 for text that is not UTF-8. */
static void null_and_non_utf8_inputs_are_refused(void) {
  DataTypeInfo info;
  EndpointInfo endpoint;
  const uint32_t one_endpoint = 100;
  /* Endpoint 100 exists first so that the type rows listing it fail only for the argument their
     name gives. */
  CHECK_EQ(vorl_endpoint_register(100, TEXT("C_EP_A"), 0), 0);
  {
    const StatusRow rows[] = {
        {"dtype name null, length 0", vorl_dtype_register(1001, NULL, 0, 0, 0, 2, 0, 0, 0, &one_endpoint, 1), -10},
        {"dtype name null, length 4", vorl_dtype_register(1001, NULL, 4, 0, 0, 2, 0, 0, 0, &one_endpoint, 1), -10},
        {"dtype name not UTF-8", vorl_dtype_register(1001, TEXT(kNotUtf8), 0, 0, 2, 0, 0, 0, &one_endpoint, 1), -13},
        {"dtype description null with length",
         vorl_dtype_register_ex(1001, TEXT("C_T"), NULL, 3, 0, 0, 2, 0, 0, 0, &one_endpoint, 1), -10},
        {"dtype description not UTF-8",
         vorl_dtype_register_ex(1001, TEXT("C_T"), TEXT(kNotUtf8), 0, 0, 2, 0, 0, 0, &one_endpoint, 1), -13},
        {"dtype endpoints null with count", vorl_dtype_register(1001, TEXT("C_T"), 0, 0, 2, 0, 0, 0, NULL, 2), -10},
        {"dtype endpoint count overflows",
         vorl_dtype_register(1001, TEXT("C_T"), 0, 0, 2, 0, 0, 0, &one_endpoint, SIZE_MAX / 2), -10},
        {"dtype element kind 16", vorl_dtype_register(1001, TEXT("C_T"), 0, 0, 16, 0, 0, 0, &one_endpoint, 1), -10},
        {"dtype class 3", vorl_dtype_register(1001, TEXT("C_T"), 0, 0, 2, 3, 0, 0, &one_endpoint, 1), -10},
        {"dtype reliable 3", vorl_dtype_register(1001, TEXT("C_T"), 0, 0, 2, 0, 3, 0, &one_endpoint, 1), -10},
        {"dtype info out null", vorl_dtype_get_info(1, NULL, 0, NULL), -10},
        {"dtype info by name null", vorl_dtype_get_info_by_name(NULL, 0, NULL, 0, &info), -10},
        {"dtype info by name not UTF-8", vorl_dtype_get_info_by_name(TEXT(kNotUtf8), NULL, 0, &info), -13},
        {"dtype info by name out null", vorl_dtype_get_info_by_name(TEXT("C_T"), NULL, 0, NULL), -10},
        {"dtype remove by name null", vorl_dtype_remove_by_name(NULL, 0), -10},
        {"dtype remove by name not UTF-8", vorl_dtype_remove_by_name(TEXT(kNotUtf8)), -13},
        {"endpoint info out null", vorl_endpoint_get_info(200, NULL), -10},
        {"endpoint info by name null", vorl_endpoint_get_info_by_name(NULL, 0, &endpoint), -10},
        {"endpoint info by name not UTF-8", vorl_endpoint_get_info_by_name(TEXT(kNotUtf8), &endpoint), -13},
        {"endpoint name null", vorl_endpoint_register(102, NULL, 0, 0), -10},
        {"endpoint name not UTF-8", vorl_endpoint_register(102, TEXT(kNotUtf8), 0), -13},
        {"endpoint description null with length", vorl_endpoint_register_ex(102, TEXT("C_E"), NULL, 2, 0), -10},
        {"endpoint description not UTF-8", vorl_endpoint_register_ex(102, TEXT("C_E"), TEXT(kNotUtf8), 0), -13},
        {"endpoint remove by name null", vorl_endpoint_remove_by_name(NULL, 0), -10},
        {"endpoint remove by name not UTF-8", vorl_endpoint_remove_by_name(TEXT(kNotUtf8)), -13},
        {"schema bytes null, length 0", vorl_schema_register_json_bytes(NULL, 0), -10},
        {"schema bytes null, length 5", vorl_schema_register_json_bytes(NULL, 5), -10},
        {"schema path null", vorl_schema_register_json_file(NULL, 0), -10},
        {"schema path not UTF-8", vorl_schema_register_json_file(TEXT(kNotUtf8)), -13},
        {"tuning get null", vorl_get_runtime_tuning_config(NULL), -10},
        {"tuning set null", vorl_set_runtime_tuning_config(NULL), -10},
    };
    check_rows(rows, sizeof rows / sizeof rows[0]);
  }
  /* None of the refused registrations left an entry behind. */
  CHECK_EQ(vorl_dtype_exists(1001), 0);
  CHECK_EQ(vorl_endpoint_exists(102), 0);
}

/* Registration is idempotent only for an identical record: the same id with another link-local
   flag, or the same name under another id, is -10. */
static void endpoints_register_query_and_refuse_changes(void) {
  EndpointInfo info;
  CHECK_EQ(vorl_endpoint_register(100, TEXT("C_EP_A"), 0), 0); /* identical again */
  CHECK_EQ(vorl_endpoint_register(100, TEXT("C_EP_A"), 1), -10);
  CHECK_EQ(vorl_endpoint_register(103, TEXT("C_EP_A"), 0), -10);
  CHECK_EQ(vorl_endpoint_register_ex(101, TEXT("C_EP_B"), TEXT("second"), 1), 0);
  /* A null description with length 0 counts as empty and is accepted. */
  CHECK_EQ(vorl_endpoint_register_ex(104, TEXT("C_EP_EMPTY"), NULL, 0, 0), 0);

  CHECK_EQ(vorl_endpoint_get_info(101, &info), 0);
  CHECK_EQ(info.exists, 1);
  CHECK_EQ(info.id, 101);
  CHECK_EQ(info.link_local_only, 1);
  CHECK_EQ(info.name_len, 6);
  CHECK_MEM(info.name, "C_EP_B", 6);
  CHECK_EQ(info.description_len, 6);
  CHECK_MEM(info.description, "second", 6);

  /* Filling the record with 0xab shows that a query for an absent id still writes every field it
     reports: exists 0, the id echoed, null name and description, flag 0. */
  memset(&info, 0xab, sizeof info);
  CHECK_EQ(vorl_endpoint_get_info(119, &info), 0);
  CHECK_EQ(info.exists, 0);
  CHECK_EQ(info.id, 119);
  CHECK(info.name == NULL && info.name_len == 0 && info.description == NULL && info.link_local_only == 0);

  CHECK_EQ(vorl_endpoint_get_info_by_name(TEXT("C_EP_B"), &info), 0);
  CHECK_EQ(info.exists, 1);
  CHECK_EQ(info.id, 101);
  /* By name, an absent endpoint reports id 0, since there is no id to echo. */
  CHECK_EQ(vorl_endpoint_get_info_by_name(TEXT("C_NO_SUCH_EP"), &info), 0);
  CHECK_EQ(info.exists, 0);
  CHECK_EQ(info.id, 0);
  CHECK_EQ(vorl_endpoint_exists(101), 1);
  CHECK_EQ(vorl_endpoint_exists(119), 0);
}

/* In register_ex the arguments after the description are the static flag, element count, element
   kind, class, reliable, priority and the endpoint list; register leaves out the description pair.
   An identical re-registration is 0, while a changed count, a taken name or an unregistered
   endpoint is -10. */
static void data_types_register_query_and_remove(void) {
  DataTypeInfo info;
  DataTypeInfo untouched;
  uint32_t endpoints[2] = {0, 0};
  const uint32_t unknown_endpoint = 118;

  CHECK_EQ(vorl_dtype_register_ex(1001, TEXT("C_STATIC"), NULL, 0, 1, 3, 4, 1, 1, 7, kTwoEndpoints, 2), 0);
  CHECK_EQ(vorl_dtype_register_ex(1001, TEXT("C_STATIC"), NULL, 0, 1, 3, 4, 1, 1, 7, kTwoEndpoints, 2), 0);
  CHECK_EQ(vorl_dtype_register_ex(1001, TEXT("C_STATIC"), NULL, 0, 1, 4, 4, 1, 1, 7, kTwoEndpoints, 2), -10);
  CHECK_EQ(vorl_dtype_register(1002, TEXT("C_DYNAMIC"), 0, 99, 1, 0, 0, 0, kTwoEndpoints, 1), 0);
  CHECK_EQ(vorl_dtype_register(1003, TEXT("C_STATIC"), 0, 0, 1, 0, 0, 0, kTwoEndpoints, 1), -10); /* name taken */
  CHECK_EQ(vorl_dtype_register(1004, TEXT("C_BAD_EP"), 0, 0, 1, 0, 0, 0, &unknown_endpoint, 1), -10);

  CHECK_EQ(vorl_dtype_exists(1001), 1);
  /* The fixed size is count times element width: 3 elements of kind 4 give 12, so kind 4 elements
     take 4 bytes; a dynamic type reports 0 and an unknown id -3. */
  CHECK_EQ(vorl_dtype_expected_size(1001), 12);
  CHECK_EQ(vorl_dtype_expected_size(1002), 0);
  CHECK_EQ(vorl_dtype_expected_size(1099), -3);

  CHECK_EQ(vorl_dtype_get_info(1001, NULL, 0, &info), 0);
  CHECK_EQ(info.exists, 1);
  CHECK_EQ(info.id, 1001);
  CHECK_EQ(info.is_static, 1);
  CHECK_EQ(info.element_count, 3);
  CHECK_EQ(info.message_data_type, 4);
  CHECK_EQ(info.message_class, 1);
  CHECK_EQ(info.reliable, 1);
  CHECK_EQ(info.priority, 7);
  CHECK_EQ(info.e2e_encryption, 0);
  CHECK_EQ(info.fixed_size, 12);
  /* With no buffer the endpoint pointer stays null, yet num_endpoints still tells the caller how
     many entries to allocate. */
  CHECK(info.endpoints == NULL);
  CHECK_EQ(info.num_endpoints, 2);
  CHECK_EQ(info.name_len, 8);
  CHECK_MEM(info.name, "C_STATIC", 8);
  CHECK_EQ(info.description_len, 0);

  /* A buffer one entry short: refused, the record left as it was. */
  memset(&info, 0x5a, sizeof info);
  memcpy(&untouched, &info, sizeof info);
  CHECK_EQ(vorl_dtype_get_info(1001, endpoints, 1, &info), -10);
  CHECK_MEM(&info, &untouched, sizeof info);
  CHECK_EQ(vorl_dtype_get_info(1001, endpoints, 2, &info), 0);
  /* With room for both, info.endpoints points at the caller's own buffer, filled in registration
     order. */
  CHECK(info.endpoints == endpoints);
  CHECK_EQ(endpoints[0], 100);
  CHECK_EQ(endpoints[1], 101);

  CHECK_EQ(vorl_dtype_get_info_by_name(TEXT("C_DYNAMIC"), NULL, 0, &info), 0);
  CHECK_EQ(info.exists, 1);
  CHECK_EQ(info.id, 1002);
  CHECK_EQ(info.is_static, 0);
  /* A dynamic type reports element count 0 even though 99 was passed when it was registered. */
  CHECK_EQ(info.element_count, 0);
  CHECK_EQ(info.fixed_size, 0);
  CHECK_EQ(info.message_data_type, 1);

  memset(&info, 0x5a, sizeof info);
  /* An absent id nulls the endpoint, name and description pointers even when a buffer was offered. */
  CHECK_EQ(vorl_dtype_get_info(1099, endpoints, 0, &info), 0);
  CHECK_EQ(info.exists, 0);
  CHECK_EQ(info.id, 1099);
  CHECK(info.endpoints == NULL && info.name == NULL && info.description == NULL && info.num_endpoints == 0);
  CHECK_EQ(vorl_dtype_get_info_by_name(TEXT("C_NO_SUCH_TYPE"), NULL, 0, &info), 0);
  CHECK_EQ(info.exists, 0);
  CHECK_EQ(info.id, 0);

  /* Policy 3 is out of range (-10) and an unknown type is -3; an accepted policy reads back
     through get_info. */
  CHECK_EQ(vorl_dtype_set_e2e_encryption_policy(1002, 3), -10);
  CHECK_EQ(vorl_dtype_set_e2e_encryption_policy(1099, 1), -3);
  CHECK_EQ(vorl_dtype_set_e2e_encryption_policy(1002, 2), 0);
  CHECK_EQ(vorl_dtype_get_info(1002, NULL, 0, &info), 0);
  CHECK_EQ(info.e2e_encryption, 2);
}

/* Removing something absent, by id or by name, returns 0, while type 5 and endpoints 200 and 202
   are refused with -10 and remain. */
static void removal_refuses_built_ins_and_cascades_from_endpoints(void) {
  DataTypeInfo type5;
  EndpointInfo endpoint200;
  CHECK_EQ(vorl_dtype_remove(5), -10);
  CHECK_EQ(vorl_dtype_remove(1098), 0);
  CHECK_EQ(vorl_dtype_remove_by_name(TEXT("C_NO_SUCH_TYPE")), 0);
  CHECK_EQ(vorl_dtype_get_info(5, NULL, 0, &type5), 0);
  /* The name is read back through get_info, so the refusal by name is tested without spelling the
     name here. */
  CHECK_EQ(vorl_dtype_remove_by_name(type5.name, type5.name_len), -10);
  CHECK_EQ(vorl_dtype_exists(5), 1);

  CHECK_EQ(vorl_endpoint_remove(202), -10);
  CHECK_EQ(vorl_endpoint_remove(117), 0);
  CHECK_EQ(vorl_endpoint_get_info(200, &endpoint200), 0);
  CHECK_EQ(vorl_endpoint_remove_by_name(endpoint200.name, endpoint200.name_len), -10);
  CHECK_EQ(vorl_endpoint_remove_by_name(TEXT("C_NO_SUCH_EP")), 0);

  /* 1001 lists endpoint 101; 1002 only 100. */
  CHECK_EQ(vorl_endpoint_remove_by_name(TEXT("C_EP_B")), 0);
  CHECK_EQ(vorl_endpoint_exists(101), 0);
  /* The cascade removed the type along with the endpoint it listed. */
  CHECK_EQ(vorl_dtype_exists(1001), 0);
  CHECK_EQ(vorl_dtype_exists(1002), 1);
  CHECK_EQ(vorl_dtype_remove_by_name(TEXT("C_DYNAMIC")), 0);
  CHECK_EQ(vorl_dtype_exists(1002), 0);
}

static void sizes_beyond_int32_give_packet_too_large(void) {
  /* 2^29 elements of 8 bytes: a fixed size of 4 GiB. */
  CHECK_EQ(vorl_dtype_register(1005, TEXT("C_HUGE"), 1, (uint64_t)1 << 29, 5, 0, 0, 0, kTwoEndpoints, 1), 0);
  /* Registration accepts the huge type, but its size no longer fits the int32 return, so the size
     query gives -18. */
  CHECK_EQ(vorl_dtype_expected_size(1005), -18);
  /* 2147483647 elements of kind 2 give a fixed size of exactly INT32_MAX, the largest the query
     can still return, so kind 2 elements take one byte. */
  CHECK_EQ(vorl_dtype_register(1006, TEXT("C_EDGE"), 1, 2147483647u, 2, 0, 0, 0, kTwoEndpoints, 1), 0);
  CHECK_EQ(vorl_dtype_expected_size(1006), 2147483647);
  CHECK_EQ(vorl_dtype_remove(1005), 0);
  CHECK_EQ(vorl_dtype_remove(1006), 0);
}

/* Reads the defaults, tries a config with two changed fields that is refused with -10, and checks
   that the stored config is still byte-for-byte the start, so a refusal changes no field. A zero
   compress threshold and precision with a 5 ms retransmit are accepted and read back whole. */
static void tuning_values_change_all_or_none(void) {
  RuntimeTuningConfig start;
  RuntimeTuningConfig cfg;
  RuntimeTuningConfig now;
  CHECK_EQ(vorl_get_runtime_tuning_config(&start), 0);
  CHECK_EQ(start.payload_compress_threshold, 128);
  CHECK_EQ(start.static_string_length, 1024);
  CHECK_EQ(start.static_hex_length, 1024);
  CHECK_EQ(start.string_precision, 8);
  CHECK_EQ(start.max_handler_retries, 3);
  CHECK_EQ(start.reliable_retransmit_ms, 200);
  CHECK_EQ(start.reliable_max_retries, 8);
  CHECK_EQ(start.reliable_max_pending, 32);
  CHECK_EQ(start.reliable_max_return_routes, 32);
  CHECK_EQ(start.reliable_max_end_to_end_pending, 32);
  CHECK_EQ(start.reliable_max_end_to_end_ack_cache, 128);

  cfg = start;
  cfg.static_hex_length = 77;
  cfg.max_handler_retries = 0;
  CHECK_EQ(vorl_set_runtime_tuning_config(&cfg), -10);
  CHECK_EQ(vorl_get_runtime_tuning_config(&now), 0);
  CHECK_MEM(&now, &start, sizeof now);

  cfg = start;
  cfg.payload_compress_threshold = 0;
  cfg.string_precision = 0;
  cfg.reliable_retransmit_ms = 5;
  CHECK_EQ(vorl_set_runtime_tuning_config(&cfg), 0);
  CHECK_EQ(vorl_get_runtime_tuning_config(&now), 0);
  CHECK_MEM(&now, &cfg, sizeof now);
  /* Restores the defaults so later suites see the values checked at the top. */
  CHECK_EQ(vorl_set_runtime_tuning_config(&start), 0);
}

/* One endpoint and one static type of two UInt16 elements that names it, so the type's fixed size
   is 4 and its endpoint id comes from the document's own endpoint. */
static const char kSchema[] =
    "{\"endpoints\": [{\"name\": \"C_SCHEMA_EP\"}],"
    " \"types\": [{\"name\": \"C_SCHEMA_TYPE\", \"class\": \"Data\","
    " \"element\": {\"kind\": \"Static\", \"data_type\": \"UInt16\", \"count\": 2},"
    " \"endpoints\": [\"C_SCHEMA_EP\"]}]}";

/* Each failure has its own code: truncated JSON is -13, a path that cannot be opened -14, and a
   document of 819201 bytes -18, the same code as sizes beyond int32. */
static void schema_documents_register_or_fail_with_their_code(void) {
  DataTypeInfo type;
  EndpointInfo endpoint;
  uint32_t endpoint_id = 0;
  char* oversized;
  CHECK_EQ(vorl_schema_register_json_bytes((const uint8_t*)"{", 1), -13);
  CHECK_EQ(vorl_schema_register_json_file(TEXT("/nonexistent/vorlnet/schema.json")), -14);

  oversized = malloc(819201);
  CHECK(oversized != NULL);
  if (oversized != NULL) {
    memset(oversized, ' ', 819201);
    CHECK_EQ(vorl_schema_register_json_bytes((const uint8_t*)oversized, 819201), -18);
    free(oversized);
  }

  CHECK_EQ(vorl_schema_register_json_bytes((const uint8_t*)kSchema, sizeof kSchema - 1), 0);
  CHECK_EQ(vorl_endpoint_get_info_by_name(TEXT("C_SCHEMA_EP"), &endpoint), 0);
  CHECK_EQ(endpoint.exists, 1);
  /* A one-entry buffer receives the type's endpoint id, which must equal the id the endpoint got,
     showing that the name in the document was resolved. */
  CHECK_EQ(vorl_dtype_get_info_by_name(TEXT("C_SCHEMA_TYPE"), &endpoint_id, 1, &type), 0);
  CHECK_EQ(type.exists, 1);
  CHECK_EQ(type.fixed_size, 4);
  CHECK_EQ(type.num_endpoints, 1);
  CHECK_EQ(endpoint_id, endpoint.id);
  /* Both are removed so the ids the document took are free again. */
  CHECK_EQ(vorl_dtype_remove(type.id), 0);
  CHECK_EQ(vorl_endpoint_remove(endpoint.id), 0);
}

/* The order matters: the endpoint test registers 100 and 101 for the type tests, and the removal
   test depends on types 1001 and 1002 left by the data type test. */
void registry_suite(void) {
  harness_run("device identifier reads the default, then what was set",
              device_identifier_reads_default_then_what_was_set);
  harness_run("null and non-UTF-8 inputs are refused", null_and_non_utf8_inputs_are_refused);
  harness_run("endpoints register, answer queries and refuse changes", endpoints_register_query_and_refuse_changes);
  harness_run("data types register, answer queries and refuse changes", data_types_register_query_and_remove);
  harness_run("removal refuses built-ins and cascades from endpoints",
              removal_refuses_built_ins_and_cascades_from_endpoints);
  harness_run("sizes beyond int32 give packet too large", sizes_beyond_int32_give_packet_too_large);
  harness_run("tuning values change all or none", tuning_values_change_all_or_none);
  harness_run("schema documents register or fail with their code", schema_documents_register_or_fail_with_their_code);
}
