#include "core/service/context/context_enrolment.h"

#include "core/model/tracked_context.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/time_format.h"

#include <string>

namespace mq::service {

Result<model::FileState> file_state_after_local_write(storage::Database& db, std::string_view project_id,
                                                      std::string_view relative_path, std::string_view local_hash) {
  auto found = MQ_TRY(storage::FileStateRepository::find(db, project_id, relative_path));
  if (!found) {
    return model::FileState::create(project_id, relative_path, std::string(local_hash), std::nullopt, std::nullopt,
                                    std::nullopt);
  }
  found->current_local_hash = std::string(local_hash);
  found->updated_at = util::now_utc();
  return std::move(*found);
}

Result<TrackedPaths> TrackedPaths::load(storage::Database& db, std::string_view project_id) {
  TrackedPaths tracked;
  tracked.project_id_ = std::string(project_id);
  for (auto& row : MQ_TRY(storage::TrackedContextRepository::list_for_project(db, project_id))) {
    tracked.paths_.insert(std::move(row.relative_path));
  }
  return tracked;
}

VoidResult TrackedPaths::add(storage::Database& db, std::string_view relative_path) {
  if (paths_.contains(relative_path)) return {};
  const auto row = MQ_TRY(model::TrackedContext::create(project_id_, relative_path));
  (void)storage::TrackedContextRepository::insert(db, row);
  paths_.insert(std::string(relative_path));
  return {};
}

VoidResult track_path_once(storage::Database& db, std::string_view project_id, std::string_view relative_path) {
  auto tracked = MQ_TRY(TrackedPaths::load(db, project_id));
  return tracked.add(db, relative_path);
}

}  // namespace mq::service
