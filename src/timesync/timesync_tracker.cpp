/*
 * Decides whether a router leads, follows a heard source or neither. The free functions work on a
 * policy and a span of sources, so they can be used without a tracker. TimeSyncTracker keeps its
 * sources sorted by name and forwards to those functions with its own policy. A source counts as
 * fresh while its age is at most the timeout.
 */
#include "timesync/timesync_tracker.h"

#include <algorithm>

#include "base/checked_math.h"

namespace vorl {

// The bound is inclusive: last_seen 1000 with timeout 5000 is fresh through now 6000 and stale at
// 6001.
bool is_fresh_source(uint64_t last_seen_ms, uint64_t now_ms, uint64_t timeout_ms) {
  return saturating_sub(now_ms, last_seen_ms) <= timeout_ms;
}

std::optional<RemoteTimeSource> best_time_source(std::span<const RemoteTimeSource> sources, uint64_t now_ms,
                                                 uint64_t timeout_ms) {
  const RemoteTimeSource* best = nullptr;
  for (const RemoteTimeSource& source : sources) {
    if (!is_fresh_source(source.last_seen_ms, now_ms, timeout_ms)) continue;
    // Ties on priority go to the smaller name, so the result does not depend on the order of the
    // span.
    if (best == nullptr || source.priority < best->priority ||
        (source.priority == best->priority && source.name < best->name)) {
      best = &source;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

TimeSourceChoice choose_time_source(const TimeSyncPolicy& policy, std::span<const RemoteTimeSource> sources,
                                    uint64_t now_ms, bool has_valid_time) {
  std::optional<RemoteTimeSource> best = best_time_source(sources, now_ms, policy.source_timeout_ms);
  const TimeSourceChoice own = TimeSourceChoice::local(policy.priority);
  switch (policy.role) {
    // A Contender leads when it beats the best fresh source on priority, or ties and has the
    // smaller name; having a valid time plays no part.
    case TimeSyncRole::Contender:
      if (!best) return own;
      if (policy.priority < best->priority || (policy.priority == best->priority && policy.own_name < best->name)) {
        return own;
      }
      return TimeSourceChoice::remote_of(std::move(*best));
    // A Fallback follows any fresh source, whatever its priority, and leads only with a valid
    // time.
    case TimeSyncRole::Fallback:
      if (best) return TimeSourceChoice::remote_of(std::move(*best));
      return has_valid_time ? own : TimeSourceChoice::none();
    case TimeSyncRole::Consumer: break;
  }
  // A Consumer also follows any fresh source, and leads only when promotion is enabled and it has
  // a valid time.
  if (best) return TimeSourceChoice::remote_of(std::move(*best));
  return policy.consumer_promotion_enabled && has_valid_time ? own : TimeSourceChoice::none();
}

std::optional<uint64_t> announce_priority(const TimeSyncPolicy& policy, std::span<const RemoteTimeSource> sources,
                                          uint64_t now_ms, bool has_valid_time) {
  const TimeSourceChoice choice = choose_time_source(policy, sources, now_ms, has_valid_time);
  if (choice.kind != TimeSourceChoice::Kind::Local) return std::nullopt;
  const uint64_t own = choice.priority;
  // Announcing one lower than a peer of the same priority lets that peer see
  // a strictly better source and stand down.
  const bool shared = std::ranges::any_of(sources, [&](const RemoteTimeSource& source) {
    return source.priority == own && is_fresh_source(source.last_seen_ms, now_ms, policy.source_timeout_ms);
  });
  // For example, own priority 100 with a fresh peer also at 100 announces 99. Peers at other
  // priorities do not count, and 0 stays 0.
  return shared && own > 0 ? own - 1 : own;
}

void TimeSyncTracker::note_source(RemoteTimeSource source) {
  // The binary search keeps sources_ sorted by name, which selected_source_name relies on. A
  // repeated name replaces the earlier entry.
  const auto at = std::ranges::lower_bound(sources_, source.name, {}, &RemoteTimeSource::name);
  if (at != sources_.end() && at->name == source.name) {
    *at = std::move(source);
  } else {
    sources_.insert(at, std::move(source));
  }
}

std::optional<RemoteTimeSource> TimeSyncTracker::best_source(uint64_t now_ms) const {
  return best_time_source(sources_, now_ms, policy_.source_timeout_ms);
}

TimeSourceChoice TimeSyncTracker::choose_source(uint64_t now_ms, bool has_valid_time) const {
  return choose_time_source(policy_, sources_, now_ms, has_valid_time);
}

std::optional<uint64_t> TimeSyncTracker::announce_priority(uint64_t now_ms, bool has_valid_time) const {
  return vorl::announce_priority(policy_, sources_, now_ms, has_valid_time);
}

void TimeSyncTracker::refresh_selection(uint64_t now_ms) {
  std::optional<RemoteTimeSource> best = best_source(now_ms);
  // With no fresh source the selection is cleared.
  selected_source_ = best ? std::optional(std::move(best->name)) : std::nullopt;
}

void TimeSyncTracker::prune_and_reselect(uint64_t now_ms) {
  // Stale sources are removed before reselecting, so a source that has timed out cannot be
  // selected.
  std::erase_if(sources_, [&](const RemoteTimeSource& source) {
    return !is_fresh_source(source.last_seen_ms, now_ms, policy_.source_timeout_ms);
  });
  refresh_selection(now_ms);
}

std::optional<std::string> TimeSyncTracker::selected_source_name() const {
  if (!selected_source_) return std::nullopt;
  // The stored name is looked up again, so a name no longer in sources_ yields nothing.
  const auto at = std::ranges::lower_bound(sources_, *selected_source_, {}, &RemoteTimeSource::name);
  if (at == sources_.end() || at->name != *selected_source_) return std::nullopt;
  return at->name;
}

}  // namespace vorl
