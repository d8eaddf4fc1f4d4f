/*
 * Pins down how SyncScheduler turns recorded successes and failures into a retry delay, a due
 * decision and a wake delay. The time is an argument to the scheduler calls, so hours of backoff
 * are checked with a hand-moved clock and no real waiting. State is built through record_success,
 * record_failure and set_offline, then read back through is_due, next_wake_delay, backoff and
 * last_success_at. The scheduler finds that history by project id, which is why the recorded calls
 * and the projects under test share one id. The last test joins the two halves: waking for a
 * project does not mean it is due.
 */
#include "core/service/sync/scheduler_state.h"

#include <gtest/gtest.h>

namespace mq::service {
namespace {

using std::chrono::seconds;

constexpr std::string_view kSchedulerProjectId = "11111111-1111-4111-8111-111111111111";

// A clock the test moves by hand.
struct FakeClock {
  // A fixed instant keeps the results independent of when the tests run.
  util::Timestamp now = util::Timestamp(std::chrono::hours(24 * 365 * 56));
  void advance(std::chrono::nanoseconds by) { now += by; }
};

// The defaults give an enabled, unpaused project, so a row states just what differs. Projects
// built here share an id, and therefore any history recorded for it.
model::Project project(model::SyncPolicy policy, bool enabled = true,
                       std::optional<util::Timestamp> paused_until = std::nullopt) {
  model::Project p;
  p.id = std::string(kSchedulerProjectId);
  p.sync_policy = std::move(policy);
  p.sync_enabled = enabled;
  p.paused_until = paused_until;
  return p;
}

TEST(RetryBackoffTest, DelaysDoubleFromTwoSecondsAndStopAtFiveMinutes) {
  SyncScheduler scheduler = SyncScheduler::create();
  FakeClock clock;
  // The nth delay is 2 to the power n until the cap: the eighth failure gives 256 s, and the ninth
  // would give 512 s but is held at 300.
  const uint64_t expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(scheduler.record_failure(kSchedulerProjectId, clock.now), expected[i]);
    const RetryBackoff* backoff = scheduler.backoff(kSchedulerProjectId);
    ASSERT_NE(backoff, nullptr);
    EXPECT_EQ(backoff->consecutive_failures, i + 1);
    EXPECT_EQ(backoff->last_failure_at, clock.now);
    EXPECT_EQ(backoff->next_retry_at, clock.now + seconds(expected[i]));
    // Moving the clock between failures shows that the retry is counted from the latest failure,
    // not the first. It also means later failures arrive before the previous retry time and still
    // raise the count.
    clock.advance(seconds(1));
  }
}

TEST(RetryBackoffTest, ManyFailuresStayAtTheCap) {
  SyncScheduler scheduler = SyncScheduler::create();
  FakeClock clock;
  uint64_t delay = 0;
  // Unchecked doubling would outgrow 64 bits long before 200 failures, so this guards the cap
  // against overflow while the count keeps rising.
  for (int i = 0; i < 200; ++i) delay = scheduler.record_failure(kSchedulerProjectId, clock.now);
  EXPECT_EQ(delay, 300U);
  EXPECT_EQ(scheduler.backoff(kSchedulerProjectId)->consecutive_failures, 200U);
}

TEST(RetryBackoffTest, SuccessResetsTheBackoffAndKeepsItsSettings) {
  SyncScheduler scheduler = SyncScheduler::create();
  FakeClock clock;
  for (int i = 0; i < 3; ++i) scheduler.record_failure(kSchedulerProjectId, clock.now);
  EXPECT_EQ(scheduler.backoff(kSchedulerProjectId)->consecutive_failures, 3U);
  // The third failure set the retry 8 s ahead. Without it this project would be due, since its
  // interval sync has never succeeded.
  EXPECT_FALSE(scheduler.is_due(project(model::SyncPolicy::interval(1)), false, clock.now));

  clock.advance(seconds(2));
  scheduler.record_success(kSchedulerProjectId, clock.now);
  const RetryBackoff* backoff = scheduler.backoff(kSchedulerProjectId);
  // A success clears the entry but does not remove it, so the pointer stays non-null here.
  ASSERT_NE(backoff, nullptr);
  EXPECT_EQ(backoff->consecutive_failures, 0U);
  EXPECT_FALSE(backoff->next_retry_at.has_value());
  EXPECT_FALSE(backoff->last_failure_at.has_value());
  EXPECT_EQ(backoff->base_delay_secs, 2U);
  EXPECT_EQ(scheduler.last_success_at(kSchedulerProjectId), clock.now);
  // The next failure starts the sequence again.
  EXPECT_EQ(scheduler.record_failure(kSchedulerProjectId, clock.now), 2U);
}

TEST(SyncSchedulerDueTest, FirstMatchingRuleDecides) {
  const FakeClock clock;
  const auto t = clock.now;
  struct Row {
    const char* name;
    model::Project project;
    bool pending;
    bool offline;
    // Seconds before now of the last success, when there is one (negative: in the future).
    std::optional<int> success_ago;
    // Seconds from now of the next retry, when the project is in backoff.
    std::optional<int> retry_in;
    bool due;
  };
  // The offline, disabled, paused and backoff rows use an immediate project with a pending change,
  // which is due by itself, so only the named rule can refuse it. Limits are inclusive: a pause
  // ending exactly now is over, and a 60 s interval is due at 60 s but not at 59. A success
  // stamped 10 s in the future counts as not yet elapsed.
  const Row rows[] = {
      {"offline", project(model::SyncPolicy::immediate()), true, true, {}, {}, false},
      {"disabled", project(model::SyncPolicy::immediate(), false), true, false, {}, {}, false},
      {"paused", project(model::SyncPolicy::immediate(), true, t + seconds(1)), true, false, {}, {}, false},
      {"pause_ends_at_its_instant", project(model::SyncPolicy::immediate(), true, t), true, false, {}, {}, true},
      {"pause_in_the_past", project(model::SyncPolicy::immediate(), true, t - seconds(5)), true, false, {}, {}, true},
      {"in_backoff", project(model::SyncPolicy::immediate()), true, false, {}, 5, false},
      {"manual", project(model::SyncPolicy::manual()), true, false, {}, {}, false},
      {"immediate_with_pending", project(model::SyncPolicy::immediate()), true, false, {}, {}, true},
      {"immediate_without_pending", project(model::SyncPolicy::immediate()), false, false, {}, {}, false},
      {"interval_zero", project(model::SyncPolicy::interval(0)), true, false, {}, {}, false},
      {"interval_never_succeeded", project(model::SyncPolicy::interval(60)), false, false, {}, {}, true},
      {"interval_elapsed", project(model::SyncPolicy::interval(60)), false, false, 60, {}, true},
      {"interval_not_yet", project(model::SyncPolicy::interval(60)), false, false, 59, {}, false},
      {"clock_went_back", project(model::SyncPolicy::interval(60)), false, false, -10, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SyncScheduler scheduler = SyncScheduler::create();
    scheduler.set_offline(row.offline);
    if (row.success_ago) scheduler.record_success(kSchedulerProjectId, t - seconds(*row.success_ago));
    // A first failure waits 2 s, so it is recorded 2 s early: for retry_in 5 it is stamped t + 3 s
    // and the retry falls at t + 5 s.
    if (row.retry_in) scheduler.record_failure(kSchedulerProjectId, t + seconds(*row.retry_in) - seconds(2));
    EXPECT_EQ(scheduler.is_due(row.project, row.pending, t), row.due);
  }
}

TEST(SyncSchedulerWakeTest, SleepsUntilTheNearestRetryOrInterval) {
  const FakeClock clock;
  const auto t = clock.now;
  struct Row {
    const char* name;
    std::vector<model::Project> projects;
    bool offline;
    std::optional<int> success_ago;
    std::optional<int> failures;
    uint64_t delay;
  };
  // Delays stay between 1 and 3600 s: 60 s less 50 s elapsed gives 10, while 500 s elapsed gives 1
  // rather than a negative wait. A pause ending in 9 s does not shorten the idle 60. A manual
  // project's backoff does count, its third failure giving 8.
  const Row rows[] = {
      {"offline", {project(model::SyncPolicy::interval(60))}, true, {}, {}, 30},
      {"no_projects", {}, false, {}, {}, 60},
      {"nothing_to_wait_for",
       {project(model::SyncPolicy::manual()), project(model::SyncPolicy::immediate()),
        project(model::SyncPolicy::interval(60), false),
        project(model::SyncPolicy::interval(60), true, t + seconds(9))},
       false,
       {},
       {},
       60},
      {"interval_never_succeeded", {project(model::SyncPolicy::interval(60))}, false, {}, {}, 1},
      {"interval_due_in_ten", {project(model::SyncPolicy::interval(60))}, false, 50, {}, 10},
      {"long_interval_caps_at_an_hour", {project(model::SyncPolicy::interval(7200))}, false, 0, {}, 3600},
      {"overdue_interval_wakes_in_a_second", {project(model::SyncPolicy::interval(60))}, false, 500, {}, 1},
      // Failures: the ninth gives 300 s; the interval still wakes the loop first.
      {"backoff_and_interval", {project(model::SyncPolicy::interval(60))}, false, 50, 9, 10},
      {"backoff_of_a_manual_project", {project(model::SyncPolicy::manual())}, false, {}, 3, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SyncScheduler scheduler = SyncScheduler::create();
    scheduler.set_offline(row.offline);
    // The success must come before the failures, because recording it afterwards would clear the
    // backoff that the row sets up.
    if (row.success_ago) scheduler.record_success(kSchedulerProjectId, t - seconds(*row.success_ago));
    for (int i = 0; i < row.failures.value_or(0); ++i) scheduler.record_failure(kSchedulerProjectId, t);
    EXPECT_EQ(scheduler.next_wake_delay(row.projects, t), row.delay);
  }
}

TEST(SyncSchedulerWakeTest, BackoffHoldsTheProjectAtTheIntervalWake) {
  FakeClock clock;
  SyncScheduler scheduler = SyncScheduler::create();
  const auto p = project(model::SyncPolicy::interval(60));
  scheduler.record_success(kSchedulerProjectId, clock.now - seconds(50));
  // Nine failures put the retry at 300 s, well past the interval's end at 10 s.
  for (int i = 0; i < 9; ++i) scheduler.record_failure(kSchedulerProjectId, clock.now);
  EXPECT_EQ(scheduler.next_wake_delay({p}, clock.now), 10U);
  clock.advance(seconds(10));
  EXPECT_FALSE(scheduler.is_due(p, false, clock.now));
  // This lands on 10 + 290 = 300 s, the exact retry instant, at which the project is already due.
  clock.advance(seconds(290));
  EXPECT_TRUE(scheduler.is_due(p, false, clock.now));
}

}  // namespace
}  // namespace mq::service
