#pragma once

#include "core/util/poisoning_mutex.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace mq::service {

// The ids of the projects on which a synchronisation-type operation is running.
using SyncingProjects = util::PoisoningMutex<std::unordered_set<std::string>>;

// Proof that its holder owns one project's synchronisation. Handed out only by
// CoreServiceContainer::try_begin_project_sync; destroying it takes the id out of the set
// again, exactly once, whichever way the holder leaves. Movable (into a task's state), never
// copyable.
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
