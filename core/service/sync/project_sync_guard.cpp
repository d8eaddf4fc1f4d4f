#include "core/service/sync/project_sync_guard.h"

namespace mq::service {

ProjectSyncGuard& ProjectSyncGuard::operator=(ProjectSyncGuard&& other) noexcept {
  if (this != &other) {
    release();
    project_id_ = std::move(other.project_id_);
    syncing_projects_ = std::move(other.syncing_projects_);
  }
  return *this;
}

void ProjectSyncGuard::release() noexcept {
  auto syncing_projects = std::move(syncing_projects_);
  if (!syncing_projects) return;
  // A poisoned set keeps the id: acquisition refuses every project from then on anyway.
  if (auto set = syncing_projects->lock()) (*set)->erase(project_id_);
}

}  // namespace mq::service
