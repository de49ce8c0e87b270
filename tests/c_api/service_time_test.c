/* Network time, the host's local time and time-synchronisation settings. */
#include <string.h>

#include "harness.h"
#include "service_net.h"

/* Expected network times are this base plus the offset into the day, for example START_MS + 123
   for 0.123456789 s after midnight. */
#define START_MS 1767225600000ull /* 2026-01-01 00:00:00 UTC */

/* The 0xAB fill and the 7 show that a -14 return writes nothing. Null out-pointers still give -10. */
static void no_network_time_is_minus_14_and_leaves_the_record(void) {
  RouterHandle* r = net_router("clockless");
  NetworkTimeInfo info, untouched;
  uint64_t ms = 7;
  memset(&info, 0xAB, sizeof info);
  memcpy(&untouched, &info, sizeof info);
  CHECK_EQ(vorl_router_get_network_time(r, &info), -14);
  CHECK_MEM(&info, &untouched, sizeof info);
  CHECK_EQ(vorl_router_get_network_time_ms(r, &ms), -14);
  CHECK_EQ(ms, 7);
  CHECK_EQ(vorl_router_get_network_time(r, NULL), -10);
  CHECK_EQ(vorl_router_get_network_time_ms(r, NULL), -10);
  net_free_all();
}

static void a_whole_local_date_and_time_becomes_the_network_time(void) {
  RouterHandle* r = net_router("clocked");
  NetworkTimeInfo info;
  uint64_t ms = 0;
  /* Pins the fixture clock so that the later 2500 ms advance is measured from the moment the time
     is set. */
  net_set_now(1000);
  /* 123456789 ns is kept as 123 ms: the milliseconds read START_MS + 123 and the nanosecond field
     reads 123000000, so the digits below a millisecond are dropped. */
  CHECK_EQ(vorl_router_set_local_network_datetime_nanos(r, 2026, 1, 1, 0, 0, 0, 123456789), 0);
  CHECK_EQ(vorl_router_get_network_time_ms(r, &ms), 0);
  CHECK_EQ(ms, START_MS + 123);
  CHECK_EQ(vorl_router_get_network_time(r, &info), 0);
  CHECK_EQ(info.has_unix_time_ms, 1);
  CHECK_EQ(info.unix_time_ms, START_MS + 123);
  CHECK_EQ(info.has_year, 1);
  CHECK_EQ(info.year, 2026);
  CHECK_EQ(info.has_month + info.has_day + info.has_hour + info.has_minute + info.has_second, 5);
  CHECK_EQ(info.month, 1);
  CHECK_EQ(info.day, 1);
  CHECK_EQ(info.hour + info.minute + info.second, 0);
  CHECK_EQ(info.has_nanosecond, 1);
  CHECK_EQ(info.nanosecond, 123000000);

  /* The network time runs on with the router's clock. */
  net_advance(2500);
  /* After 2500 ms on the router's clock: 123 + 2500 = 2623 ms past the start of 2026. */
  CHECK_EQ(vorl_router_get_network_time_ms(r, &ms), 0);
  CHECK_EQ(ms, START_MS + 2623);

  /* Once set, the network clock is only steered by later local times. */
  CHECK_EQ(vorl_router_set_local_network_datetime(r, 2027, 6, 15, 12, 30, 45), 0);
  /* A later whole datetime on a router that already has a network time leaves the year at 2026, so
     it does not jump the clock. */
  CHECK_EQ(vorl_router_get_network_time(r, &info), 0);
  CHECK_EQ(info.year, 2026);
  net_free_all();

  /* The whole forms without nanoseconds and with milliseconds. */
  r = net_router("clocked-2");
  /* On a fresh router the whole datetime is taken as it is, with the nanosecond field at 0. */
  CHECK_EQ(vorl_router_set_local_network_datetime(r, 2027, 6, 15, 12, 30, 45), 0);
  CHECK_EQ(vorl_router_get_network_time(r, &info), 0);
  CHECK_EQ(info.year, 2027);
  CHECK_EQ(info.month, 6);
  CHECK_EQ(info.day, 15);
  CHECK_EQ(info.hour, 12);
  CHECK_EQ(info.minute, 30);
  CHECK_EQ(info.second, 45);
  CHECK_EQ(info.nanosecond, 0);
  net_free_all();
  r = net_router("clocked-3");
  /* 1 s plus 250 ms gives START_MS + 1250. */
  CHECK_EQ(vorl_router_set_local_network_datetime_millis(r, 2026, 1, 1, 0, 0, 1, 250), 0);
  CHECK_EQ(vorl_router_get_network_time_ms(r, &ms), 0);
  CHECK_EQ(ms, START_MS + 1250);
  net_free_all();
}

/* What a router reads after one call setting parts of the time. */
typedef struct {
  /* which picks the call in set_parts. The has flags and nanosecond are what get_network_time
     should report after it. */
  const char* name;
  int which;
  uint8_t has_year, has_day, has_hour, has_second, has_nanosecond;
  uint32_t nanosecond;
} PartsRow;

/* One call per case. Every case sets only parts of the time, so none of them gives a Unix time. */
static int32_t set_parts(RouterHandle* r, int which) {
  switch (which) {
    case 0: return vorl_router_set_local_network_date(r, 2031, 2, 3);
    case 1: return vorl_router_set_local_network_time_hm(r, 10, 20);
    case 2: return vorl_router_set_local_network_time_hms(r, 10, 20, 30);
    case 3: return vorl_router_set_local_network_time_hms_millis(r, 10, 20, 30, 999);
    /* 5000 ms is 5e9 ns, more than a u32 holds; the row expects the nanosecond field held at
       4294967295 rather than wrapped. */
    case 4: return vorl_router_set_local_network_time_hms_millis(r, 10, 20, 30, 5000);
    case 5: return vorl_router_set_local_network_time_hms_nanos(r, 10, 20, 30, 42);
    /* has-bytes: the year and second only; the other values are ignored */
    default: return vorl_router_set_local_network_time(r, 1, 2033, 0, 99, 0, 99, 0, 99, 0, 99, 1, 7, 0, 99);
  }
}

/* Each row runs on a fresh router, so no earlier call can fill a field. Without a whole date and
   time, has_unix_time_ms stays 0 and the millisecond read is -14. */
static void parts_of_the_time_fill_in_only_their_fields(void) {
  static const PartsRow rows[] = {
      {"date", 0, 1, 1, 0, 0, 0, 0},
      {"hour and minute", 1, 0, 0, 1, 0, 0, 0},
      {"hour, minute, second", 2, 0, 0, 1, 1, 0, 0},
      {"with 999 ms", 3, 0, 0, 1, 1, 1, 999000000u},
      {"with 5000 ms: held at the largest u32", 4, 0, 0, 1, 1, 1, 4294967295u},
      {"with nanoseconds", 5, 0, 0, 1, 1, 1, 42},
      {"any fields by has-bytes", 6, 1, 0, 0, 1, 0, 0},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    RouterHandle* r = net_router("parts");
    NetworkTimeInfo info;
    uint64_t ms = 0;
    CHECK_EQ_ROW(set_parts(r, rows[i].which), 0, rows[i].name);
    CHECK_EQ_ROW(vorl_router_get_network_time(r, &info), 0, rows[i].name);
    CHECK_EQ_ROW(info.has_unix_time_ms, 0, rows[i].name);
    CHECK_EQ_ROW(info.has_year, rows[i].has_year, rows[i].name);
    CHECK_EQ_ROW(info.has_day, rows[i].has_day, rows[i].name);
    CHECK_EQ_ROW(info.has_hour, rows[i].has_hour, rows[i].name);
    CHECK_EQ_ROW(info.has_second, rows[i].has_second, rows[i].name);
    CHECK_EQ_ROW(info.has_nanosecond, rows[i].has_nanosecond, rows[i].name);
    CHECK_EQ_ROW(info.nanosecond, rows[i].nanosecond, rows[i].name);
    CHECK_EQ_ROW(vorl_router_get_network_time_ms(r, &ms), -14, rows[i].name);
    /* Only the has-bytes call is checked for its values: 2033 and 7 arrive, and the month, whose
       flag is 0, reads 0. */
    if (rows[i].which == 6) {
      CHECK_EQ(info.year, 2033);
      CHECK_EQ(info.second, 7);
      CHECK_EQ(info.month, 0); /* unknown fields read 0 */
    }
    net_free_all();
  }
}

/* While enabled, roles 3 and 7 are refused with -10 and the time already set survives. Disabling
   clears the time (-14), and roles 2 and 0 are accepted afterwards. */
static void timesync_settings_are_checked_only_when_enabled(void) {
  RouterHandle* r = net_router("settings");
  uint64_t ms = 0;
  CHECK_EQ(vorl_router_set_local_network_datetime(r, 2026, 1, 1, 0, 0, 0), 0);
  CHECK_EQ(vorl_router_configure_timesync(r, 1, 3, 10, 5000, 1000, 1000), -10);
  CHECK_EQ(vorl_router_configure_timesync(r, 1, 7, 10, 5000, 1000, 1000), -10);
  CHECK_EQ(vorl_router_get_network_time_ms(r, &ms), 0); /* nothing changed */
  /* Off: the role is not looked at, and the time starts afresh. */
  CHECK_EQ(vorl_router_configure_timesync(r, 0, 7, 0, 0, 0, 0), 0);
  CHECK_EQ(vorl_router_get_network_time_ms(r, &ms), -14);
  CHECK_EQ(vorl_router_configure_timesync(r, 1, 2, 10, 5000, 1000, 1000), 0);
  CHECK_EQ(vorl_router_configure_timesync(r, 1, 0, 10, 5000, 1000, 1000), 0);
  net_free_all();
}

/* The source is configured with role 1 and the follower with role 0; only the source is given a
   local date. The follower has no time until frames cross their link. */
static void a_consumer_takes_the_time_of_its_neighbouring_source(void) {
  RouterHandle* source = net_router("time-source");
  RouterHandle* follower = net_router("time-follower");
  uint64_t source_ms = 0, follower_ms = 0;
  int step;
  net_set_now(50000);
  CHECK_EQ(vorl_router_configure_timesync(source, 1, 1, 1, 5000, 100, 100), 0);
  CHECK_EQ(vorl_router_configure_timesync(follower, 1, 0, 100, 5000, 100, 100), 0);
  CHECK_EQ(vorl_router_set_local_network_datetime(source, 2026, 1, 1, 0, 0, 0), 0);
  net_link(source, follower);
  CHECK_EQ(vorl_router_get_network_time_ms(follower, &follower_ms), -14);
  /* Thirty steps of 100 ms, settling after each, give the sync 3 s of the fixture's clock. The
     follower must then be within 50 ms of the source either way. */
  for (step = 0; step < 30; ++step) {
    net_advance(100);
    CHECK_EQ(net_settle(), 0);
  }
  CHECK_EQ(vorl_router_get_network_time_ms(source, &source_ms), 0);
  CHECK_EQ(vorl_router_get_network_time_ms(follower, &follower_ms), 0);
  CHECK(follower_ms + 50 >= source_ms && follower_ms <= source_ms + 50);
  net_free_all();
}

void service_time_suite(void) {
  harness_run("no network time is -14 and leaves the record", no_network_time_is_minus_14_and_leaves_the_record);
  harness_run("a whole local date and time becomes the network time",
              a_whole_local_date_and_time_becomes_the_network_time);
  harness_run("parts of the time fill in only their fields", parts_of_the_time_fill_in_only_their_fields);
  harness_run("time-sync settings are checked only when enabled", timesync_settings_are_checked_only_when_enabled);
  harness_run("a consumer takes the time of its neighbouring source",
              a_consumer_takes_the_time_of_its_neighbouring_source);
}
