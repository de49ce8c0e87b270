/* vorlnet: the C interface of the telemetry networking library.
 *
 * DRIVING THE LIBRARY
 * A host creates nodes (a router that originates and delivers telemetry, or a
 * relay that only forwards), adds one side per link with a transmit callback,
 * hands every chunk of bytes that arrives on a link back to the node, and
 * calls the node's periodic function regularly. The library starts no thread
 * and runs no timer: all work happens inside the host's calls, on the
 * caller's thread. What a packet may carry is declared by data types in one
 * process-wide schema registry (the vorl_dtype_, vorl_endpoint_ and
 * vorl_schema_ functions). Nothing needs initialising: process-wide state is
 * built on first use and lives until the process ends.
 *
 * STATUS CODES
 * Functions returning int32_t give 0 for success, a non-negative value where
 * a function says so (a length, a count), or a negative code:
 *   -2 generic error      -3 invalid type        -4 size mismatch
 *   -5 size mismatch err  -6 empty endpoints     -7 timestamp invalid
 *   -8 missing payload    -9 handler error       -10 bad argument
 *   -11 permission denied -12 pack error         -13 unpack error
 *   -14 I/O error         -15 invalid UTF-8      -16 type mismatch
 *   -17 invalid link id   -18 packet too large
 * -10 also answers a null handle, a null pointer with a non-zero length, a
 * required out-pointer that is null and an argument outside its range. A
 * length or count that does not fit in int32_t is answered with -18, never a
 * wrapped value. vorl_error_to_string gives each code's text. Details of an
 * error stay inside the library.
 *
 * INPUTS
 * Byte strings and texts go in as a pointer and a byte length; texts are not
 * zero-terminated and must be UTF-8 (else -13 in the registry, endpoint and
 * schema functions, -10 elsewhere). A null pointer is an empty input when its
 * length is 0, except where a function says a null pointer is refused
 * (registry names, schema bytes, keys). The library copies what it keeps and
 * holds no caller pointer after a call returns, callbacks and their user
 * pointers apart. It never writes through an input pointer.
 *
 * OUTPUTS
 * Text: the caller passes dst and dst_len. At most dst_len-1 bytes and a zero
 *   byte are written. The result is 0 when the whole text fitted, else the
 *   text length + 1 (also for dst_len 0, when nothing is written); a null dst
 *   with a non-zero dst_len gives -10. Every text function but
 *   vorl_runtime_device_identifier has a _len twin returning length + 1.
 * Bytes and elements: the result is the full length or element count; the
 *   data is copied only when dst is not null and holds all of it. Nothing is
 *   ever cut and no zero byte is added.
 * Records: filled through a pointer the caller owns; a null pointer gives -10.
 *
 * MEMORY AND LIFETIMES
 * - PacketView owns nothing. A view the host builds borrows the host's memory
 *   for the call. A view filled from an OwnedPacket or OwnedHeader borrows that
 *   record and is valid until the record is freed. A view handed to a callback
 *   is valid only until the callback returns.
 * - OwnedPacket and OwnedHeader come from vorl_pkt_unpack_owned and
 *   vorl_pkt_unpack_header_owned; the caller frees them with
 *   vorl_owned_pkt_free and vorl_owned_header_free.
 * - The name and description pointers of DataTypeInfo and EndpointInfo point
 *   into the registry: valid while that entry stays registered and unchanged.
 * - RouterHandle and RelayHandle are made by the node constructors and
 *   released by the node free functions; freeing null does nothing, using a
 *   freed handle is undefined.
 *
 * THREADS
 * - Registry, endpoint, schema and device identifier functions: safe from any
 *   thread (each call is atomic; a record filled by several lookups is not).
 * - Packet view and owned-record functions: safe from any thread; an owned
 *   record must not be freed while another thread reads it or its views.
 * - Tuning values, the crypto provider and the software key slots have no
 *   lock: set them before other threads use the library.
 * - A node serialises calls on its handle with its own locks; a handle may be
 *   used from several threads, but must not be freed while another call on
 *   it runs.
 *
 * ROUTERS
 * Lifecycle: vorl_router_new -> vorl_router_add_side_* (one per link) ->
 * vorl_router_log_* / vorl_router_receive_packed_from_side (bytes off a link)
 * / vorl_router_periodic (from the main loop, regularly) -> vorl_router_free.
 * Side ids are slot numbers from 0; a removed side's id goes to the next side
 * added. Timeouts are milliseconds of the router's clock, 0 meaning no limit.
 *
 * CALLBACKS
 * Every callback takes a user pointer last, which the library hands back
 * unchanged and never reads, copies or frees; it must stay valid as long as
 * the callback is installed (a side's: until the side is removed or the
 * router freed; a handler's or the clock's: until the router is freed).
 * Callbacks return 0 for success and anything else for failure; a failing
 * side callback or handler is called again, up to max_handler_retries
 * attempts in all, then the router sends an error packet (or writes the
 * failure to stderr when it has no one to send it to). A side callback's
 * failure makes the sending call return -9; a handler's does not fail the
 * reception that delivered the packet. Pointers handed to a callback (bytes,
 * views) are valid only until it returns. Callbacks run on the caller's thread with no
 * router lock held, so they may call the router that called them:
 * - from a side callback, sends, logs and receptions are queued and go out
 *   on a later queue pass; the processing functions (vorl_router_periodic
 *   and the others that drain queues) return 0 at once there;
 * - from a handler, the same calls run at once.
 * The clock callback is read with the router's lock held: it must return a
 * time and call nothing of that router. No callback may free its router.
 *
 * INTERNAL FAULTS
 * A broken invariant inside the library (or a failed allocation) ends the
 * process with a message on stderr; it never unwinds into the caller.
 * Ordinary input never causes one.
 */
#ifndef VORLNET_VORLNET_H
#define VORLNET_VORLNET_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VORL_API __attribute__((visibility("default")))
#else
#define VORL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ===== Status codes ===== */

enum {
  VORL_OK = 0,
  VORL_ERR_GENERIC = -2,
  VORL_ERR_INVALID_TYPE = -3,
  VORL_ERR_SIZE_MISMATCH = -4,
  VORL_ERR_SIZE_MISMATCH_ERROR = -5,
  VORL_ERR_EMPTY_ENDPOINTS = -6,
  VORL_ERR_TIMESTAMP_INVALID = -7,
  VORL_ERR_MISSING_PAYLOAD = -8,
  VORL_ERR_HANDLER = -9,
  VORL_ERR_BAD_ARG = -10,
  VORL_ERR_PERMISSION_DENIED = -11,
  VORL_ERR_PACK = -12,
  VORL_ERR_UNPACK = -13,
  VORL_ERR_IO = -14,
  VORL_ERR_INVALID_UTF8 = -15,
  VORL_ERR_TYPE_MISMATCH = -16,
  VORL_ERR_INVALID_LINK_ID = -17,
  VORL_ERR_PACKET_TOO_LARGE = -18
};

/* Writes the code's text ("VORL OK", "{Bad Arg}", "Unknown error" for codes it does not know). */
VORL_API int32_t vorl_error_to_string(int32_t code, char* dst, size_t dst_len);
VORL_API int32_t vorl_error_to_string_len(int32_t code);

/* ===== Node handles ===== */

/* Opaque nodes: a host holds RouterHandle* and RelayHandle* pointers, each one reference to its node, made
 * by a constructor (null when refused) and released by the node's free function. */
typedef struct RouterHandle RouterHandle;
typedef struct RelayHandle RelayHandle;

/* ===== Data types and endpoints (registry) =====
 * Names are refused with -10 when null, whatever their length; -13 when not UTF-8. */

typedef struct DataTypeInfo {
  uint8_t exists;            /* 0: not registered, every later field 0 but id */
  uint32_t id;
  uint8_t is_static;         /* fixed element count */
  uint64_t element_count;    /* 0 for a dynamic type */
  uint8_t message_data_type; /* element kind 0..15: Float64, Float32, UInt8, UInt16, UInt32, UInt64, UInt128,
                                Int8, Int16, Int32, Int64, Int128, Bool, String, Binary, NoData */
  uint8_t message_class;     /* 0 Data, 1 Error, 2 Warning */
  uint8_t reliable;          /* 0 none, 1 ordered, 2 unordered */
  uint8_t priority;
  uint8_t e2e_encryption;    /* 0 prefer off, 1 prefer on, 2 require on */
  uint64_t fixed_size;       /* payload bytes of a static type; 0 for a dynamic type */
  const uint32_t* endpoints; /* the caller's endpoint buffer as passed (may be null) */
  size_t num_endpoints;      /* the type's endpoint count, copied or not */
  const char* name;          /* into the registry, not zero-terminated */
  size_t name_len;
  const char* description; /* into the registry, not zero-terminated */
  size_t description_len;
} DataTypeInfo;

typedef struct EndpointInfo {
  uint8_t exists; /* 0: not registered, every later field 0 but id */
  uint32_t id;
  uint8_t link_local_only;
  const char* name; /* into the registry, not zero-terminated */
  size_t name_len;
  const char* description;
  size_t description_len;
} EndpointInfo;

/* 1 when the data type is registered, else 0. */
VORL_API uint8_t vorl_dtype_exists(uint32_t ty);
/* Payload size of a static type, 0 for a dynamic one; -3 unregistered, -18 above INT32_MAX. */
VORL_API int32_t vorl_dtype_expected_size(uint32_t ty);
/* Fills out (exists 0 when unregistered) and copies the endpoint ids when endpoints_out is given; -10 when
 * endpoints_cap is below the endpoint count (out untouched). */
VORL_API int32_t vorl_dtype_get_info(uint32_t ty, uint32_t* endpoints_out, size_t endpoints_cap, DataTypeInfo* out);
/* As vorl_dtype_get_info for the type of that name; id 0 when none. */
VORL_API int32_t vorl_dtype_get_info_by_name(const char* name, size_t name_len, uint32_t* endpoints_out,
                                             size_t endpoints_cap, DataTypeInfo* out);
/* vorl_dtype_register_ex with no description. */
VORL_API int32_t vorl_dtype_register(uint32_t ty, const char* name, size_t name_len, uint8_t is_static,
                                     uint64_t element_count, uint8_t message_data_type, uint8_t message_class,
                                     uint8_t reliable, uint8_t priority, const uint32_t* endpoints,
                                     size_t endpoint_count);
/* Registers a data type (end-to-end policy prefer off); an identical definition again succeeds. -10 for an
 * out-of-range kind, class or reliable mode, a changed definition, a name taken or an unregistered endpoint. */
VORL_API int32_t vorl_dtype_register_ex(uint32_t ty, const char* name, size_t name_len, const char* description,
                                        size_t description_len, uint8_t is_static, uint64_t element_count,
                                        uint8_t message_data_type, uint8_t message_class, uint8_t reliable,
                                        uint8_t priority, const uint32_t* endpoints, size_t endpoint_count);
/* Removes a data type; 0 also when not registered; -10 for the built-in types 0 to 18. */
VORL_API int32_t vorl_dtype_remove(uint32_t ty);
/* Removes the data type of that name; 0 also when none; -10 for a built-in type's name. */
VORL_API int32_t vorl_dtype_remove_by_name(const char* name, size_t name_len);
/* Sets the end-to-end policy (0..2, else -10); -3 for an unregistered type. */
VORL_API int32_t vorl_dtype_set_e2e_encryption_policy(uint32_t ty, uint8_t policy);

/* 1 when the endpoint is registered, else 0. */
VORL_API uint8_t vorl_endpoint_exists(uint32_t endpoint);
/* Fills out; exists 0 when not registered. */
VORL_API int32_t vorl_endpoint_get_info(uint32_t endpoint, EndpointInfo* out);
/* As vorl_endpoint_get_info for the endpoint of that name; id 0 when none. */
VORL_API int32_t vorl_endpoint_get_info_by_name(const char* name, size_t name_len, EndpointInfo* out);
/* vorl_endpoint_register_ex with no description. */
VORL_API int32_t vorl_endpoint_register(uint32_t endpoint, const char* name, size_t name_len,
                                        uint8_t link_local_only);
/* Registers an endpoint; an identical definition again succeeds; -10 for a changed one or a name taken. */
VORL_API int32_t vorl_endpoint_register_ex(uint32_t endpoint, const char* name, size_t name_len,
                                           const char* description, size_t description_len,
                                           uint8_t link_local_only);
/* Removes an endpoint and every data type naming it; 0 also when not registered; -10 for 200, 201, 202. */
VORL_API int32_t vorl_endpoint_remove(uint32_t endpoint);
/* As vorl_endpoint_remove for the endpoint of that name; 0 also when none. */
VORL_API int32_t vorl_endpoint_remove_by_name(const char* name, size_t name_len);

/* ===== Schema documents ===== */

/* Registers a schema JSON document, all or nothing. -10 for null data (even with len 0), -18 above 819200
 * bytes, -13 malformed JSON, else the first refused entry's code. */
VORL_API int32_t vorl_schema_register_json_bytes(const uint8_t* data, size_t len);
/* As vorl_schema_register_json_bytes for a file; -14 when it cannot be opened or sized. */
VORL_API int32_t vorl_schema_register_json_file(const char* path, size_t path_len);

/* ===== Tuning and device identifier (tuning: no lock, set before sharing) ===== */

typedef struct RuntimeTuningConfig {
  uint64_t payload_compress_threshold;        /* 128: payload bytes from which compression is tried */
  uint64_t static_string_length;              /* 1024: bytes of one static String element */
  uint64_t static_hex_length;                 /* 1024: bytes of one static Binary element */
  uint64_t string_precision;                  /* 8: digits after the point in packet texts (capped at 65535) */
  uint64_t max_handler_retries;               /* 3: attempts of a failing handler or side callback */
  uint32_t reliable_retransmit_ms;            /* 200: age of an unacknowledged frame before it is resent */
  uint32_t reliable_max_retries;              /* 8: resends of one frame before it is dropped */
  uint64_t reliable_max_pending;              /* 32: frames kept per reliable channel */
  uint64_t reliable_max_return_routes;        /* 32: remembered arrival sides */
  uint64_t reliable_max_end_to_end_pending;   /* 32: packets awaiting end-to-end acknowledgement */
  uint64_t reliable_max_end_to_end_ack_cache; /* 128: end-to-end acknowledgements a relay remembers */
} RuntimeTuningConfig;

/* Copies the current values. */
VORL_API int32_t vorl_get_runtime_tuning_config(RuntimeTuningConfig* out);
/* Replaces all values, or none: -10 when any value but the threshold and the precision is 0. */
VORL_API int32_t vorl_set_runtime_tuning_config(const RuntimeTuningConfig* cfg);
/* Writes the device identifier ("TEST_PLATFORM" until set). No _len twin. */
VORL_API int32_t vorl_runtime_device_identifier(char* dst, size_t dst_len);
/* Replaces the device identifier; -10 for null, empty or non-UTF-8 text; -14 when its lock is broken. */
VORL_API int32_t vorl_set_runtime_device_identifier(const char* value, size_t len);

/* ===== Packet views and owned records ===== */

/* A packet as flat borrowed fields (lifetimes: see the top of this file). A pointer may be null only when its
 * count is 0. Functions that "convert" turn the view into a packet and answer -10 when it does not convert:
 * the type and every endpoint must be registered, the sender UTF-8 (null or length 0: empty), payload_len
 * equal to data_size and the payload the size the type's shape requires. */
typedef struct PacketView {
  uint32_t ty;
  uint64_t data_size;
  const char* sender; /* UTF-8, not zero-terminated */
  size_t sender_len;
  const uint32_t* endpoints;
  size_t num_endpoints;
  uint64_t timestamp_ms;
  const uint8_t* payload; /* little-endian elements */
  size_t payload_len;
} PacketView;

/* An unpacked packet or envelope header held for the caller; free it with its free function. */
typedef struct OwnedPacket OwnedPacket;
typedef struct OwnedHeader OwnedHeader;

/* The view's payload pointer, its length stored in out_len (if given); null for a null view. */
VORL_API const uint8_t* vorl_pkt_bytes_ptr(const PacketView* view, size_t* out_len);
/* Byte-out copy of the raw payload; no conversion. */
VORL_API int32_t vorl_pkt_copy_bytes(const PacketView* view, void* dst, size_t dst_len);
/* Element-out copy of the raw payload as elements of elem_size (1, 2, 4, 8, 16) bytes; -10 when the payload
 * is not a whole number of elements; no conversion. */
VORL_API int32_t vorl_pkt_copy_data(const PacketView* view, size_t elem_size, void* dst, size_t dst_count);
/* The payload pointer with its element count in out_count; null for a bad elem_size (out_count untouched),
 * null and 0 for elem_size 0 or a partial element. */
VORL_API const void* vorl_pkt_data_ptr(const PacketView* view, size_t elem_size, size_t* out_count);

/* Convert, then decode the payload as that element kind (element-out); -16 when the kind differs. */
VORL_API int32_t vorl_pkt_get_u8(const PacketView* view, uint8_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_i8(const PacketView* view, int8_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_u16(const PacketView* view, uint16_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_i16(const PacketView* view, int16_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_u32(const PacketView* view, uint32_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_i32(const PacketView* view, int32_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_u64(const PacketView* view, uint64_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_i64(const PacketView* view, int64_t* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_f32(const PacketView* view, float* dst, size_t dst_count);
VORL_API int32_t vorl_pkt_get_f64(const PacketView* view, double* dst, size_t dst_count);
/* Each payload byte as 0 or 1. */
VORL_API int32_t vorl_pkt_get_bool(const PacketView* view, uint8_t* dst, size_t dst_count);
/* Converts; the text of a String packet without trailing zero bytes; -16 not String, -15 not UTF-8. */
VORL_API int32_t vorl_pkt_get_string(const PacketView* view, char* dst, size_t dst_len);
VORL_API int32_t vorl_pkt_get_string_len(const PacketView* view);
/* Raw element copy, ignoring the view's type: elem_kind 0 unsigned or 1 signed (1..16 bytes), 2 float (4 or
 * 8 bytes); -10 for other kinds or sizes, a partial element or a null payload. An empty payload gives 0. */
VORL_API int32_t vorl_pkt_get_typed(const PacketView* view, void* dst, size_t dst_count, size_t elem_size,
                                    uint32_t elem_kind);
/* Converts; the header text (type, size, sender, endpoints, timestamp). */
VORL_API int32_t vorl_pkt_header_string(const PacketView* view, char* dst, size_t dst_len);
VORL_API int32_t vorl_pkt_header_string_len(const PacketView* view);
/* Converts; the header text and the decoded values. */
VORL_API int32_t vorl_pkt_to_string(const PacketView* view, char* dst, size_t dst_len);
VORL_API int32_t vorl_pkt_to_string_len(const PacketView* view);
/* Converts and validates; byte-out copy of the plaintext envelope; -12 for 256 distinct endpoints below 256.
 * Each call draws a fresh nonce, so the lengths of separate calls may differ by up to 2 bytes: a result
 * above dst_len means nothing was copied. */
VORL_API int32_t vorl_pkt_pack(const PacketView* view, void* dst, size_t dst_len);
/* A capacity that every vorl_pkt_pack of this view fits: the largest envelope length a conversion can give
 * (any nonce), so it may exceed a pack's own result by up to 2 bytes; or the code vorl_pkt_pack would give. */
VORL_API int32_t vorl_pkt_pack_len(const PacketView* view);
/* 0 when the bytes unpack into a valid packet; -13 for any unpack failure, including (null, 0). */
VORL_API int32_t vorl_pkt_validate_packed(const uint8_t* bytes, size_t len);
/* A new record of the unpacked, validated packet; null for any failure. */
VORL_API OwnedPacket* vorl_pkt_unpack_owned(const uint8_t* bytes, size_t len);
/* A new record of the envelope's header (trailer checked, payload not decoded); null for any failure. */
VORL_API OwnedHeader* vorl_pkt_unpack_header_owned(const uint8_t* bytes, size_t len);
/* Fills out with views into the record. */
VORL_API int32_t vorl_owned_pkt_view(const OwnedPacket* pkt, PacketView* out);
/* Fills out with views into the record; data_size and payload_len 0, payload null. */
VORL_API int32_t vorl_owned_header_view(const OwnedHeader* hdr, PacketView* out);
/* Free a record and everything its views pointed at; null does nothing. */
VORL_API void vorl_owned_pkt_free(OwnedPacket* pkt);
VORL_API void vorl_owned_header_free(OwnedHeader* hdr);

/* ===== Routers: construction and callbacks ===== */

/* A side's transmit callbacks: the frame bytes to put on the link (with the queued item's priority), or the
 * packet itself on a packet side. */
typedef int (*PackedTxFn)(const uint8_t* bytes, size_t len, void* user);
typedef int (*PrioritizedPackedTxFn)(const uint8_t* bytes, size_t len, uint8_t priority, void* user);
typedef int (*PacketTxFn)(const PacketView* packet, void* user);
/* A local endpoint handler: the delivered packet, or its packed envelope. */
typedef int (*PacketHandlerFn)(const PacketView* packet, void* user);
typedef int (*PackedHandlerFn)(const uint8_t* bytes, size_t len, void* user);
/* The host's clock: milliseconds, never going back. */
typedef uint64_t (*NowMsFn)(void* user);

/* One local endpoint of a router; either handler may be null (both: nothing is installed). */
typedef struct HandlerDescriptor {
  uint32_t endpoint; /* registered as "ENDPOINT_<id>" if unknown; 200 and 201 are refused */
  PacketHandlerFn packet_handler;
  PackedHandlerFn packed_handler;
  void* user;
} HandlerDescriptor;

/* Queue sizing of a node. Valid when max_recent_rx_ids is not 0, 1 <= starting_queue_size <=
 * max_queue_budget and queue_grow_step is finite and at least 1.0. */
typedef struct MemoryConfig {
  uint64_t max_queue_budget;    /* 102400: byte limit shared by the queues and the node's tables */
  uint64_t max_recent_rx_ids;   /* 128: packet ids remembered to drop duplicates */
  uint64_t starting_queue_size; /* 128: initial queue capacity in bytes */
  double queue_grow_step;       /* 3.2: capacity growth factor */
} MemoryConfig;

/* A new router, or null. The first argument is ignored (pass 0). now_ms null: a monotonic clock counting
 * from 0 now. handlers (count of them; null means none) are copied, their user pointers kept. Sealing mode
 * 2 (types preferring or requiring end-to-end encryption), key id 0, default memory, time sync on as a
 * consumer. Null for a handler of endpoint 200 or 201 (endpoints registered for earlier descriptors stay). */
VORL_API RouterHandle* vorl_router_new(uint8_t ignored, NowMsFn now_ms, void* clock_user,
                                       const HandlerDescriptor* handlers, size_t handler_count);
/* As vorl_router_new with a sealing mode (0 off, 1 require-on types, 2 prefer-on too, 3 every user type;
 * above 3: null) and the key id that seals. */
VORL_API RouterHandle* vorl_router_new_ex(uint8_t ignored, NowMsFn now_ms, void* clock_user,
                                          const HandlerDescriptor* handlers, size_t handler_count, uint8_t e2e_mode,
                                          uint32_t e2e_key_id);
/* As vorl_router_new_ex with queue sizing (null: the defaults; invalid: null). Valid sizes whose memory cannot
 * be had (a recent-id ring of more than 2^31 ids, or an allocation refused) also give null; the process goes on. */
VORL_API RouterHandle* vorl_router_new_with_memory(uint8_t ignored, NowMsFn now_ms, void* clock_user,
                                                   const HandlerDescriptor* handlers, size_t handler_count,
                                                   uint8_t e2e_mode, uint32_t e2e_key_id, const MemoryConfig* memory);
/* Announces the router's departure, sends what its TX queue holds (errors ignored) and frees it; null does
 * nothing. Not from one of its own callbacks. */
VORL_API void vorl_router_free(RouterHandle* router);

/* ===== Routers: sides =====
 * The add functions return the new side id or a code: -10 for a null tx. The name (not zero-terminated) is
 * copied; null, empty or non-UTF-8 names become empty. reliable_enabled 1 turns hop-by-hop reliable
 * delivery on for the side's reliable data types. */

/* Frames are plain envelopes. */
VORL_API int32_t vorl_router_add_side_packed(RouterHandle* router, const char* name, size_t name_len, PackedTxFn tx,
                                             void* user, uint8_t reliable_enabled);
/* Compact frames from header templates, split into frames of at most max_frame_bytes (0: no limit). */
VORL_API int32_t vorl_router_add_side_packed_small_packets(RouterHandle* router, const char* name, size_t name_len,
                                                           PackedTxFn tx, void* user, uint8_t reliable_enabled,
                                                           uint64_t max_frame_bytes);
/* Framing by profile: 0 canonical, 1 template, 2 ipv6_like (compact target 40 when 0), 3 ipv4_like (20 when
 * 0; repeated timestamps left out); above 3: -10. The compact target is unused by profiles 0 and 1. */
VORL_API int32_t vorl_router_add_side_packed_profile(RouterHandle* router, const char* name, size_t name_len,
                                                     PackedTxFn tx, void* user, uint8_t reliable_enabled,
                                                     uint32_t profile, uint64_t max_frame_bytes,
                                                     uint64_t compact_header_target_bytes,
                                                     uint64_t max_side_transport_templates);
/* As vorl_router_add_side_packed_profile; the callback also gets the queue priority of each frame's item. */
VORL_API int32_t vorl_router_add_side_packed_profile_with_priority(
    RouterHandle* router, const char* name, size_t name_len, PrioritizedPackedTxFn tx, void* user,
    uint8_t reliable_enabled, uint32_t profile, uint64_t max_frame_bytes, uint64_t compact_header_target_bytes,
    uint64_t max_side_transport_templates);
/* The callback gets each packet as a view. */
VORL_API int32_t vorl_router_add_side_packet(RouterHandle* router, const char* name, size_t name_len, PacketTxFn tx,
                                             void* user, uint8_t reliable_enabled);
/* Removes the side, its routes and its queued items; -10 for a negative id or a side not in use. The side's
 * callback is no longer called once this returns (unless a call of it is running on another thread). */
VORL_API int32_t vorl_router_remove_side(RouterHandle* router, int32_t side_id);
/* Ingress off: what arrives on the side is refused with -9. Egress off: nothing leaves by it (queued sends to
 * it are dropped). -10 for a negative id or a side not in use. */
VORL_API int32_t vorl_router_set_side_ingress_enabled(RouterHandle* router, int32_t side_id, uint8_t enabled);
VORL_API int32_t vorl_router_set_side_egress_enabled(RouterHandle* router, int32_t side_id, uint8_t enabled);
/* Feeds the side's link-rate estimate: bytes moved over the last duration_ms (at least 1 ms counted). */
VORL_API int32_t vorl_router_note_side_link_probe_sample(RouterHandle* router, int32_t side_id, uint64_t bytes,
                                                         uint64_t duration_ms);

/* ===== Routers: receiving and transmitting =====
 * A view that does not convert gives -3 here (see PacketView). Called from one of the router's own side
 * callbacks, the immediate forms queue instead. Side ids not in use, or with ingress off: -9. A duplicate is
 * dropped with 0. Queueing beyond the memory budget: -18 (the item alone is too large) or -14. */

/* Handles the packet now, as if this node had received it: local handlers, then forwarding. */
VORL_API int32_t vorl_router_receive(RouterHandle* router, const PacketView* packet);
VORL_API int32_t vorl_router_receive_from_side(RouterHandle* router, uint32_t side_id, const PacketView* packet);
/* Handles an envelope now; -13 when it does not unpack. */
VORL_API int32_t vorl_router_receive_packed(RouterHandle* router, const uint8_t* bytes, size_t len);
/* Handles what arrived on a side (a frame, a chunk of one, or an envelope); an incomplete frame gives 0. */
VORL_API int32_t vorl_router_receive_packed_from_side(RouterHandle* router, uint32_t side_id, const uint8_t* bytes,
                                                      size_t len);
/* The same four, queued for the next processing call (envelopes are checked when taken from the queue). */
VORL_API int32_t vorl_router_rx_packet_to_queue(RouterHandle* router, const PacketView* packet);
VORL_API int32_t vorl_router_rx_packet_to_queue_from_side(RouterHandle* router, uint32_t side_id,
                                                          const PacketView* packet);
VORL_API int32_t vorl_router_rx_packed_packet_to_queue(RouterHandle* router, const uint8_t* bytes, size_t len);
VORL_API int32_t vorl_router_rx_packed_packet_to_queue_from_side(RouterHandle* router, uint32_t side_id,
                                                                 const uint8_t* bytes, size_t len);
/* Sends the packet by route selection (local handlers included). */
VORL_API int32_t vorl_router_transmit_message(RouterHandle* router, const PacketView* packet);
/* Puts it on the TX queue instead. */
VORL_API int32_t vorl_router_transmit_message_queue(RouterHandle* router, const PacketView* packet);
/* Sends (or queues) a packed envelope; null bytes give -10 even with len 0. */
VORL_API int32_t vorl_router_transmit_packed_message(RouterHandle* router, const uint8_t* bytes, size_t len);
VORL_API int32_t vorl_router_transmit_packed_message_queue(RouterHandle* router, const uint8_t* bytes, size_t len);

/* ===== Routers: routes =====
 * A source is the router itself (src_side_id -1: what it originates) or a side (what arrives on it); below
 * -1: -10. Destinations are sides (negative: -10; not in use: -10). Each change restarts the announcements. */

/* Allows (1) or forbids (0) traffic from the source to leave by the destination side. */
VORL_API int32_t vorl_router_set_route(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id,
                                       uint8_t enabled);
VORL_API int32_t vorl_router_clear_route(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id);
/* Per data type (-3 unregistered): once a type has entries for a source, only enabled destinations carry it. */
VORL_API int32_t vorl_router_set_typed_route(RouterHandle* router, int32_t src_side_id, uint32_t ty,
                                             int32_t dst_side_id, uint8_t enabled);
VORL_API int32_t vorl_router_clear_typed_route(RouterHandle* router, int32_t src_side_id, uint32_t ty,
                                               int32_t dst_side_id);
/* Weight for weighted selection (default 1; 0 leaves the side out of it). */
VORL_API int32_t vorl_router_set_route_weight(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id,
                                              uint32_t weight);
VORL_API int32_t vorl_router_clear_route_weight(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id);
/* Priority for failover selection (lowest first). */
VORL_API int32_t vorl_router_set_route_priority(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id,
                                                uint32_t priority);
VORL_API int32_t vorl_router_clear_route_priority(RouterHandle* router, int32_t src_side_id, int32_t dst_side_id);
/* How one side is chosen among the allowed: 0 every side (fan-out), 1 weighted round robin, 2 failover;
 * above 2: -10. */
VORL_API int32_t vorl_router_set_source_route_mode(RouterHandle* router, int32_t src_side_id, uint32_t mode);
VORL_API int32_t vorl_router_clear_source_route_mode(RouterHandle* router, int32_t src_side_id);

/* ===== Routers: processing =====
 * The host calls vorl_router_periodic regularly. The queue loop with timeout 0 alternates one TX and one RX
 * item until both queues are empty; with t > 0 it sends for up to t/2 ms, then receives for the rest. The
 * first error ends a call. From one of the router's own side callbacks these return 0 at once. */

/* Time-sync poll, discovery poll, then the queue loop. */
VORL_API int32_t vorl_router_periodic(RouterHandle* router, uint32_t timeout_ms);
/* The same function as vorl_router_periodic. */
VORL_API int32_t vorl_router_process_all_queues_with_timeout(RouterHandle* router, uint32_t timeout_ms);
VORL_API int32_t vorl_router_process_all_queues(RouterHandle* router);
/* vorl_router_periodic without the time-sync poll. */
VORL_API int32_t vorl_router_periodic_no_timesync(RouterHandle* router, uint32_t timeout_ms);
/* The polls, then one queue only. */
VORL_API int32_t vorl_router_process_rx_queue(RouterHandle* router);
VORL_API int32_t vorl_router_process_rx_queue_with_timeout(RouterHandle* router, uint32_t timeout_ms);
VORL_API int32_t vorl_router_process_tx_queue(RouterHandle* router);
VORL_API int32_t vorl_router_process_tx_queue_with_timeout(RouterHandle* router, uint32_t timeout_ms);
/* One poll; did_work (may be null) gets 1 when it sent something, else 0. */
VORL_API int32_t vorl_router_poll_timesync(RouterHandle* router, uint8_t* did_work);
VORL_API int32_t vorl_router_poll_discovery(RouterHandle* router, uint8_t* did_work);
/* Announces now; the announce interval doubles (up to 5000 ms) as after a periodic announcement. */
VORL_API int32_t vorl_router_announce_discovery(RouterHandle* router);
/* Tells the neighbours this router leaves. */
VORL_API int32_t vorl_router_announce_leave(RouterHandle* router);
/* Empty both queues, the RX queue or the TX queue. */
VORL_API int32_t vorl_router_clear_queues(RouterHandle* router);
VORL_API int32_t vorl_router_clear_rx_queue(RouterHandle* router);
VORL_API int32_t vorl_router_clear_tx_queue(RouterHandle* router);

/* ===== Routers: logging =====
 * A new packet of type ty (-3 unregistered) from this router to the type's endpoints. timestamp_ms null:
 * the network time, else the router's clock; queue 0 sends now, else queues. Values are written
 * little-endian as given, never converted to the type's element kind. Byte and typed logging pad a static
 * type's payload with zero bytes or cut it to the type's size; float logging does not (-4 on a mismatch). */

VORL_API int32_t vorl_router_log_bytes(RouterHandle* router, uint32_t ty, const uint8_t* data, size_t len);
VORL_API int32_t vorl_router_log_bytes_ex(RouterHandle* router, uint32_t ty, const uint8_t* data, size_t len,
                                          const uint64_t* timestamp_ms, uint8_t queue);
/* The same function as vorl_router_log_bytes_ex. */
VORL_API int32_t vorl_router_log_string_ex(RouterHandle* router, uint32_t ty, const uint8_t* data, size_t len,
                                           const uint64_t* timestamp_ms, uint8_t queue);
VORL_API int32_t vorl_router_log_f32(RouterHandle* router, uint32_t ty, const float* values, size_t count);
VORL_API int32_t vorl_router_log_f32_ex(RouterHandle* router, uint32_t ty, const float* values, size_t count,
                                        const uint64_t* timestamp_ms, uint8_t queue);
/* count elements of elem_size bytes (1, 2, 4, 8 or 16; float: 4 or 8) of kind elem_kind (0 unsigned,
 * 1 signed, 2 float); other sizes and kinds -10, as is a static type whose size is not a whole number of
 * elements. -14 for no element at all (an empty dynamic payload, or a static type of size 0 that is not
 * NoData). */
VORL_API int32_t vorl_router_log_typed(RouterHandle* router, uint32_t ty, const void* data, size_t count,
                                       size_t elem_size, uint32_t elem_kind);
VORL_API int32_t vorl_router_log_queue_typed(RouterHandle* router, uint32_t ty, const void* data, size_t count,
                                             size_t elem_size, uint32_t elem_kind);
VORL_API int32_t vorl_router_log_typed_ex(RouterHandle* router, uint32_t ty, const void* data, size_t count,
                                          size_t elem_size, uint32_t elem_kind, const uint64_t* timestamp_ms,
                                          uint8_t queue);

/* ===== Routers: peer-to-peer messages and streams =====
 * Messages go from a source port of this router to a destination port of a peer named by its network
 * address or hostname (as the router's address book knows it; unknown: -10). Several callbacks may be bound
 * to one port: each message goes to all of them in binding order, the first failing one ending the delivery
 * (the reception then sees -14); clearing the port drops them all. The callbacks run with no router lock
 * held. Views handed to them are valid only until they return; texts are not zero-terminated. */

typedef struct P2pMessageView {
  const char* source_hostname;
  size_t source_hostname_len;
  uint32_t source_address;
  uint16_t source_port;
  uint16_t destination_port;
  const uint8_t* payload;
  size_t payload_len;
} P2pMessageView;

/* Stream event kinds. */
enum {
  VORL_P2P_STREAM_ACCEPTED = 1, /* a peer opened a stream to a bound port */
  VORL_P2P_STREAM_CONNECTED = 2, /* the peer accepted a stream this router opened */
  VORL_P2P_STREAM_DATA = 3,
  VORL_P2P_STREAM_CLOSED = 4,
  VORL_P2P_STREAM_RESET = 5
};

typedef struct P2pStreamEventView {
  uint8_t kind; /* VORL_P2P_STREAM_* */
  uint32_t stream_id; /* this router's id of the stream */
  uint32_t peer_stream_id;
  uint32_t sequence;
  const char* peer_hostname;
  size_t peer_hostname_len;
  uint32_t peer_address;
  uint16_t local_port;
  uint16_t peer_port;
  const uint8_t* payload;
  size_t payload_len;
} P2pStreamEventView;

typedef int (*P2pHandlerFn)(const P2pMessageView* message, void* user);
typedef int (*P2pStreamHandlerFn)(const P2pStreamEventView* event, void* user);

/* Adds a callback to the port's list; -10 for port 0 or a null callback. user must stay valid until the port
 * is cleared or the router freed. */
VORL_API int32_t vorl_router_bind_p2p_port(RouterHandle* router, uint16_t port, P2pHandlerFn handler, void* user);
VORL_API int32_t vorl_router_bind_p2p_stream_port(RouterHandle* router, uint16_t port, P2pStreamHandlerFn handler,
                                                  void* user);
/* Drops every callback of the port (an unbound port: nothing happens); 0. */
VORL_API int32_t vorl_router_clear_p2p_port(RouterHandle* router, uint16_t port);
VORL_API int32_t vorl_router_clear_p2p_stream_port(RouterHandle* router, uint16_t port);
/* One message (src_port 0 allowed, dst_port 0: -10). A message to this router itself is delivered at once.
 * -12 for a hostname or payload too long for one frame. */
VORL_API int32_t vorl_router_send_p2p_to_address(RouterHandle* router, uint32_t address, uint16_t dst_port,
                                                 uint16_t src_port, const uint8_t* payload, size_t len);
VORL_API int32_t vorl_router_send_p2p_to_hostname(RouterHandle* router, const char* hostname, size_t hostname_len,
                                                  uint16_t dst_port, uint16_t src_port, const uint8_t* payload,
                                                  size_t len);
/* Opens a stream (either port 0: -10) and stores its id in stream_id (required) on success only; -14 when no
 * stream id is left. */
VORL_API int32_t vorl_router_open_p2p_stream_to_address(RouterHandle* router, uint32_t address, uint16_t dst_port,
                                                        uint16_t src_port, uint32_t* stream_id);
VORL_API int32_t vorl_router_open_p2p_stream_to_hostname(RouterHandle* router, const char* hostname,
                                                         size_t hostname_len, uint16_t dst_port, uint16_t src_port,
                                                         uint32_t* stream_id);
/* Data, close and reset on an open stream; -10 for a stream id that is not open. */
VORL_API int32_t vorl_router_send_p2p_stream(RouterHandle* router, uint32_t stream_id, const uint8_t* payload,
                                             size_t len);
VORL_API int32_t vorl_router_close_p2p_stream(RouterHandle* router, uint32_t stream_id);
VORL_API int32_t vorl_router_reset_p2p_stream(RouterHandle* router, uint32_t stream_id);

/* ===== Crypto (process-wide, no lock: register and clear before sharing) =====
 * Sealing and opening use the provider while one is registered, else the software key slot of key_id. */

/* A host's sealing: writes ciphertext and tag, stores their lengths (0 before the call); 0 is success. */
typedef int (*CryptoSealFn)(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
                            size_t aad_len, const uint8_t* plaintext, size_t plaintext_len, uint8_t* ciphertext_out,
                            size_t ciphertext_cap, size_t* ciphertext_len, uint8_t* tag_out, size_t tag_cap,
                            size_t* tag_len, void* user);
/* A host's opening: writes the plaintext, stores its length (0 before the call); 0 is success. */
typedef int (*CryptoOpenFn)(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
                            size_t aad_len, const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* tag,
                            size_t tag_len, uint8_t* out, size_t out_cap, size_t* out_len, void* user);

typedef struct ManagedCredentialInfo {
  uint64_t value_a;
  uint32_t value_b;
  uint64_t value_c;
  uint64_t valid_from;
  uint64_t valid_until; /* inclusive */
  uint32_t value_d;
} ManagedCredentialInfo;

/* Size of a managed credential record. */
#define VORL_MANAGED_CREDENTIAL_SIZE 80

/* Makes seal and open the provider, replacing any earlier one; -10 (nothing changes) when either is null.
 * The callbacks run on the thread that seals or opens, routers included. */
VORL_API int32_t vorl_crypto_register_provider(CryptoSealFn seal, CryptoOpenFn open, void* user);
/* Forgets the provider; the software key slots are used again. */
VORL_API void vorl_crypto_clear_provider(void);
/* Puts a key (16 bytes or more; other lengths than 32 stand for their SHA-256) in the slot of key_id, else the
 * lowest free of eight; -10 for a null or short key, -5 when all slots hold other ids. A replaced key is wiped. */
VORL_API int32_t vorl_crypto_register_software_key(uint32_t key_id, const uint8_t* key, size_t key_len);
/* Frees every slot and wipes the keys. */
VORL_API void vorl_crypto_clear_software_keys(void);
/* Seals plaintext (ciphertext_out may be plaintext itself, not otherwise overlap it). Outputs and length
 * pointers required (-10); -5 buffers too small (tag needs 16); -10 unknown key id; -9 provider failure. */
VORL_API int32_t vorl_crypto_seal(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
                                  size_t aad_len, const uint8_t* plaintext, size_t plaintext_len,
                                  uint8_t* ciphertext_out, size_t ciphertext_cap, size_t* ciphertext_len,
                                  uint8_t* tag_out, size_t tag_cap, size_t* tag_len);
/* Opens what vorl_crypto_seal sealed. out and out_len required (-10); -5 tag not 16 bytes or out too small;
 * -10 unknown key id; -9 tag mismatch (nothing written) or provider failure. */
VORL_API int32_t vorl_crypto_open(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
                                  size_t aad_len, const uint8_t* ciphertext, size_t ciphertext_len,
                                  const uint8_t* tag, size_t tag_len, uint8_t* out, size_t out_cap,
                                  size_t* out_len);
/* Writes an 80-byte credential authenticated under master_key (16 bytes or more) and stores 80 in out_len;
 * -10 for a null or short key, null outputs or out_cap below 80. */
VORL_API int32_t vorl_crypto_issue_managed_credential(const uint8_t* master_key, size_t master_key_len,
                                                      uint64_t value_a, uint32_t value_b, uint64_t value_c,
                                                      uint64_t valid_from, uint64_t valid_until, uint32_t value_d,
                                                      uint8_t* out, size_t out_cap, size_t* out_len);
/* Fills out from a genuine credential valid at now; -10 for a short key, a record not 80 bytes or without
 * its magic, a null out; -9 outside the window (checked first) or a tag mismatch. */
VORL_API int32_t vorl_crypto_verify_managed_credential(const uint8_t* master_key, size_t master_key_len,
                                                       const uint8_t* credential, size_t credential_len,
                                                       uint64_t now, ManagedCredentialInfo* out);

/* ===== Routers: time, network variables, address and exports =====
 * Texts (hostnames, sender ids) are UTF-8 bytes and a length, not zero-terminated; null with a length, or
 * bytes that are not UTF-8, give -10. Payload and envelope bytes likewise. */

/* The network time as a router reads it now; an unknown field has its has_ byte 0 and reads 0. */
typedef struct NetworkTimeInfo {
  uint8_t has_unix_time_ms;
  uint64_t unix_time_ms; /* milliseconds since 1970-01-01 UTC */
  uint8_t has_year;
  int32_t year;
  uint8_t has_month;
  uint8_t month;
  uint8_t has_day;
  uint8_t day;
  uint8_t has_hour;
  uint8_t hour;
  uint8_t has_minute;
  uint8_t minute;
  uint8_t has_second;
  uint8_t second;
  uint8_t has_nanosecond;
  uint32_t nanosecond;
} NetworkTimeInfo;

/* Told of each changed value of a network variable; non-zero is a failure that stops the later callbacks. */
typedef int (*NetworkVariableUpdateFn)(const PacketView* value, void* user);

/* Fills out; -14 (out untouched) when the router knows no network time at all. */
VORL_API int32_t vorl_router_get_network_time(RouterHandle* router, NetworkTimeInfo* out);
/* Stores the network time in Unix milliseconds; -14 when there is none, or none with a whole date and time. */
VORL_API int32_t vorl_router_get_network_time_ms(RouterHandle* router, uint64_t* out);
/* The host's own idea of the time, whole or in parts, unchecked. A whole date and time sets the network time
 * (this router becomes a time source); parts only fill in fields until one is known. Millisecond forms
 * store millisecond x 1000000 nanoseconds, 4294967295 when that is more. */
VORL_API int32_t vorl_router_set_local_network_date(RouterHandle* router, int32_t year, uint8_t month, uint8_t day);
VORL_API int32_t vorl_router_set_local_network_datetime(RouterHandle* router, int32_t year, uint8_t month, uint8_t day,
                                                        uint8_t hour, uint8_t minute, uint8_t second);
VORL_API int32_t vorl_router_set_local_network_datetime_millis(RouterHandle* router, int32_t year, uint8_t month,
                                                               uint8_t day, uint8_t hour, uint8_t minute,
                                                               uint8_t second, uint16_t millisecond);
VORL_API int32_t vorl_router_set_local_network_datetime_nanos(RouterHandle* router, int32_t year, uint8_t month,
                                                              uint8_t day, uint8_t hour, uint8_t minute,
                                                              uint8_t second, uint32_t nanosecond);
VORL_API int32_t vorl_router_set_local_network_time_hm(RouterHandle* router, uint8_t hour, uint8_t minute);
VORL_API int32_t vorl_router_set_local_network_time_hms(RouterHandle* router, uint8_t hour, uint8_t minute,
                                                        uint8_t second);
VORL_API int32_t vorl_router_set_local_network_time_hms_millis(RouterHandle* router, uint8_t hour, uint8_t minute,
                                                               uint8_t second, uint16_t millisecond);
VORL_API int32_t vorl_router_set_local_network_time_hms_nanos(RouterHandle* router, uint8_t hour, uint8_t minute,
                                                              uint8_t second, uint32_t nanosecond);
/* Any set of fields: each value is used when its has_ byte is non-zero. */
VORL_API int32_t vorl_router_set_local_network_time(RouterHandle* router, uint8_t has_year, int32_t year,
                                                    uint8_t has_month, uint8_t month, uint8_t has_day, uint8_t day,
                                                    uint8_t has_hour, uint8_t hour, uint8_t has_minute,
                                                    uint8_t minute, uint8_t has_second, uint8_t second,
                                                    uint8_t has_nanosecond, uint32_t nanosecond);
/* enabled 0: time synchronisation off (nothing else is looked at). Else role 0 consumer, 1 contender, 2
 * fallback (above 2: -10); lower priority wins; maximum slew 50000 ppm; a consumer may take over as source.
 * Either way the network time starts afresh. */
VORL_API int32_t vorl_router_configure_timesync(RouterHandle* router, uint8_t enabled, uint32_t role,
                                                uint64_t priority, uint64_t source_timeout_ms,
                                                uint64_t announce_interval_ms, uint64_t request_interval_ms);

/* Network variables: the latest value of a data type, shared by the routers of a network. Types 1 to 18
 * are the library's own: -3. Values go in and out as packed envelopes holding one packet of the type. */

/* Makes ty a network variable with access flags (replacing earlier ones); -11 later refuses a read or write. */
VORL_API int32_t vorl_router_enable_network_variable(RouterHandle* router, uint32_t ty, uint8_t can_read,
                                                     uint8_t can_write);
/* The same, readable and writable. */
VORL_API int32_t vorl_router_enable_managed_variable(RouterHandle* router, uint32_t ty);
/* Forgets ty's flags, value and callbacks; null does nothing. */
VORL_API void vorl_router_disable_managed_variable(RouterHandle* router, uint32_t ty);
/* Adds a callback (after those already there) for ty's changes and enables ty; -10 for a null fn. */
VORL_API int32_t vorl_router_on_network_variable_update(RouterHandle* router, uint32_t ty,
                                                        NetworkVariableUpdateFn fn, void* user);
/* Keeps the envelope's value and sends it to the network. -10 for null bytes (even with len 0); -13 when
 * they do not unpack; the packet's validation code; -11 when ty is not writable. */
VORL_API int32_t vorl_router_set_network_variable_packed(RouterHandle* router, const uint8_t* bytes, size_t len);
/* Keeps the envelope's value as known here, sending nothing; errors as vorl_router_set_network_variable_packed
 * but no access flag is checked. */
VORL_API int32_t vorl_router_seed_managed_variable_packed(RouterHandle* router, const uint8_t* bytes, size_t len);
/* Byte-out copy of the value held as an envelope: its length, 0 when none is held, -4 (nothing written) when
 * dst is shorter, -10 for a null dst. Asks the network for a fresh value when none is held or the one held
 * is older than stale_after_ms (0: any age will do); the answer arrives later. -11 when ty is not readable. */
VORL_API int32_t vorl_router_get_network_variable_packed(RouterHandle* router, uint32_t ty, uint32_t stale_after_ms,
                                                         uint8_t* dst, size_t dst_len);
/* The length vorl_router_get_network_variable_packed would give (asking the network alike). */
VORL_API int32_t vorl_router_get_network_variable_packed_len(RouterHandle* router, uint32_t ty,
                                                             uint32_t stale_after_ms);
/* As vorl_router_get_network_variable_packed for the value held, asking nothing and checking no flag. */
VORL_API int32_t vorl_router_cached_managed_variable_packed(RouterHandle* router, uint32_t ty, uint8_t* dst,
                                                            size_t dst_len);
VORL_API int32_t vorl_router_cached_managed_variable_packed_len(RouterHandle* router, uint32_t ty);
/* Asks the network for ty's value; -11 when ty is not readable. */
VORL_API int32_t vorl_router_request_managed_variable(RouterHandle* router, uint32_t ty);

/* Address mode 0 derives the address from the hostname, 1 and 2 take requested_address (0 counts as 1;
 * the higher mode keeps its address in a conflict); above 2: -10. */
VORL_API int32_t vorl_router_configure_address(RouterHandle* router, uint8_t address_mode,
                                               uint32_t requested_address);
VORL_API int32_t vorl_router_current_address(RouterHandle* router, uint32_t* out);
/* The address a peer of that hostname announced; -10 when the router has not heard of it. */
VORL_API int32_t vorl_router_resolve_hostname_address(RouterHandle* router, const char* hostname,
                                                      size_t hostname_len, uint32_t* out);
/* Renames the router (its hostname); empty is allowed. */
VORL_API int32_t vorl_router_set_sender_id(RouterHandle* router, const char* sender_id, size_t sender_id_len);

/* Exports as compact JSON text (text-out rule), built afresh on each call: a _len call and the export after
 * it may differ when the router changed in between. Exporting the topology first forgets announcers not
 * heard for 30 s. Client statistics of a sender the router knows nothing of are the text "null". */
VORL_API int32_t vorl_router_export_runtime_stats(RouterHandle* router, char* dst, size_t dst_len);
VORL_API int32_t vorl_router_export_runtime_stats_len(RouterHandle* router);
VORL_API int32_t vorl_router_export_topology(RouterHandle* router, char* dst, size_t dst_len);
VORL_API int32_t vorl_router_export_topology_len(RouterHandle* router);
VORL_API int32_t vorl_router_export_client_stats(RouterHandle* router, const char* sender_id, size_t sender_id_len,
                                                 char* dst, size_t dst_len);
VORL_API int32_t vorl_router_export_client_stats_len(RouterHandle* router, const char* sender_id,
                                                     size_t sender_id_len);
VORL_API int32_t vorl_router_export_memory_layout(RouterHandle* router, char* dst, size_t dst_len);
VORL_API int32_t vorl_router_export_memory_layout_len(RouterHandle* router);

/* ===== Relays =====
 * A relay only forwards: what it receives waits in its RX queue until a processing call routes and sends it.
 * Sides, routes and processing behave as the router functions of the same name, with these differences. Its
 * sender id starts as "RELAY". Failing side callbacks are -14 ("relay tx error", "relay packet tx error"). */

/* A new relay, or null for an invalid memory config or one whose memory cannot be had (null: the defaults).
 * now_ms null: the relay's time stays 0, so nothing it schedules by time falls due and no timeout ends a
 * processing call. */
VORL_API RelayHandle* vorl_relay_new(NowMsFn now_ms, void* clock_user);
VORL_API RelayHandle* vorl_relay_new_with_memory(NowMsFn now_ms, void* clock_user, const MemoryConfig* memory);
/* Announces the relay's departure, sends what its TX queue holds (errors ignored) and frees it; null does
 * nothing. Not from one of its own callbacks. */
VORL_API void vorl_relay_free(RelayHandle* relay);
VORL_API int32_t vorl_relay_add_side_packed(RelayHandle* relay, const char* name, size_t name_len, PackedTxFn tx,
                                            void* user, uint8_t reliable_enabled);
/* max_frame_bytes 0: plain envelopes (no header templates). */
VORL_API int32_t vorl_relay_add_side_packed_small_packets(RelayHandle* relay, const char* name, size_t name_len,
                                                          PackedTxFn tx, void* user, uint8_t reliable_enabled,
                                                          uint64_t max_frame_bytes);
VORL_API int32_t vorl_relay_add_side_packed_profile(RelayHandle* relay, const char* name, size_t name_len,
                                                    PackedTxFn tx, void* user, uint8_t reliable_enabled,
                                                    uint32_t profile, uint64_t max_frame_bytes,
                                                    uint64_t compact_header_target_bytes,
                                                    uint64_t max_side_transport_templates);
VORL_API int32_t vorl_relay_add_side_packet(RelayHandle* relay, const char* name, size_t name_len, PacketTxFn tx,
                                            void* user, uint8_t reliable_enabled);
VORL_API int32_t vorl_relay_remove_side(RelayHandle* relay, int32_t side_id);
VORL_API int32_t vorl_relay_set_side_ingress_enabled(RelayHandle* relay, int32_t side_id, uint8_t enabled);
VORL_API int32_t vorl_relay_set_side_egress_enabled(RelayHandle* relay, int32_t side_id, uint8_t enabled);
VORL_API int32_t vorl_relay_note_side_link_probe_sample(RelayHandle* relay, int32_t side_id, uint64_t bytes,
                                                        uint64_t duration_ms);
/* Checks and queues what arrives; -9 for a side not in use or with ingress off. A compact frame naming a
 * header template the relay does not know is -13. */
VORL_API int32_t vorl_relay_rx_packed_from_side(RelayHandle* relay, uint32_t side_id, const uint8_t* bytes,
                                                size_t len);
VORL_API int32_t vorl_relay_rx_packet_from_side(RelayHandle* relay, uint32_t side_id, const PacketView* packet);
/* src_side_id -1 names the relay's own packets. */
VORL_API int32_t vorl_relay_set_route(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id,
                                      uint8_t enabled);
VORL_API int32_t vorl_relay_clear_route(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id);
VORL_API int32_t vorl_relay_set_typed_route(RelayHandle* relay, int32_t src_side_id, uint32_t ty,
                                            int32_t dst_side_id, uint8_t enabled);
VORL_API int32_t vorl_relay_clear_typed_route(RelayHandle* relay, int32_t src_side_id, uint32_t ty,
                                              int32_t dst_side_id);
VORL_API int32_t vorl_relay_set_route_weight(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id,
                                             uint32_t weight);
VORL_API int32_t vorl_relay_clear_route_weight(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id);
VORL_API int32_t vorl_relay_set_route_priority(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id,
                                               uint32_t priority);
VORL_API int32_t vorl_relay_clear_route_priority(RelayHandle* relay, int32_t src_side_id, int32_t dst_side_id);
VORL_API int32_t vorl_relay_set_source_route_mode(RelayHandle* relay, int32_t src_side_id, uint32_t mode);
VORL_API int32_t vorl_relay_clear_source_route_mode(RelayHandle* relay, int32_t src_side_id);
/* The discovery poll, then every queue. From inside one of the relay's own side callbacks these return 0 at
 * once (after the poll), except the RX queue processing. */
VORL_API int32_t vorl_relay_periodic(RelayHandle* relay, uint32_t timeout_ms);
VORL_API int32_t vorl_relay_process_all_queues(RelayHandle* relay);
VORL_API int32_t vorl_relay_process_all_queues_with_timeout(RelayHandle* relay, uint32_t timeout_ms);
VORL_API int32_t vorl_relay_process_rx_queue(RelayHandle* relay);
VORL_API int32_t vorl_relay_process_rx_queue_with_timeout(RelayHandle* relay, uint32_t timeout_ms);
VORL_API int32_t vorl_relay_process_tx_queue(RelayHandle* relay);
VORL_API int32_t vorl_relay_process_tx_queue_with_timeout(RelayHandle* relay, uint32_t timeout_ms);
/* One discovery poll (which queues what it sends); did_work (may be null) gets 1 when it announced, else 0. */
VORL_API int32_t vorl_relay_poll_discovery(RelayHandle* relay, uint8_t* did_work);
/* Queues an announcement on every side now, each in full. */
VORL_API int32_t vorl_relay_announce_discovery(RelayHandle* relay);
/* Queues on every side the news that this relay leaves. */
VORL_API int32_t vorl_relay_announce_leave(RelayHandle* relay);
/* Empties the RX and TX queues; always 0 for a relay. */
VORL_API int32_t vorl_relay_clear_queues(RelayHandle* relay);
/* Renames the relay; empty is allowed. */
VORL_API int32_t vorl_relay_set_sender_id(RelayHandle* relay, const char* sender_id, size_t sender_id_len);
/* The four exports, as the router's (the memory layout's "kind" is "relay"). */
VORL_API int32_t vorl_relay_export_runtime_stats(RelayHandle* relay, char* dst, size_t dst_len);
VORL_API int32_t vorl_relay_export_runtime_stats_len(RelayHandle* relay);
VORL_API int32_t vorl_relay_export_topology(RelayHandle* relay, char* dst, size_t dst_len);
VORL_API int32_t vorl_relay_export_topology_len(RelayHandle* relay);
VORL_API int32_t vorl_relay_export_client_stats(RelayHandle* relay, const char* sender_id, size_t sender_id_len,
                                                char* dst, size_t dst_len);
VORL_API int32_t vorl_relay_export_client_stats_len(RelayHandle* relay, const char* sender_id,
                                                    size_t sender_id_len);
VORL_API int32_t vorl_relay_export_memory_layout(RelayHandle* relay, char* dst, size_t dst_len);
VORL_API int32_t vorl_relay_export_memory_layout_len(RelayHandle* relay);

#ifdef __cplusplus
}
#endif

#endif /* VORLNET_VORLNET_H */
