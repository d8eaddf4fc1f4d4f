#pragma once

#include "core/model/project.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// Where the scheduler reads the time; tests pass a fake clock.
using SchedulerClock = std::function<util::Timestamp()>;

// The growing wait after a project's failed runs: 2 s, doubling, at most 300 s.
struct RetryBackoff {
  uint32_t consecutive_failures = 0;
  uint64_t base_delay_secs = 2;
  uint64_t max_delay_secs = 300;
  double multiplier = 2.0;
  std::optional<util::Timestamp> last_failure_at;
  std::optional<util::Timestamp> next_retry_at;

  // The wait after the current number of consecutive failures (at least one).
  [[nodiscard]] uint64_t current_delay_secs() const;

  bool operator==(const RetryBackoff&) const = default;
};

// Automatic synchronisation's in-memory state: per-project backoff and last success, and
// whether the application is offline. Not thread-safe: the container keeps it behind its
// scheduler lock. Every question takes "now" from the caller.
class SyncScheduler {
 public:
  // Empty and online.
  [[nodiscard]] static SyncScheduler create() { return SyncScheduler(); }

  // Counts one more failure and returns the delay before the project is retried.
  uint64_t record_failure(std::string_view project_id, util::Timestamp now);
  // Remembers the success and resets the project's backoff (the entry stays).
  void record_success(std::string_view project_id, util::Timestamp now);

  // Whether the project's automatic run is due: online, enabled, not paused, out of backoff,
  // and by its policy (immediate: pending changes; interval: N seconds since the last success).
  [[nodiscard]] bool is_due(const model::Project& project, bool has_pending_changes, util::Timestamp now) const;

  // How long the loop may sleep, in whole seconds: 30 offline, 60 with nothing to wait for,
  // else the nearest retry or interval, between 1 and 3600.
  [[nodiscard]] uint64_t next_wake_delay(const std::vector<model::Project>& projects, util::Timestamp now) const;

  [[nodiscard]] bool offline() const { return offline_; }
  void set_offline(bool offline) { offline_ = offline; }

  [[nodiscard]] const RetryBackoff* backoff(std::string_view project_id) const;
  [[nodiscard]] std::optional<util::Timestamp> last_success_at(std::string_view project_id) const;

 private:
  SyncScheduler() = default;

  std::map<std::string, RetryBackoff, std::less<>> backoffs_;
  std::map<std::string, util::Timestamp, std::less<>> last_success_at_;
  bool offline_ = false;
};

}  // namespace mq::service
