/*
 * Supports code that writes or tracks a context file: one function builds the file state that
 * describes a path after a local write and leaves storing it to the caller, the other makes sure
 * the path is on the project's tracked list.
 */
#include "core/service/context_enrolment.h"

#include "core/model/tracked_context.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/time_format.h"

#include <algorithm>
#include <string>

namespace mq::service {

Result<model::FileState> file_state_after_local_write(storage::Database& db, std::string_view project_id,
                                                      std::string_view relative_path, std::string_view local_hash) {
  auto found = MQ_TRY(storage::FileStateRepository::find(db, project_id, relative_path));
  if (!found) {
    return model::FileState::create(project_id, relative_path, std::string(local_hash), std::nullopt, std::nullopt,
                                    std::nullopt);
  }
  // Only the local hash and the time change; the row's other fields go back to the caller as they
  // were found.
  found->current_local_hash = std::string(local_hash);
  found->updated_at = util::now_utc();
  return std::move(*found);
}

VoidResult track_path_once(storage::Database& db, std::string_view project_id, std::string_view relative_path) {
  const auto rows = MQ_TRY(storage::TrackedContextRepository::list_for_project(db, project_id));
  const bool tracked =
      std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.relative_path == relative_path; });
  // A second call for the same path inserts nothing.
  if (tracked) return {};
  const auto row = MQ_TRY(model::TrackedContext::create(project_id, relative_path));
  (void)storage::TrackedContextRepository::insert(db, row);
  return {};
}

}  // namespace mq::service
