// Routers: the network time, the host's local time and time-synchronisation
// settings.
#include <optional>

#include "c_api/c_boundary.h"
#include "c_api/node_handles.h"
#include "router/router.h"
#include "timesync/civil_time.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

// Reported whenever the router has no network time to give.
constexpr int32_t kNoNetworkTime = status_of(ErrorKind::Io);

// Writes both the flag and the value, so an absent field reads as flag 0 with value T{} and never
// keeps an old value.
template <typename T>
void put(const std::optional<T>& field, uint8_t& has, T& value) {
  has = field.has_value() ? 1 : 0;
  value = field.value_or(T{});
}

// Every field of out is written, present or not.
void fill(const NetworkTime& time, NetworkTimeInfo& out) {
  put(time.unix_time_ms, out.has_unix_time_ms, out.unix_time_ms);
  put(time.datetime.year, out.has_year, out.year);
  put(time.datetime.month, out.has_month, out.month);
  put(time.datetime.day, out.has_day, out.day);
  put(time.datetime.hour, out.has_hour, out.hour);
  put(time.datetime.minute, out.has_minute, out.minute);
  put(time.datetime.second, out.has_second, out.second);
  put(time.datetime.nanosecond, out.has_nanosecond, out.nanosecond);
}

// The time is built by the caller before the handle is checked; any valid handle gives kOk.
int32_t set_local(RouterHandle* handle, const PartialDateTime& time) {
  return with_node(handle, [&](Router& router) -> int32_t {
    router.set_local_network_time(time);
    return kOk;
  });
}

// The reverse of put: a nonzero flag makes the field present; with flag 0, value is ignored.
template <typename T>
std::optional<T> field_if(uint8_t has, T value) {
  return has != 0 ? std::optional<T>(value) : std::nullopt;
}

}  // namespace
}  // namespace vorl::capi

using vorl::PartialDateTime;
using vorl::Router;
using vorl::capi::kBadArg;
using vorl::capi::kNoNetworkTime;
using vorl::capi::kOk;
using vorl::capi::set_local;
using vorl::capi::with_node;

extern "C" {

int32_t vorl_router_get_network_time(RouterHandle* router, NetworkTimeInfo* out) {
  return with_node(router, [&](Router& node) -> int32_t {
    // out is checked only after the handle, and it is left untouched when there is no time.
    if (out == nullptr) return kBadArg;
    const std::optional<vorl::NetworkTime> time = node.network_time();
    if (!time) return kNoNetworkTime;
    vorl::capi::fill(*time, *out);
    return kOk;
  });
}

int32_t vorl_router_get_network_time_ms(RouterHandle* router, uint64_t* out) {
  return with_node(router, [&](Router& node) -> int32_t {
    if (out == nullptr) return kBadArg;
    const std::optional<vorl::NetworkTime> time = node.network_time();
    // A network time without a Unix time, such as one holding only date fields, also gives
    // kNoNetworkTime.
    if (!time || !time->unix_time_ms) return kNoNetworkTime;
    *out = *time->unix_time_ms;
    return kOk;
  });
}

int32_t vorl_router_set_local_network_date(RouterHandle* router, int32_t year, uint8_t month, uint8_t day) {
  return set_local(router, vorl::local_date(year, month, day));
}

int32_t vorl_router_set_local_network_datetime(RouterHandle* router, int32_t year, uint8_t month, uint8_t day,
                                               uint8_t hour, uint8_t minute, uint8_t second) {
  return set_local(router, vorl::local_datetime(year, month, day, hour, minute, second));
}

int32_t vorl_router_set_local_network_datetime_millis(RouterHandle* router, int32_t year, uint8_t month, uint8_t day,
                                                      uint8_t hour, uint8_t minute, uint8_t second,
                                                      uint16_t millisecond) {
  return set_local(router, vorl::local_datetime_millis(year, month, day, hour, minute, second, millisecond));
}

int32_t vorl_router_set_local_network_datetime_nanos(RouterHandle* router, int32_t year, uint8_t month, uint8_t day,
                                                     uint8_t hour, uint8_t minute, uint8_t second,
                                                     uint32_t nanosecond) {
  return set_local(router, vorl::local_datetime_nanos(year, month, day, hour, minute, second, nanosecond));
}

int32_t vorl_router_set_local_network_time_hm(RouterHandle* router, uint8_t hour, uint8_t minute) {
  return set_local(router, vorl::local_time_hm(hour, minute));
}

int32_t vorl_router_set_local_network_time_hms(RouterHandle* router, uint8_t hour, uint8_t minute, uint8_t second) {
  return set_local(router, vorl::local_time_hms(hour, minute, second));
}

int32_t vorl_router_set_local_network_time_hms_millis(RouterHandle* router, uint8_t hour, uint8_t minute,
                                                      uint8_t second, uint16_t millisecond) {
  return set_local(router, vorl::local_time_hms_millis(hour, minute, second, millisecond));
}

int32_t vorl_router_set_local_network_time_hms_nanos(RouterHandle* router, uint8_t hour, uint8_t minute,
                                                     uint8_t second, uint32_t nanosecond) {
  return set_local(router, vorl::local_time_hms_nanos(hour, minute, second, nanosecond));
}

// Each has_ byte decides whether its field is present: has_year 0 leaves the year absent whatever
// year holds.
int32_t vorl_router_set_local_network_time(RouterHandle* router, uint8_t has_year, int32_t year, uint8_t has_month,
                                           uint8_t month, uint8_t has_day, uint8_t day, uint8_t has_hour,
                                           uint8_t hour, uint8_t has_minute, uint8_t minute, uint8_t has_second,
                                           uint8_t second, uint8_t has_nanosecond, uint32_t nanosecond) {
  using vorl::capi::field_if;
  // Designated initializers must follow PartialDateTime's member order.
  return set_local(router, {.year = field_if(has_year, year),
                            .month = field_if(has_month, month),
                            .day = field_if(has_day, day),
                            .hour = field_if(has_hour, hour),
                            .minute = field_if(has_minute, minute),
                            .second = field_if(has_second, second),
                            .nanosecond = field_if(has_nanosecond, nanosecond)});
}

int32_t vorl_router_configure_timesync(RouterHandle* router, uint8_t enabled, uint32_t role, uint64_t priority,
                                       uint64_t source_timeout_ms, uint64_t announce_interval_ms,
                                       uint64_t request_interval_ms) {
  return with_node(router, [&](Router& node) -> int32_t {
    // Disabling ignores every other argument.
    if (enabled == 0) {
      node.configure_timesync(std::nullopt);
      return kOk;
    }
    // Roles above Fallback's numeric value are refused before the configuration is built.
    if (role > static_cast<uint32_t>(vorl::TimeSyncRole::Fallback)) return kBadArg;
    node.configure_timesync(vorl::TimeSyncConfig{.priority = priority,
                                                 .source_timeout_ms = source_timeout_ms,
                                                 .announce_interval_ms = announce_interval_ms,
                                                 .request_interval_ms = request_interval_ms,
                                                 .role = static_cast<vorl::TimeSyncRole>(role)});
    return kOk;
  });
}

}  // extern "C"
