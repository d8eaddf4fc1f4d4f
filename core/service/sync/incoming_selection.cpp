#include "core/service/sync/incoming_selection.h"

#include "core/checks/validation.h"
#include "core/domain/copy_names.h"
#include "core/model/context_selection.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/tracked_context_repository.h"

namespace mq::service {

Result<IncomingSelection> IncomingSelection::load(storage::Database& db, std::string_view project_id) {
  IncomingSelection selection;
  for (const auto& pattern : model::ContextSelection::default_selection().include_patterns) {
    if (auto compiled = domain::GlobPattern::compile(pattern)) selection.defaults_.push_back(std::move(*compiled));
  }
  for (auto& tracked : MQ_TRY(storage::TrackedContextRepository::list_for_project(db, project_id))) {
    if (tracked.is_active) selection.known_.insert(std::move(tracked.relative_path));
  }
  for (auto& state : MQ_TRY(storage::FileStateRepository::list_for_project(db, project_id))) {
    if (state.base_hash) selection.known_.insert(std::move(state.relative_path));
  }
  return selection;
}

bool IncomingSelection::covers(std::string_view relative_path) const {
  const auto normalised = checks::validate_relative_path(relative_path);
  if (!normalised) return false;
  if (covers_normalised(*normalised)) return true;
  // A backup or conflict copy of a file this device takes comes with it: another device kept a
  // user's text there, and holding it back would leave every later pass with it to review. So
  // does the copy of a killed write's leftover that no file could be told for.
  const auto original = domain::copied_from(*normalised);
  return original && (covers_normalised(*original) || *original == domain::kUnplacedLeftoverName);
}

bool IncomingSelection::covers_normalised(std::string_view relative_path) const {
  if (known_.contains(relative_path)) return true;
  for (const auto& pattern : defaults_) {
    if (pattern.matches(relative_path)) return true;
  }
  return false;
}

}  // namespace mq::service
