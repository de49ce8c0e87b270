#pragma once

// UTC calendar arithmetic on the proleptic Gregorian calendar: Unix time to
// a date and time and back. Everything is computed in 64 or 128 bits, and a
// result that its fields cannot hold is absent rather than wrapped.
#include <cstdint>
#include <optional>

namespace vorl {

// A date and time of which any field may be missing. Complete when year,
// month, day, hour, minute and second are all present (a missing nanosecond
// then counts as 0). Fields are kept as given: nothing checks their ranges
// until a Unix time is asked of them.
struct PartialDateTime {
  std::optional<int32_t> year;
  std::optional<uint8_t> month;
  std::optional<uint8_t> day;
  std::optional<uint8_t> hour;
  std::optional<uint8_t> minute;
  std::optional<uint8_t> second;
  std::optional<uint32_t> nanosecond;

  bool is_complete() const { return year && month && day && hour && minute && second; }
  friend bool operator==(const PartialDateTime&, const PartialDateTime&) = default;
};

inline constexpr uint64_t kNanosPerMilli = 1000000;

// Days from 1970-01-01 to the given date (negative before it). `month` must
// be 1 to 12; a day past the end of its month counts on into the next.
int64_t days_from_civil(int32_t year, uint32_t month, uint32_t day);

// The complete UTC date and time of a Unix time in milliseconds.
PartialDateTime civil_from_unix_ms(uint64_t ms);

// Nanoseconds since the Unix epoch (negative before it) of a complete date
// and time; absent when it is not complete or a field is out of its range
// (month 1-12, day 1-31, hour 0-23, minute and second 0-59, nanosecond
// below 1e9).
std::optional<__int128> unix_nanos_of(const PartialDateTime& dt);

// The Unix milliseconds (rounded down) of a complete date and time; absent
// as for `unix_nanos_of`, before the epoch, or beyond what a u64 holds.
std::optional<uint64_t> unix_ms_of(const PartialDateTime& dt);

// The complete date and time `add_ns` after `dt`; absent when `dt` gives no
// Unix time, the result lies before the epoch, or its year does not fit.
std::optional<PartialDateTime> civil_datetime_add_nanos(const PartialDateTime& dt, uint64_t add_ns);

// Builders of the partial forms a host sets as this node's local time.
PartialDateTime local_date(int32_t year, uint8_t month, uint8_t day);
PartialDateTime local_datetime(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);
// The millisecond becomes nanoseconds, saturating at the u32 maximum.
PartialDateTime local_datetime_millis(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                      uint8_t second, uint32_t millisecond);
PartialDateTime local_datetime_nanos(int32_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                     uint8_t second, uint32_t nanosecond);
PartialDateTime local_time_hm(uint8_t hour, uint8_t minute);
PartialDateTime local_time_hms(uint8_t hour, uint8_t minute, uint8_t second);
PartialDateTime local_time_hms_millis(uint8_t hour, uint8_t minute, uint8_t second, uint32_t millisecond);
PartialDateTime local_time_hms_nanos(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond);

}  // namespace vorl
