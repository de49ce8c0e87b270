/*
 * Converts between Unix time and proleptic Gregorian UTC dates using era-based day arithmetic. The
 * epoch is shifted to 0000-03-01 so that each computed year ends with its leap day. Unix
 * nanoseconds are split into whole days and the time within the day, and `civil_from_days` and
 * `days_from_civil` map days to dates and back. The conversions to Unix time check field ranges
 * first and return absent rather than wrap. The local builders fill only the fields a host gives
 * and leave the rest absent.
 */
#include "timesync/civil_time.h"

#include <limits>

namespace vorl {
namespace {

constexpr int64_t kDaysPerEra = 146097;  // 400 Gregorian years
constexpr int64_t kEpochShift = 719468;  // days from 0000-03-01 to 1970-01-01
constexpr int64_t kSecondsPerDay = 86400;
constexpr __int128 kNanosPerSecond = 1000000000;
constexpr __int128 kNanosPerDay = kNanosPerSecond * kSecondsPerDay;

// Rounds toward negative infinity where `/` truncates: floor_div(-1, 400) is -1, not 0, so a day
// before 0000-03-01 falls in the previous era.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

struct CivilDate {
  int64_t year;
  uint8_t month;
  uint8_t day;
};

CivilDate civil_from_days(int64_t days) {
  // z counts days from 0000-03-01, and era is the 400-year block holding it, so doe is always 0 to
  // 146096.
  const int64_t z = days + kEpochShift;
  const int64_t era = floor_div(z, kDaysPerEra);
  const int64_t doe = z - era * kDaysPerEra;                                  // 0 to 146096
  // The subtracted and added terms remove the era's leap days before dividing by 365. For example,
  // doe 1460 is the leap day ending the fourth year, and (1460 - 1)/365 gives 3.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 to 399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0 to 365, from March 1
  // Months from March are spaced 153 days per five months. For example, doy 306 (the first of
  // January) gives mp = 1532/153 = 10, which is month 1 and day 306 - 1532/5 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;                                     // 0 to 11, from March
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, since the computed year starts in
  // March.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
}

// The complete date and time `t` ns after the epoch; absent when its year
// does not fit the field.
std::optional<PartialDateTime> civil_from_unix_nanos(__int128 t) {
  // Division truncates toward zero, but every caller here passes t at or above zero, so days is
  // the floor and in_day is never negative.
  const int64_t days = static_cast<int64_t>(t / kNanosPerDay);  // t is below 2^90: the days fit
  const __int128 in_day = t % kNanosPerDay;
  const CivilDate date = civil_from_days(days);
  if (date.year > std::numeric_limits<int32_t>::max()) return std::nullopt;
  const auto seconds = static_cast<int64_t>(in_day / kNanosPerSecond);
  return PartialDateTime{.year = static_cast<int32_t>(date.year),
                         .month = date.month,
                         .day = date.day,
                         .hour = static_cast<uint8_t>(seconds / 3600),
                         .minute = static_cast<uint8_t>(seconds / 60 % 60),
                         .second = static_cast<uint8_t>(seconds % 60),
                         .nanosecond = static_cast<uint32_t>(in_day % kNanosPerSecond)};
}

// A u32 times 1000000 fits in 64 bits. Millisecond 4295 gives 4295000000 ns, past the u32 maximum
// 4294967295, so it saturates; 4294 does not.
uint32_t millis_as_nanos(uint32_t millisecond) {
  const uint64_t nanos = uint64_t{millisecond} * kNanosPerMilli;
  return nanos > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(nanos);
}

}  // namespace

int64_t days_from_civil(int32_t year, uint32_t month, uint32_t day) {
  // January and February count as the last months of the year before, matching civil_from_days'
  // March-based year.
  const int64_t y = month <= 2 ? int64_t{year} - 1 : int64_t{year};
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t m = month;
  // doy counts days from March 1. Month 3 gives (0 + 2)/5 = 0, and month 1 (index 10) gives 1532/5
  // = 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + int64_t{day} - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts from 0000-03-01 to the Unix epoch. For 1970-01-01: era 4 and doe 135080 give 584388 +
  // 135080 - 719468 = 0.
  return era * kDaysPerEra + doe - kEpochShift;
}

PartialDateTime civil_from_unix_ms(uint64_t ms) {
  // A u64 of milliseconds ends in the year 584556019, well inside the field.
  return *civil_from_unix_nanos(__int128{ms} * kNanosPerMilli);
}

std::optional<__int128> unix_nanos_of(const PartialDateTime& dt) {
  if (!dt.is_complete()) return std::nullopt;
  const uint32_t nanosecond = dt.nanosecond.value_or(0);
  // Day 31 passes for every month; days_from_civil then counts it on into the next month rather
  // than rejecting it.
  if (*dt.month < 1 || *dt.month > 12 || *dt.day < 1 || *dt.day > 31 || *dt.hour > 23 || *dt.minute > 59 ||
      *dt.second > 59 || nanosecond > 999999999) {
    return std::nullopt;
  }
  const int64_t seconds =
      days_from_civil(*dt.year, *dt.month, *dt.day) * kSecondsPerDay + *dt.hour * 3600 + *dt.minute * 60 + *dt.second;
  return __int128{seconds} * kNanosPerSecond + nanosecond;
}

std::optional<uint64_t> unix_ms_of(const PartialDateTime& dt) {
  const std::optional<__int128> t = unix_nanos_of(dt);
  // Times before the epoch are absent, so the truncating division below is the floor.
  if (!t || *t < 0) return std::nullopt;
  const __int128 ms = *t / kNanosPerMilli;
  if (ms > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return static_cast<uint64_t>(ms);
}

std::optional<PartialDateTime> civil_datetime_add_nanos(const PartialDateTime& dt, uint64_t add_ns) {
  const std::optional<__int128> t = unix_nanos_of(dt);
  if (!t) return std::nullopt;
  const __int128 advanced = *t + add_ns;  // |t| < 2^96, no overflow
  // A negative result is absent, since civil_from_unix_nanos relies on t not being negative.
  if (advanced < 0) return std::nullopt;
  return civil_from_unix_nanos(advanced);
}

PartialDateTime local_date(int32_t year, uint8_t month, uint8_t day) {
  return {.year = year, .month = month, .day = day};
}

PartialDateTime local_datetime(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
  return {.year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = second};
}

PartialDateTime local_datetime_millis(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                      uint8_t second, uint32_t millisecond) {
  return local_datetime_nanos(year, month, day, hour, minute, second, millis_as_nanos(millisecond));
}

PartialDateTime local_datetime_nanos(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                     uint8_t second, uint32_t nanosecond) {
  PartialDateTime dt = local_datetime(year, month, day, hour, minute, second);
  dt.nanosecond = nanosecond;
  return dt;
}

PartialDateTime local_time_hm(uint8_t hour, uint8_t minute) { return {.hour = hour, .minute = minute}; }

PartialDateTime local_time_hms(uint8_t hour, uint8_t minute, uint8_t second) {
  return {.hour = hour, .minute = minute, .second = second};
}

PartialDateTime local_time_hms_millis(uint8_t hour, uint8_t minute, uint8_t second, uint32_t millisecond) {
  return local_time_hms_nanos(hour, minute, second, millis_as_nanos(millisecond));
}

PartialDateTime local_time_hms_nanos(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond) {
  return {.hour = hour, .minute = minute, .second = second, .nanosecond = nanosecond};
}

}  // namespace vorl
