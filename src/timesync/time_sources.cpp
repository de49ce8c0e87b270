/*
 * Chooses the network time from a table of dated samples. best_entry picks, among the entries a
 * predicate accepts, the lowest priority, with ties going to the first name in map order.
 * network_datetime_from_sources prefers the best complete sample, advanced by the `Clock` time
 * since its capture. Failing that, it takes each field from its own best sample and advances the
 * result from the time-of-day sample's capture. prune_time_sources drops samples whose timeout has
 * passed.
 */
#include "timesync/time_sources.h"

#include "base/checked_math.h"

namespace vorl {
namespace {

using Entry = TimeSources::value_type;

// The best entry that `has` accepts; the map's order settles equal priorities by name.
template <typename Has>
const Entry* best_entry(const TimeSources& sources, Has&& has) {
  const Entry* best = nullptr;
  for (const Entry& entry : sources) {
    if (!has(entry.second.datetime)) continue;
    // Strict `<` keeps the earlier entry on a tie, and the map iterates in name order.
    if (best == nullptr || entry.second.priority < best->second.priority) best = &entry;
  }
  return best;
}

std::optional<NetworkTime> advanced_complete(const PartialDateTime& dt, uint64_t captured_ns, uint64_t now_ns) {
  PartialDateTime from = dt;
  // A missing nanosecond counts as zero, and the returned datetime then carries that zero.
  if (!from.nanosecond) from.nanosecond = 0;
  const std::optional<PartialDateTime> now = civil_datetime_add_nanos(from, saturating_sub(now_ns, captured_ns));
  if (!now) return std::nullopt;
  // The advanced time is never before the epoch, so unix_time_ms is absent only when it exceeds a
  // u64.
  return NetworkTime{.unix_time_ms = unix_ms_of(*now), .datetime = *now};
}

}  // namespace

NetworkTime network_time_from_unix_ms(uint64_t ms) {
  return NetworkTime{.unix_time_ms = ms, .datetime = civil_from_unix_ms(ms)};
}

void prune_time_sources(TimeSources& sources, uint64_t now_ms) {
  std::erase_if(sources, [&](const Entry& entry) {
    // Samples without a timeout never expire.
    return entry.second.timeout_ms && saturating_sub(now_ms, entry.second.captured_ms) > *entry.second.timeout_ms;
  });
}

std::optional<NetworkTime> network_datetime_from_sources(const TimeSources& sources, uint64_t now_ns) {
  if (sources.empty()) return std::nullopt;
  if (const Entry* full = best_entry(sources, [](const PartialDateTime& dt) { return dt.is_complete(); })) {
    // If the best complete sample cannot be advanced (a field is out of range, or the year does
    // not fit), the composition below is tried instead.
    if (auto time = advanced_complete(full->second.datetime, full->second.captured_ns, now_ns)) return time;
  }

  // Each field from the best entry that has it.
  const auto supplier = [&](auto field) {
    // `field` is a pointer to member, so one lambda serves every field.
    return best_entry(sources, [&](const PartialDateTime& dt) { return (dt.*field).has_value(); });
  };
  const Entry* year = supplier(&PartialDateTime::year);
  const Entry* month = supplier(&PartialDateTime::month);
  const Entry* day = supplier(&PartialDateTime::day);
  const Entry* hour = supplier(&PartialDateTime::hour);
  const Entry* minute = supplier(&PartialDateTime::minute);
  const Entry* second = supplier(&PartialDateTime::second);
  const Entry* nanosecond = supplier(&PartialDateTime::nanosecond);
  PartialDateTime composed;
  if (year) composed.year = year->second.datetime.year;
  if (month) composed.month = month->second.datetime.month;
  if (day) composed.day = day->second.datetime.day;
  if (hour) composed.hour = hour->second.datetime.hour;
  if (minute) composed.minute = minute->second.datetime.minute;
  if (second) composed.second = second->second.datetime.second;
  if (nanosecond) composed.nanosecond = nanosecond->second.datetime.nanosecond;

  // The time of day is the fast-moving part, so its sample dates the whole.
  const Entry* reference = second ? second : minute ? minute : hour;
  // Fields may come from different samples, but only the time-of-day sample's capture is used. A
  // date from one sample and seconds from another are both advanced by the age of the seconds
  // sample.
  if (reference && composed.is_complete()) {
    if (!composed.nanosecond) composed.nanosecond = 0;
    if (auto time = advanced_complete(composed, reference->second.captured_ns, now_ns)) return time;
  }
  // Otherwise the fields are reported as found, unadvanced and with no Unix time.
  return NetworkTime{.unix_time_ms = std::nullopt, .datetime = composed};
}

}  // namespace vorl
