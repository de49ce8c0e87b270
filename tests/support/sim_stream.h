#pragma once

// One telemetry stream across a simulated network (support/sim_network.h):
// discovery first, then one packet every 50 ms from a source router to the
// sink endpoint, optionally through an event (a wire outage, a node's
// restart, a node starting late), then a quiet spell. The figures of the run
// say what the sink received against what was logged.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/sim_network.h"

namespace vorl::testing::sim {

constexpr uint64_t kLogEveryMs = 50;
// A link resends a frame eight times after its first send before giving it
// up, so a frame dies on one lossy hop when all nine copies are lost.
constexpr double kHopLossAtRetryLimit = 0.3 * 0.3 * 0.3 * 0.3 * 0.3 * 0.3 * 0.3 * 0.3 * 0.3;
// How soon after an event's end a stream must flow again.
constexpr uint64_t kResumeWithinMs = 4000;
// Packets sent this long after an event's end may still be lost to it: a
// node back from a restart routes nothing until discovery crossed it again.
constexpr uint64_t kSettledAfterEventMs = 5000;
// After an outage, longer: a neighbour whose last announcement before it was
// lost on the way is forgotten a few seconds after the outage ends (30 s
// after it was last heard), and known again only once its next announcement
// (up to 5 s later) has waited out the gap its given-up frames left (2 s).
constexpr uint64_t kSettledAfterOutageMs = 10000;
// Packets sent this long before an event may still be held when it starts.
constexpr uint64_t kHeldBeforeEventMs = 2000;

// Through the transmit queue (drained by periodic), or sent at once (which
// tracks the packet end to end).
enum class LogPath : uint8_t { Queued, Immediate };

struct Event {
  enum class Kind : uint8_t { None, Outage, Restart, LateStart };
  Kind kind = Kind::None;
  size_t target = 0;         // the wire (Outage) or the node
  uint64_t start_ms = 0;     // after the stream's start; LateStart: after the network's
  uint64_t duration_ms = 0;  // down for this long
};

struct StreamPlan {
  size_t source = 0;
  ReliableMode mode = ReliableMode::Ordered;
  LogPath path = LogPath::Queued;
  uint32_t packets = 300;  // logged with no event; with one, as many as its timeline needs
  Event event;
  uint64_t discovery_ms = 10'000;
  uint64_t after_event_ms = 15'000;  // the stream runs on this long after an event
  uint64_t quiet_ms = 10'000;        // nothing logged, before the figures
};

struct RunFigures {
  uint32_t sent = 0;  // logs that returned success
  uint32_t delivered_once = 0;
  uint32_t duplicates = 0;
  uint32_t lost = 0;  // sent and never delivered
  uint32_t out_of_order = 0;
  uint32_t refused = 0;  // logs that returned an error
  uint32_t refused_delivered = 0;
  uint32_t lost_outside_event = 0;  // lost, though not sent around the event
  bool event = false;
  int64_t resume_ms = -1;         // from the event's end to the first packet logged after it arriving
  uint64_t frames_back = 0;       // stream frames sent back toward the source
  uint64_t first_hop_frames = 0;  // stream frames the source sent
  size_t acknowledged = 0;        // packets whose end-to-end acknowledgement reached the source
  uint64_t counted_losses = 0;    // stream frames the nodes gave up or moved past
  std::string topology;           // empty when every node agrees with the network as built
  size_t node_errors = 0;         // receive and periodic calls that failed
  std::string first_error;        // the node and error of the first that failed
};

// The packet id of the n-th log: its first four payload bytes.
inline std::vector<uint8_t> stream_payload(uint32_t seq) {
  return {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq >> 16),
          static_cast<uint8_t>(seq >> 24)};
}

inline RunFigures run_stream(SimNetwork& net, const StreamPlan& plan) {
  const uint32_t ty = stream_type_id(plan.mode);
  net.watch_type(ty);
  net.watch_acknowledgements_to(plan.source);
  const Event& event = plan.event;
  const uint64_t network_start = net.now();
  const uint64_t stream_start = network_start + plan.discovery_ms;
  uint64_t event_from = 0;
  uint64_t event_to = 0;
  uint64_t stream_end = stream_start + plan.packets * kLogEveryMs;
  if (event.kind == Event::Kind::LateStart) {
    event_from = network_start;
    event_to = network_start + event.start_ms;
    net.stop(event.target);
  } else if (event.kind != Event::Kind::None) {
    event_from = stream_start + event.start_ms;
    event_to = event_from + event.duration_ms;
    stream_end = event_to + plan.after_event_ms;
  }
  const auto begin_event = [&] {
    if (event.kind == Event::Kind::Outage) net.set_outage(event.target, true);
    if (event.kind == Event::Kind::Restart) net.stop(event.target);
  };
  const auto end_event = [&] {
    if (event.kind == Event::Kind::Outage) net.set_outage(event.target, false);
    if (event.kind == Event::Kind::Restart || event.kind == Event::Kind::LateStart) net.start(event.target);
  };

  enum class Sent : uint8_t { Skipped, Ok, Refused };
  std::vector<Sent> status;
  std::vector<uint64_t> sent_at;
  const uint64_t end = stream_end + plan.quiet_ms;
  bool in_event = event.kind == Event::Kind::LateStart;
  while (net.now() < end) {
    const uint64_t now = net.now();
    if (event.kind != Event::Kind::None) {
      if (!in_event && now == event_from && event.kind != Event::Kind::LateStart) {
        begin_event();
        in_event = true;
      } else if (in_event && now == event_to) {
        end_event();
        in_event = false;
      }
    }
    if (now >= stream_start && now < stream_end && (now - stream_start) % kLogEveryMs == 0) {
      const uint32_t seq = static_cast<uint32_t>(status.size());
      sent_at.push_back(now);
      if (!net.up(plan.source)) {
        status.push_back(Sent::Skipped);
      } else {
        const bool logged = net.log(plan.source, ty, stream_payload(seq), plan.path == LogPath::Immediate);
        status.push_back(logged ? Sent::Ok : Sent::Refused);
      }
    }
    net.step();
  }

  RunFigures f;
  f.event = event.kind != Event::Kind::None;
  std::vector<uint32_t> times(status.size(), 0);
  uint32_t highest = 0;
  bool any = false;
  const uint64_t resume_from = std::max(event_to, stream_start);
  for (const Delivery& d : net.deliveries()) {
    if (d.seq >= status.size()) continue;
    if (times[d.seq]++ > 0) {
      ++f.duplicates;
      continue;
    }
    if (any && d.seq < highest) ++f.out_of_order;
    if (!any || d.seq > highest) highest = d.seq;
    any = true;
    if (event.kind != Event::Kind::None && f.resume_ms < 0 && sent_at[d.seq] >= resume_from)
      f.resume_ms = static_cast<int64_t>(d.at_ms - resume_from);
  }
  for (size_t seq = 0; seq < status.size(); ++seq) {
    if (status[seq] == Sent::Refused) {
      ++f.refused;
      if (times[seq] > 0) ++f.refused_delivered;
    } else if (status[seq] == Sent::Ok) {
      ++f.sent;
      if (times[seq] > 0) {
        ++f.delivered_once;
      } else {
        ++f.lost;
        const bool around_event = event.kind != Event::Kind::None && sent_at[seq] + kHeldBeforeEventMs >= event_from &&
                                  sent_at[seq] < event_to + (event.kind == Event::Kind::Outage ? kSettledAfterOutageMs
                                                                                               : kSettledAfterEventMs);
        if (!around_event) ++f.lost_outside_event;
      }
    }
  }
  f.frames_back = net.frames_toward(plan.source);
  const FrameCount first_hop = net.frames_from(plan.source);
  f.first_hop_frames = first_hop.numbered + first_hop.unnumbered;
  f.acknowledged = net.acknowledgements();
  f.counted_losses = net.counted_losses();
  f.topology = net.topology_disagreement();
  f.node_errors = net.receive_errors + net.periodic_errors;
  f.first_error = net.first_error;
  return f;
}

// How many packets the retry limit alone may lose, over this many lossy
// hops: the expected count and three standard deviations, rounded up.
inline uint32_t retry_limit_losses(uint32_t packets, uint32_t lossy_hops) {
  const double expected = packets * lossy_hops * kHopLossAtRetryLimit;
  return static_cast<uint32_t>(std::ceil(expected + 3 * std::sqrt(expected)));
}

// The fewest end-to-end acknowledgements the source should see: the sink
// acknowledges each packet of a reliable type, and each acknowledgement
// crosses every lossy wire back as a type without reliability (30% lost
// each), so about 0.7^hops of them arrive; half of that is far outside
// chance, and a relay that stops them shows none.
inline size_t fewest_acknowledgements(uint32_t packets, uint32_t lossy_hops) {
  return static_cast<size_t>(packets * std::pow(0.7, lossy_hops) / 2);
}

inline const char* mode_name(ReliableMode mode) {
  return mode == ReliableMode::Ordered ? "ordered" : mode == ReliableMode::Unordered ? "unordered" : "none";
}

inline std::string figures_line(const std::string& label, uint32_t seed, const RunFigures& f) {
  // No resume figure without an event; -1: the stream never resumed.
  const std::string resume = f.event ? std::to_string(f.resume_ms) : "-";
  char line[360];
  std::snprintf(line, sizeof line,
                "[ sim ] %s seed=%u sent=%u once=%u dup=%u lost=%u ooo=%u refused=%u refused_delivered=%u "
                "lost_outside_event=%u resume_ms=%s back=%llu counted_losses=%llu first_hop=%llu acked=%zu errors=%zu "
                "topology=",
                label.c_str(), seed, f.sent, f.delivered_once, f.duplicates, f.lost, f.out_of_order, f.refused,
                f.refused_delivered, f.lost_outside_event, resume.c_str(),
                static_cast<unsigned long long>(f.frames_back), static_cast<unsigned long long>(f.counted_losses),
                static_cast<unsigned long long>(f.first_hop_frames), f.acknowledged, f.node_errors);
  std::string out = line + (f.topology.empty() ? std::string("agrees") : f.topology);
  if (!f.first_error.empty()) out += " first_error=" + f.first_error;
  return out;
}

// A count from the environment, for longer runs than CI's.
inline uint32_t env_count(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const unsigned long value = std::strtoul(text, nullptr, 10);
  return value == 0 || value > std::numeric_limits<uint32_t>::max() ? fallback : static_cast<uint32_t>(value);
}
// Seeds 1..VORLNET_SIM_SEEDS, and VORLNET_SIM_PACKETS packets per stream.
inline uint32_t sim_seeds() { return env_count("VORLNET_SIM_SEEDS", 3); }
inline uint32_t sim_packets() { return env_count("VORLNET_SIM_PACKETS", 300); }

}  // namespace vorl::testing::sim
