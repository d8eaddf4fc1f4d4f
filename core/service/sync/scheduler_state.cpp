/*
 * Decides when a project's automatic run may start and how long the loop that asks may sleep.
 * Outcomes reported through record_failure and record_success fill two maps keyed by project id,
 * which is_due and next_wake_delay read back through backoff and last_success_at. A failure sets a
 * retry time that blocks is_due until then and gives next_wake_delay a moment to aim for; a
 * success clears it and restarts the interval.
 */
#include "core/service/sync/scheduler_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace mq::service {

namespace {

// Keeps the power finite however long a project fails. With the defaults 2 * 2^30 is far above the
// 300 s limit, so this cap shortens no wait.
constexpr uint32_t kMaxExponent = 30;
constexpr uint64_t kOfflineWakeSecs = 30;
constexpr uint64_t kIdleWakeSecs = 60;
constexpr int64_t kLongestWakeSecs = 3600;

// Whole seconds of a signed difference, truncated toward zero.
int64_t whole_seconds(util::Timestamp later, util::Timestamp earlier) {
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

bool is_paused(const model::Project& project, util::Timestamp now) {
  // At the instant itself the pause is over.
  return project.paused_until.has_value() && now < *project.paused_until;
}

uint64_t saturating_round(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  const double rounded = std::round(value);
  // The uint64_t maximum becomes 2^64 as a double, so >= catches every value that does not fit;
  // casting one of those would be undefined behaviour.
  if (rounded >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rounded);
}

}  // namespace

uint64_t RetryBackoff::current_delay_secs() const {
  // The first failure waits the base delay itself: with the defaults, failures 1, 2 and 8 give 2,
  // 4 and 256 s, and the ninth, 512, is cut to 300.
  const uint32_t exponent = std::min(consecutive_failures == 0 ? 0U : consecutive_failures - 1, kMaxExponent);
  const double delay = static_cast<double>(base_delay_secs) * std::pow(multiplier, static_cast<double>(exponent));
  return std::min(saturating_round(delay), max_delay_secs);
}

uint64_t SyncScheduler::record_failure(std::string_view project_id, util::Timestamp now) {
  auto found = backoffs_.find(project_id);
  if (found == backoffs_.end()) found = backoffs_.emplace(std::string(project_id), RetryBackoff{}).first;
  RetryBackoff& backoff = found->second;
  // Stops at the maximum, since wrapping to 0 would drop a long wait back to the base delay.
  if (backoff.consecutive_failures < std::numeric_limits<uint32_t>::max()) ++backoff.consecutive_failures;
  const uint64_t delay = backoff.current_delay_secs();
  backoff.last_failure_at = now;
  // The largest delay is capped at max_delay_secs, so the sum stays far inside the clock's range.
  backoff.next_retry_at = now + std::chrono::seconds(static_cast<int64_t>(std::min<uint64_t>(delay, 1ULL << 40)));
  return delay;
}

void SyncScheduler::record_success(std::string_view project_id, util::Timestamp now) {
  last_success_at_.insert_or_assign(std::string(project_id), now);
  if (auto found = backoffs_.find(project_id); found != backoffs_.end()) {
    found->second.consecutive_failures = 0;
    found->second.last_failure_at.reset();
    found->second.next_retry_at.reset();
  }
}

bool SyncScheduler::is_due(const model::Project& project, bool has_pending_changes, util::Timestamp now) const {
  if (offline_ || !project.sync_enabled || is_paused(project, now)) return false;
  // Checked before the policy, so pending changes of an immediate project wait for the retry time
  // too.
  if (const RetryBackoff* retry = backoff(project.id); retry && retry->next_retry_at && now < *retry->next_retry_at) {
    return false;
  }
  if (project.sync_policy.is_manual()) return false;
  if (project.sync_policy.is_immediate()) return has_pending_changes;
  const uint64_t interval = project.sync_policy.interval_seconds().value_or(0);
  if (interval == 0) return false;
  const auto last = last_success_at(project.id);
  if (!last) return true;
  const int64_t elapsed = whole_seconds(now, *last);
  // A last success later than now, as after the clock was set back, gives a negative elapsed time;
  // cast unchecked, it would become huge and look due.
  return elapsed >= 0 && static_cast<uint64_t>(elapsed) >= interval;
}

uint64_t SyncScheduler::next_wake_delay(const std::vector<model::Project>& projects, util::Timestamp now) const {
  if (offline_) return kOfflineWakeSecs;
  if (projects.empty()) return kIdleWakeSecs;
  // Also the upper limit: a 7200 s interval that has just begun still wakes after 3600.
  int64_t best = kLongestWakeSecs;
  bool found = false;
  for (const model::Project& project : projects) {
    if (!project.sync_enabled || is_paused(project, now)) continue;
    const RetryBackoff* retry = backoff(project.id);
    const bool in_backoff = retry && retry->next_retry_at && *retry->next_retry_at > now;
    if (in_backoff) {
      best = std::min(best, std::max<int64_t>(1, whole_seconds(*retry->next_retry_at, now)));
      found = true;
    }
    const uint64_t interval = project.sync_policy.interval_seconds().value_or(0);
    if (interval == 0) continue;
    found = true;
    const auto last = last_success_at(project.id);
    if (!last) {
      // A project that never succeeded is due at once, unless its backoff holds it back:
      // then the retry time above is when it becomes due, and waking every second before
      // that would only spin.
      if (!in_backoff) best = 0;
      continue;
    }
    const int64_t elapsed = std::max<int64_t>(0, whole_seconds(now, *last));
    const int64_t capped_interval = static_cast<int64_t>(std::min<uint64_t>(interval, kLongestWakeSecs * 2));
    // A 900 s interval with a success 600 s ago leaves 300. An overdue one counts as 0, which the
    // return raises to 1.
    best = std::min(best, std::max<int64_t>(0, capped_interval - elapsed));
  }
  return found ? static_cast<uint64_t>(std::max<int64_t>(best, 1)) : kIdleWakeSecs;
}

const RetryBackoff* SyncScheduler::backoff(std::string_view project_id) const {
  const auto found = backoffs_.find(project_id);
  return found == backoffs_.end() ? nullptr : &found->second;
}

std::optional<util::Timestamp> SyncScheduler::last_success_at(std::string_view project_id) const {
  const auto found = last_success_at_.find(project_id);
  if (found == last_success_at_.end()) return std::nullopt;
  return found->second;
}

}  // namespace mq::service
