// The router's side of time synchronisation: the tick that announces and
// requests, the handling of received time-sync packets, the answers to
// requests, the network time and the host's local time. The decisions are
// the service's; here they are turned into packets, sent with the
// time-sync lock released.
#include <array>
#include <span>

#include "base/bytes.h"
#include "config/builtin_schema.h"
#include "config/device_identifier.h"
#include "router/router.h"

namespace vorl {

void Router::configure_timesync(std::optional<TimeSyncConfig> settings) {
  std::string own_name = settings ? device_identifier().get() : std::string();
  timesync_.lock()->configure(settings, std::move(own_name));
}

Result<bool> Router::poll_timesync() {
  const uint64_t now_ms = clock_->now_ms();
  const uint64_t now_ns = clock_->now_ns();
  const TimeSyncTick due = timesync_.lock()->tick(now_ms, now_ns);
  if (due.announce_priority) {
    const uint64_t t = network_or_clock_ms();
    const std::array<uint64_t, 2> words = TimeSyncAnnouncePayload{*due.announce_priority, t}.words();
    VORL_TRY(queue_log_i64_at(kTimeSyncAnnounceType, t, words));
  }
  if (due.request) {
    // Sent at once: the round trip is measured from the moment the tick
    // decided, so time spent waiting in the queue (until the host's next
    // queue pass, when a received ANNOUNCE ran this tick) would count as
    // path delay and push the estimate ahead by half the wait.
    const uint64_t t = network_or_clock_ms();
    const std::array<uint64_t, 2> words = due.request->words();
    VORL_TRY(send_log_i64_at(kTimeSyncRequestType, t, words));
  }
  return due.announce_priority || due.request;
}

Result<void> Router::handle_timesync_packet(const RouterItem& item, const Packet& packet, ItemSource source,
                                            bool queue) {
  // Built without time synchronisation: the packets only pass through.
  if (!config_.timesync) return forward_if_routed(item, source, queue);
  const TimeSyncConfig& built = *config_.timesync;
  const uint64_t now_ms = clock_->now_ms();
  const uint64_t now_ns = clock_->now_ns();
  const std::string_view sender = packet.sender().view();

  switch (packet.ty()) {
    case kTimeSyncAnnounceType: {
      {
        auto timesync = timesync_.lock();
        // Switched off since construction: the packet is consumed.
        if (!timesync->enabled()) return {};
        VORL_TRY_ASSIGN(const TimeSyncAnnouncePayload payload, read_announce_payload(packet));
        timesync->on_announce(sender, payload, now_ms, now_ns, built.source_timeout_ms);
      }
      VORL_TRY(poll_timesync());
      break;
    }
    case kTimeSyncRequestType: {
      std::optional<uint64_t> answer_at;
      TimeSyncRequestPayload payload;
      {
        auto timesync = timesync_.lock();
        if (!timesync->enabled()) return {};
        answer_at = timesync->response_time(now_ms, now_ns);
        if (answer_at) {
          VORL_TRY_ASSIGN(payload, read_request_payload(packet));
        }
      }
      if (answer_at) VORL_TRY(build_timesync_response(payload.seq, payload.t1, *answer_at, *answer_at, source, queue));
      break;
    }
    default: {
      auto timesync = timesync_.lock();
      if (!timesync->enabled()) return {};
      VORL_TRY_ASSIGN(const TimeSyncResponsePayload payload, read_response_payload(packet));
      (void)timesync->on_response(sender, payload, now_ms, now_ns, built.priority, built.source_timeout_ms);
      break;
    }
  }
  return forward_if_routed(item, source, queue);
}

Result<void> Router::build_timesync_response(uint64_t seq, uint64_t t1, uint64_t t2, uint64_t t3, ItemSource source,
                                             bool queue) {
  const std::array<uint64_t, 4> words = TimeSyncResponsePayload{seq, t1, t2, t3}.words();
  uint8_t bytes[sizeof(words)];
  for (size_t i = 0; i < words.size(); ++i) store_le(bytes + i * 8, words[i]);
  VORL_TRY_ASSIGN(Packet packet, build_own_packet(kTimeSyncResponseType, sender_id(), PayloadBuffer(ByteView(bytes))));
  // The answer goes back the way the request came.
  TxRequest request = source.is_side()
                          ? TxRequest(DirectedRequest{ItemSource::local(), RouterItem(std::move(packet)), source.side})
                          : TxRequest(RouteRequest{RouterItem(std::move(packet))});
  if (queue) return queue_transmit(std::move(request), true);
  return transmit(std::move(request), true, false);
}

std::optional<NetworkTime> Router::network_time() {
  const uint64_t now_ms = clock_->now_ms();
  const uint64_t now_ns = clock_->now_ns();
  timesync_.lock()->refresh(now_ms, clock_->now_ns());
  return timesync_.lock()->network_time(now_ns);
}

std::optional<uint64_t> Router::network_time_ms() {
  const ClockReading now = clock_->now();
  return network_time_at(now.ms, now.ns);
}

uint64_t Router::network_or_clock_ms() {
  const ClockReading now = clock_->now();
  return network_time_at(now.ms, now.ns).value_or(now.ms);
}

std::optional<uint64_t> Router::held_network_time_at(uint64_t now_ms, uint64_t now_ns) {
  auto timesync = timesync_.lock();
  if (timesync->idle()) return std::nullopt;  // became idle since the summary was read
  timesync->refresh(now_ms, now_ns);
  return timesync->network_time_ms(now_ns);
}

void Router::store_local_time_source(std::string_view name, uint64_t priority, const PartialDateTime& dt) {
  const uint64_t now_ms1 = clock_->now_ms();
  const uint64_t now_ns1 = clock_->now_ns();
  auto timesync = timesync_.lock();
  timesync->store_local_sample(name, priority, dt, now_ms1, now_ns1, clock_->now_ms(), clock_->now_ns());
}

void Router::set_local_network_time(const PartialDateTime& dt) {
  const uint64_t priority = timesync_.lock()->local_priority();
  if (dt.is_complete()) {
    store_local_time_source(kLocalFullSource, priority, dt);
    auto timesync = timesync_.lock();
    for (std::string_view name : {kLocalDateSource, kLocalTimeOfDaySource, kLocalSubsecondSource}) {
      timesync->remove_time_source(name);
    }
    return;
  }
  timesync_.lock()->remove_time_source(kLocalFullSource);
  if (dt.year || dt.month || dt.day) {
    store_local_time_source(kLocalDateSource, priority, {.year = dt.year, .month = dt.month, .day = dt.day});
  }
  if (dt.hour || dt.minute || dt.second) {
    store_local_time_source(kLocalTimeOfDaySource, priority,
                            {.hour = dt.hour, .minute = dt.minute, .second = dt.second, .nanosecond = dt.nanosecond});
  }
  if (dt.nanosecond) store_local_time_source(kLocalSubsecondSource, priority, {.nanosecond = dt.nanosecond});
}

}  // namespace vorl
