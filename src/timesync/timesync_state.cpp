/*
 * Keeps one router's time-sync state and makes its protocol decisions from clock readings passed
 * in as arguments. tick and refresh both run settle, which expires stale data, asks the tracker
 * which source to follow, keeps or drops the one request in flight, and steers the slewed network
 * clock toward the followed source's stored sample. Received ANNOUNCEs feed the tracker and store
 * a sample. A RESPONSE is matched against the pending request and turned into a round-trip
 * estimate that steers the clock directly. Each remote sample is kept twice: in time_sources_,
 * which is composed into a date while the clock is unset, and in remote_times_, keyed by sender,
 * which steering and priority lookups read.
 */
#include "timesync/timesync_state.h"

#include <algorithm>
#include <vector>

#include "base/checked_math.h"

namespace vorl {
namespace {

// The configured slew is capped at kMaxSlewPpm; without settings the default is used. For example,
// max_slew_ppm 2000000 becomes 999999.
uint32_t stored_slew(const std::optional<TimeSyncConfig>& settings) {
  return settings ? std::min(settings->max_slew_ppm, TimeSyncState::kMaxSlewPpm) : TimeSyncState::kDefaultSlewPpm;
}

// Wraps from kU64Max back to 1, not 0. Since counting starts at 1, sequence 0 is never issued.
uint64_t next_seq(uint64_t seq) { return seq == kU64Max ? 1 : seq + 1; }

}  // namespace

TimeSyncState::TimeSyncState(std::optional<TimeSyncConfig> settings, std::string own_source_name) {
  configure(settings, std::move(own_source_name));
}

void TimeSyncState::configure(std::optional<TimeSyncConfig> settings, std::string own_source_name) {
  // The names are collected before remote_times_ is cleared, so that the time_sources_ entries
  // stored under those sender names can still be removed below.
  std::vector<std::string> remote_names;
  for (const auto& [name, sample] : remote_times_) remote_names.push_back(name);

  settings_ = settings;
  tracker_.reset();
  if (settings) {
    // A tracker exists exactly when settings do. tick and settle rely on this when they read
    // settings_ after checking only tracker_.
    tracker_.emplace(TimeSyncPolicy{.own_name = std::move(own_source_name),
                                    .priority = settings->priority,
                                    .source_timeout_ms = settings->source_timeout_ms,
                                    .role = settings->role,
                                    .consumer_promotion_enabled = settings->consumer_promotion_enabled});
  }
  // The new clock starts unset, so network time falls back to the sample composition until
  // something steers it.
  network_clock_ = SlewedClock(stored_slew(settings));
  pending_request_.reset();
  remote_times_.clear();
  // Zero deadlines let the first tick after a reconfigure announce and request at once, if either
  // is due.
  next_request_seq_ = 1;
  next_time_announce_ms_ = 0;
  next_time_request_ms_ = 0;

  // Remote samples go; so do the local ones, which a new clock would
  // otherwise keep composing from.
  remove_time_source(kRemoteSampleSource);
  for (const std::string& name : remote_names) remove_time_source(name);
  for (std::string_view name : {kLocalFullSource, kLocalDateSource, kLocalTimeOfDaySource, kLocalSubsecondSource}) {
    remove_time_source(name);
  }
}

const std::string& TimeSyncState::own_source_name() const {
  // A static empty string, so the returned reference stays valid while there is no tracker.
  static const std::string none;
  return tracker_ ? tracker_->policy().own_name : none;
}

uint64_t TimeSyncState::request_timeout_ms() const {
  if (!settings_) return 0;
  // For example, a timeout of 5000 and an interval of 1000 give 5000. Disabled gives 0.
  return std::max(settings_->source_timeout_ms, settings_->request_interval_ms);
}

void TimeSyncState::expire(uint64_t now_ms) {
  prune_time_sources(time_sources_, now_ms);
  // With no settings the timeout is 0, so any remote time received before now_ms is dropped.
  const uint64_t timeout = settings_ ? settings_->source_timeout_ms : 0;
  std::erase_if(remote_times_,
                [&](const auto& entry) { return saturating_sub(now_ms, entry.second.received_ms) > timeout; });
}

bool TimeSyncState::has_valid_time(uint64_t now_ns) const {
  // A set clock is enough. Otherwise the composed sources must yield a Unix time; a partial date
  // alone does not count as valid.
  if (network_clock_.now_ms(now_ns)) return true;
  const std::optional<NetworkTime> composed = network_datetime_from_sources(time_sources_, now_ns);
  return composed && composed->unix_time_ms;
}

TimeSyncState::Settled TimeSyncState::settle(uint64_t now_ms, uint64_t now_ns) {
  // Expiry runs first, so the validity check and the source choice see only fresh data.
  expire(now_ms);
  Settled settled;
  if (tracker_) {
    const bool valid = has_valid_time(now_ns);
    tracker_->prune_and_reselect(now_ms);
    settled.choice = tracker_->choose_source(now_ms, valid);
    settled.announce_priority = tracker_->announce_priority(now_ms, valid);
  }
  const TimeSourceChoice& choice = settled.choice;
  if (pending_request_) {
    // A request goes when its source is no longer followed, and expires
    // unanswered, so that a lost one (or one that found no route) is sent again.
    if (!choice.is_remote_named(pending_request_->name)) {
      pending_request_.reset();
      // Switching sources reschedules the request for now, so the newly chosen source is asked on
      // this same tick rather than after a full interval.
      next_time_request_ms_ = now_ms;
    } else if (saturating_sub(now_ms, pending_request_->sent_ms) >= request_timeout_ms()) {
      pending_request_.reset();
    }
  }
  if (choice.kind == TimeSourceChoice::Kind::Remote) {
    const auto sample = remote_times_.find(choice.remote.name);
    // Steering happens only when a sample from the chosen source is held; a source known only to
    // the tracker does not steer.
    if (sample != remote_times_.end()) steer_toward_sample(sample->second, now_ns);
  }
  return settled;
}

void TimeSyncState::steer_toward_sample(const RemoteTimeSample& sample, uint64_t now_ns) {
  // Milliseconds are widened to 128-bit nanoseconds before multiplying. For example, network_ms
  // 1000 taken 2,000,000 ns ago steers toward 1,002,000,000 ns.
  const Nanos128 taken = Nanos128{sample.network_ms} * kNanosPerMilli;
  network_clock_.steer(now_ns, saturating_add(taken, Nanos128{saturating_sub(now_ns, sample.received_ns)}));
}

TimeSyncTick TimeSyncState::tick(uint64_t now_ms, uint64_t now_ns) {
  const Settled settled = settle(now_ms, now_ns);
  if (!tracker_) return {};
  const TimeSourceChoice& choice = settled.choice;
  const std::optional<uint64_t>& priority = settled.announce_priority;

  TimeSyncTick due;
  // An announce is due only while this node leads, and then at most once per announce_interval_ms.
  if (priority && now_ms >= next_time_announce_ms_) {
    due.announce_priority = priority;
    next_time_announce_ms_ = saturating_add(now_ms, settings_->announce_interval_ms);
  }
  // At most one request is in flight. Its t1 and the stored sent_ms are the same now_ms, which
  // on_response compares with the echoed t1.
  if (choice.kind == TimeSourceChoice::Kind::Remote && !pending_request_ && now_ms >= next_time_request_ms_) {
    const uint64_t seq = next_request_seq_;
    next_request_seq_ = next_seq(seq);
    next_time_request_ms_ = saturating_add(now_ms, settings_->request_interval_ms);
    pending_request_ = PendingTimeRequest{.name = choice.remote.name, .seq = seq, .sent_ms = now_ms};
    due.request = TimeSyncRequestPayload{.seq = seq, .t1 = now_ms};
  }
  return due;
}

void TimeSyncState::refresh(uint64_t now_ms, uint64_t now_ns) { (void)settle(now_ms, now_ns); }

std::optional<NetworkTime> TimeSyncState::network_time(uint64_t now_ns) const {
  // When the clock is set but yields no reading, this falls back to the composed sources.
  if (const std::optional<uint64_t> ms = network_clock_.now_ms(now_ns)) return network_time_from_unix_ms(*ms);
  return network_datetime_from_sources(time_sources_, now_ns);
}

std::optional<uint64_t> TimeSyncState::network_time_ms(uint64_t now_ns) const {
  // Unlike network_time, a set clock is final here: its empty reading is returned without falling
  // back to the sources.
  if (network_clock_.is_set()) return network_clock_.now_ms(now_ns);
  const std::optional<NetworkTime> composed = network_datetime_from_sources(time_sources_, now_ns);
  return composed ? composed->unix_time_ms : std::nullopt;
}

bool TimeSyncState::is_source(uint64_t now_ms, uint64_t now_ns) const {
  return tracker_ && tracker_->announce_priority(now_ms, has_valid_time(now_ns)).has_value();
}

std::optional<std::string> TimeSyncState::selected_source_name() const {
  return tracker_ ? tracker_->selected_source_name() : std::nullopt;
}

void TimeSyncState::store_remote_sample(std::string_view sender, RemoteTimeSample sample, uint64_t sample_timeout_ms) {
  // Remote entries carry a timeout; local ones are stored with none.
  time_sources_.insert_or_assign(std::string(sender),
                                 TimeSourceEntry{.timeout_ms = sample_timeout_ms,
                                                 .priority = sample.priority,
                                                 .captured_ms = sample.received_ms,
                                                 .captured_ns = sample.received_ns,
                                                 .datetime = civil_from_unix_ms(sample.network_ms)});
  remote_times_.insert_or_assign(std::string(sender), sample);
}

void TimeSyncState::on_announce(std::string_view sender, const TimeSyncAnnouncePayload& payload, uint64_t now_ms,
                                uint64_t now_ns, uint64_t sample_timeout_ms) {
  expire(now_ms);
  if (!tracker_) return;
  const bool valid = has_valid_time(now_ns);
  // An ANNOUNCE under this node's own name is not noted as a source, but the code below may still
  // store it as a sample.
  if (sender != tracker_->policy().own_name) {
    tracker_->note_source(RemoteTimeSource{.name = std::string(sender),
                                           .priority = payload.priority,
                                           .last_seen_ms = now_ms,
                                           .network_ms = payload.network_ms});
    tracker_->refresh_selection(now_ms);
  }
  // Follow is decided after the sender is noted, so a newly better sender is steered toward by
  // this same packet.
  const bool follow = tracker_->choose_source(now_ms, valid).is_remote_named(sender);
  // An ANNOUNCE is late by the whole way it travelled; a round-trip estimate
  // of the same source is not, so a fresh one is kept and steered by instead.
  const auto held = remote_times_.find(sender);
  // While a round-trip sample from this sender is held, ANNOUNCEs neither replace it nor steer.
  // Once expire drops that sample, ANNOUNCEs are stored again.
  if (held != remote_times_.end() && held->second.round_trip) return;
  const RemoteTimeSample sample{
      .priority = payload.priority, .received_ms = now_ms, .received_ns = now_ns, .network_ms = payload.network_ms};
  store_remote_sample(sender, sample, sample_timeout_ms);
  if (follow) steer_toward_sample(sample, now_ns);
}

std::optional<uint64_t> TimeSyncState::response_time(uint64_t now_ms, uint64_t now_ns) {
  expire(now_ms);
  // Only a node that currently leads answers. It uses its own now_ms when it knows no network
  // time.
  if (!tracker_ || !tracker_->announce_priority(now_ms, has_valid_time(now_ns))) return std::nullopt;
  return network_time_ms(now_ns).value_or(now_ms);
}

bool TimeSyncState::on_response(std::string_view sender, const TimeSyncResponsePayload& payload, uint64_t now_ms,
                                uint64_t now_ns, uint64_t default_priority, uint64_t sample_timeout_ms) {
  expire(now_ms);
  if (!tracker_ || !pending_request_) return false;
  // The echoed t1 tells this node's answer from another requester's that
  // happens to carry the same sequence number.
  if (payload.seq != pending_request_->seq || sender != pending_request_->name ||
      payload.t1 != pending_request_->sent_ms) {
    return false;
  }
  uint64_t priority = default_priority;
  // The priority comes from the best fresh source, which may be a node other than the sender.
  // Failing that, the sender's held sample gives it, and only then default_priority.
  if (const std::optional<RemoteTimeSource> best = tracker_->best_source(now_ms)) {
    priority = best->priority;
  } else if (const auto known = remote_times_.find(sender); known != remote_times_.end()) {
    priority = known->second.priority;
  }
  const uint64_t rtt = saturating_sub(now_ms, pending_request_->sent_ms);
  const uint64_t hold = saturating_sub(payload.t3, payload.t2);
  // For example, sent at 1000 and received at 1100 gives rtt 100. With t2 5000 and t3 5020 the
  // hold is 20, so the estimate is 5020 + (100 - 20) / 2 = 5060. A hold longer than rtt adds
  // nothing.
  const uint64_t estimate = saturating_add(payload.t3, saturating_sub(rtt, hold) / 2);
  const RemoteTimeSample sample{
      .priority = priority, .received_ms = now_ms, .received_ns = now_ns, .network_ms = estimate, .round_trip = true};
  store_remote_sample(sender, sample, sample_timeout_ms);
  // The estimate is the responder's time at this arrival, so the clock is steered to it at now_ns.
  network_clock_.steer_ms(now_ns, estimate);
  // Clearing the request lets the next tick send another once the request interval has passed.
  pending_request_.reset();
  return true;
}

void TimeSyncState::store_local_sample(std::string_view name, uint64_t priority, const PartialDateTime& dt,
                                       uint64_t now_ms1, uint64_t now_ns1, uint64_t now_ms2, uint64_t now_ns2) {
  PartialDateTime stored = dt;
  // Only a complete date is advanced by the ns1-to-ns2 wait. A partial one is stored as read, and
  // if advancing fails the date is kept unadvanced.
  if (dt.is_complete()) {
    if (auto advanced = civil_datetime_add_nanos(dt, saturating_sub(now_ns2, now_ns1))) stored = *advanced;
  }
  time_sources_.insert_or_assign(std::string(name), TimeSourceEntry{.timeout_ms = std::nullopt,
                                                                    .priority = priority,
                                                                    .captured_ms = std::max(now_ms1, now_ms2),
                                                                    .captured_ns = now_ns2,
                                                                    .datetime = stored});
  // Undated or pre-epoch samples do not steer. The time is cut to whole milliseconds, so
  // 1,234,567,890 ns steers to 1,234,000,000.
  if (const std::optional<Nanos128> t = unix_nanos_of(stored); t && *t >= 0) {
    network_clock_.steer(now_ns2, *t / kNanosPerMilli * kNanosPerMilli);
  }
}

void TimeSyncState::remove_time_source(std::string_view name) {
  // Removing a name that is not present does nothing.
  if (const auto at = time_sources_.find(name); at != time_sources_.end()) time_sources_.erase(at);
}

}  // namespace vorl
