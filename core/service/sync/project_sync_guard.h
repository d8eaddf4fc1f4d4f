#pragma once

#include "core/util/poisoning_mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace mq::service {

// Who holds which project, and how many of the user's actions wait for one to be let go.
struct SyncingState {
  // The projects on which a synchronisation-type operation is running.
  std::unordered_set<std::string> running;
  // Per project, the actions waiting for its operation to end. While one waits, a pass that
  // does not wait (a scheduled one, Sync Now) is refused: the user's ask goes first.
  std::unordered_map<std::string, std::size_t> waiting;
};

// The busy set shared by every guard, with the signal its waiters sleep on.
class SyncingProjects {
 public:
  using Clock = std::chrono::steady_clock;

  // The state under its lock; refused once a holder failed while holding it.
  [[nodiscard]] auto lock() { return state_.lock(); }
  [[nodiscard]] bool is_poisoned() const { return state_.is_poisoned(); }

  // Takes the project when nothing runs on it and no action waits for it.
  [[nodiscard]] bool try_take(std::string_view project_id);
  // Takes the project once the operation running on it has ended, or at once when it is free;
  // false when the deadline came first (or the lock is poisoned). Sleeps until a release.
  [[nodiscard]] bool take_when_free(std::string_view project_id, Clock::time_point deadline);
  // Lets the project go and wakes whoever waits for one.
  void give_back(const std::string& project_id) noexcept;

 private:
  // Counts the releases, so a waiter that looked at the set just before one cannot sleep past it.
  [[nodiscard]] std::uint64_t releases_seen();
  // Takes the project for one of its waiters if it is free, counting that waiter out in the
  // same step. Nothing when the lock is poisoned.
  [[nodiscard]] std::optional<bool> take_as_waiter(const std::string& id);
  void stop_waiting(const std::string& id) noexcept;

  util::PoisoningMutex<SyncingState> state_;
  std::mutex releases_mutex_;
  std::condition_variable released_;
  std::uint64_t releases_ = 0;
};

// Proof that its holder owns one project's synchronisation. Handed out only by
// CoreServiceContainer::try_begin_project_sync and begin_project_sync_when_free; destroying
// it takes the id out of the set again, exactly once, whichever way the holder leaves, and
// wakes the actions waiting for the project. Movable (into a task's state), never copyable.
class ProjectSyncGuard {
 public:
  ProjectSyncGuard(ProjectSyncGuard&& other) noexcept = default;
  // Releases the guard held so far before taking over the other one.
  ProjectSyncGuard& operator=(ProjectSyncGuard&& other) noexcept;
  ProjectSyncGuard(const ProjectSyncGuard&) = delete;
  ProjectSyncGuard& operator=(const ProjectSyncGuard&) = delete;
  ~ProjectSyncGuard() { release(); }

  [[nodiscard]] const std::string& project_id() const { return project_id_; }

 private:
  friend class CoreServiceContainer;
  ProjectSyncGuard(std::string project_id, std::shared_ptr<SyncingProjects> syncing_projects)
      : project_id_(std::move(project_id)), syncing_projects_(std::move(syncing_projects)) {}

  void release() noexcept;

  std::string project_id_;
  // Empty once moved from or released: that is what makes the release happen only once.
  std::shared_ptr<SyncingProjects> syncing_projects_;
};

}  // namespace mq::service
