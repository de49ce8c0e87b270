/*
 * Tests how a node picks its time source and tracks the sources it hears. choose_time_source takes
 * a TimeSyncPolicy (role, own name and priority, timeout, promotion flag), the heard sources, the
 * current time in ms and whether local time is valid, and returns a Remote, Local or None choice.
 * announce_priority says what priority a contender would announce. TimeSyncTracker keeps heard
 * sources by name, selects among them and drops stale ones on prune_and_reselect. In every case
 * here a lower priority number wins, and a tie goes to the smaller name.
 */
#include "timesync/timesync_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorl {
namespace {

using Kind = TimeSourceChoice::Kind;

// The default last_seen_ms of 1000 makes a source 5000 old at the table's now of 6000, exactly the
// timeout; the "follows" cases expect such a source to count as fresh.
RemoteTimeSource heard(std::string name, uint64_t priority, uint64_t last_seen_ms = 1000) {
  return {.name = std::move(name), .priority = priority, .last_seen_ms = last_seen_ms, .network_ms = 77};
}

TEST(TimeSourceChoice, ByRoleAndPriority) {
  struct Case {
    const char* what;
    TimeSyncRole role;
    uint64_t own_priority;
    bool promotion;
    bool valid_time;
    std::vector<RemoteTimeSource> sources;
    Kind expected;
    std::string followed;  // for Remote
  };
  const std::vector<RemoteTimeSource> none;
  const std::vector<RemoteTimeSource> b50 = {heard("B", 50)};
  // Age 6000 - 0 = 6000 exceeds the 5000 timeout, so this source is ignored despite its priority
  // of 1.
  const std::vector<RemoteTimeSource> stale = {heard("B", 1, 0)};  // heard at 0, now 6000: past 5000
  // Expected winner B: Z has the best priority but is stale, A's 60 loses to 40, and the C/B tie
  // at 40 goes to the smaller name.
  const std::vector<RemoteTimeSource> several = {heard("C", 40), heard("B", 40), heard("A", 60), heard("Z", 1, 0)};
  using R = TimeSyncRole;
  // With own name "M", a contender tied at 50 with "B" follows B; a contender at 10 beats B's 50
  // and stays Local even without valid time; Fallback promotes itself with the promotion flag off,
  // but needs valid time.
  const Case cases[] = {
      {"consumer follows", R::Consumer, 10, true, true, b50, Kind::Remote, "B"},
      {"consumer promoted", R::Consumer, 10, true, true, none, Kind::Local, ""},
      {"consumer without time", R::Consumer, 10, true, false, none, Kind::None, ""},
      {"consumer not promoted", R::Consumer, 10, false, true, none, Kind::None, ""},
      {"stale source is none", R::Consumer, 10, false, true, stale, Kind::None, ""},
      {"contender better", R::Contender, 10, true, false, b50, Kind::Local, ""},
      {"contender worse", R::Contender, 90, true, true, b50, Kind::Remote, "B"},
      {"contender tie, own name larger", R::Contender, 50, true, true, b50, Kind::Remote, "B"},
      {"contender alone without time", R::Contender, 90, false, false, none, Kind::Local, ""},
      {"fallback follows", R::Fallback, 1, false, true, b50, Kind::Remote, "B"},
      {"fallback promotes itself", R::Fallback, 1, false, true, none, Kind::Local, ""},
      {"fallback without time", R::Fallback, 1, true, false, none, Kind::None, ""},
      {"lowest priority, then smaller name", R::Consumer, 10, true, true, several, Kind::Remote, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TimeSyncPolicy policy{.own_name = "M",
                                .priority = c.own_priority,
                                .source_timeout_ms = 5000,
                                .role = c.role,
                                .consumer_promotion_enabled = c.promotion};
    // Every case is evaluated at now = 6000 against the 5000 ms timeout set just above.
    const TimeSourceChoice choice = choose_time_source(policy, c.sources, 6000, c.valid_time);
    EXPECT_EQ(choice.kind, c.expected);
    if (c.expected == Kind::Remote) {
      EXPECT_EQ(choice.remote.name, c.followed);
    }
    if (c.expected == Kind::Local) {
      // A Local choice reports the node's own priority, so later announcements can start from it.
      EXPECT_EQ(choice.priority, c.own_priority);
    }
  }
}

TEST(TimeSourceChoice, EqualContendersSettleOnTheSmallerName) {
  const TimeSyncPolicy a{.own_name = "A", .priority = 7, .role = TimeSyncRole::Contender};
  const TimeSyncPolicy b{.own_name = "B", .priority = 7, .role = TimeSyncRole::Contender};
  // Each hears the other at the shared priority: A leads and announces one
  // lower, after which B sees a strictly better source.
  const std::vector<RemoteTimeSource> a_hears = {heard("B", 7)};
  // A and B tie at 7 and A's name is smaller, so A leads and announces 7 - 1 = 6.
  EXPECT_EQ(announce_priority(a, a_hears, 1000, false), 6u);
  const std::vector<RemoteTimeSource> b_hears = {heard("A", 6)};
  // B now hears A at 6, strictly better than its own 7, so B announces nothing and follows A.
  EXPECT_FALSE(announce_priority(b, b_hears, 1000, false).has_value());
  EXPECT_TRUE(choose_time_source(b, b_hears, 1000, false).is_remote_named("A"));

  const TimeSyncPolicy zero{.own_name = "A", .priority = 0, .role = TimeSyncRole::Contender};
  const std::vector<RemoteTimeSource> zero_peer = {heard("B", 0)};
  // At priority 0 the announcement cannot go lower and stays 0 instead of wrapping.
  EXPECT_EQ(announce_priority(zero, zero_peer, 1000, false), 0u);  // 0 stays 0
}

TEST(TimeSyncTracker, KeepsSourcesByNameAndForgetsStaleOnes) {
  TimeSyncTracker tracker(TimeSyncPolicy{.own_name = "M", .source_timeout_ms = 100});
  tracker.note_source(heard("b", 5, 1000));
  tracker.note_source(heard("a", 5, 950));
  // Same name as the first note: the entry is replaced, so the count stays 2 and b now has
  // priority 3.
  tracker.note_source(heard("b", 3, 1000));  // replaces
  ASSERT_EQ(tracker.sources().size(), 2u);
  // "a" comes first although it was noted after "b".
  EXPECT_EQ(tracker.sources()[0].name, "a");
  tracker.refresh_selection(1000);
  // b's priority 3 beats a's 5.
  EXPECT_EQ(tracker.selected_source_name(), "b");
  // Timeout 100: a (heard at 950) is 110 old and dropped, b (heard at 1000) is 60 old and stays
  // selected.
  tracker.prune_and_reselect(1060);  // "a" is 110 old
  EXPECT_EQ(tracker.sources().size(), 1u);
  EXPECT_EQ(tracker.selected_source_name(), "b");
  // At 1200 b is 200 old, so the list empties and the selection is cleared too.
  tracker.prune_and_reselect(1200);
  EXPECT_TRUE(tracker.sources().empty());
  EXPECT_FALSE(tracker.selected_source_name().has_value());
  // A source heard "in the future" has age 0.
  EXPECT_TRUE(is_fresh_source(5000, 1000, 0));
}

}  // namespace
}  // namespace vorl
