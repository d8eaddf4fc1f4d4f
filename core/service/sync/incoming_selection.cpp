#include "core/service/sync/incoming_selection.h"

#include "core/checks/validation.h"
#include "core/domain/copy_names.h"
#include "core/model/context_selection.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/tracked_context_repository.h"

#include <set>

namespace mq::service {

namespace {

// Past this many paths to look up, one walk over the project's rows costs less than the lookups.
constexpr std::size_t kRowLookups = 256;

// The paths whose rows decide whether these are covered: each one's normalised form and, for a
// copy, the file it belongs with.
std::vector<std::string> deciding_paths(const std::vector<std::string>& paths) {
  std::set<std::string, std::less<>> deciding;
  for (const auto& path : paths) {
    auto normalised = checks::validate_relative_path(path);
    if (!normalised) continue;
    if (auto original = domain::copied_from(*normalised)) deciding.insert(std::move(*original));
    deciding.insert(std::move(*normalised));
  }
  return {deciding.begin(), deciding.end()};
}

}  // namespace

Result<IncomingSelection> IncomingSelection::load(storage::Database& db, std::string_view project_id,
                                                  const std::vector<std::string>& paths) {
  IncomingSelection selection;
  for (const auto& pattern : model::ContextSelection::default_selection().include_patterns) {
    if (auto compiled = domain::GlobPattern::compile(pattern)) selection.defaults_.push_back(std::move(*compiled));
  }
  for (auto& tracked : MQ_TRY(storage::TrackedContextRepository::list_for_project(db, project_id))) {
    if (tracked.is_active) selection.known_.insert(std::move(tracked.relative_path));
  }
  const auto deciding = deciding_paths(paths);
  std::vector<std::string> synchronised;
  if (deciding.size() <= kRowLookups) {
    synchronised = MQ_TRY(storage::FileStateRepository::paths_with_base_among(db, project_id, deciding));
  } else {
    synchronised = MQ_TRY(storage::FileStateRepository::paths_with_base(db, project_id));
  }
  for (auto& path : synchronised) selection.known_.insert(std::move(path));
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
