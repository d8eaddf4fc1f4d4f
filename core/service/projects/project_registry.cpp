#include "core/service/projects/project_registry.h"
#include "core/service/projects/project_lookup.h"

#include "core/domain/git.h"
#include "core/domain/local_file_probe.h"
#include "core/domain/project_root.h"
#include "core/domain/synced_file.h"
#include "core/service/core_service_container.h"
#include "core/service/watch/file_watcher.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/time_format.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <system_error>

namespace mq::service {
namespace {

namespace fs = std::filesystem;

// Each operation words the same four folder checks its own way.
struct FolderMessages {
  std::string_view label;
  std::string_view empty;
  std::string_view missing;
  std::string_view not_directory;
  std::string_view not_canonical;
};

constexpr FolderMessages kRegisterMessages = {"Project path", "Project local_path cannot be empty",
                                              "Project path does not exist: {}", "Project path is not a directory: {}",
                                              "Failed to canonicalize project path {}: {}"};
constexpr FolderMessages kBindMessages = {
    "Local folder path", "Local folder path cannot be empty", "Local folder path does not exist: {}",
    "Local folder path is not a directory: {}", "Failed to canonicalize local path {}: {}"};
constexpr FolderMessages kRelinkMessages = {
    "New project path", "New project local_path cannot be empty", "New project path does not exist: {}",
    "New project path is not a directory: {}", "Failed to canonicalize new project path {}: {}"};

// Said when a project folder would be the file-system root: one slip in a folder dialog, and
// the whole disk would be scanned and watched.
constexpr std::string_view kWholeDiskRefusal = "Choose the folder of one project, not the whole disk";

// The canonical text of an existing folder that is not the file-system root: the form every
// stored local path has.
Result<std::string> checked_folder(std::string_view path_as_passed, const FolderMessages& messages) {
  const std::string trimmed = util::trim_white_space(path_as_passed);
  if (trimmed.empty()) return fail(AppError::validation(std::string(messages.empty)));
  MQ_TRY_VOID(domain::require_absolute_path(trimmed, messages.label));
  std::error_code error;
  const auto status = fs::status(trimmed, error);
  if (error || !fs::exists(status)) {
    return fail(AppError::validation(fmt::format(fmt::runtime(messages.missing), trimmed)));
  }
  if (!fs::is_directory(status)) {
    return fail(AppError::validation(fmt::format(fmt::runtime(messages.not_directory), trimmed)));
  }
  const fs::path canonical = fs::canonical(trimmed, error);
  if (error) {
    return fail(ErrorCode::IoError, fmt::format(fmt::runtime(messages.not_canonical), trimmed, error.message()));
  }
  if (!canonical.has_relative_path()) return fail(AppError::validation(std::string(kWholeDiskRefusal)));
  return util::lossy_utf8(canonical.native());
}

Result<std::optional<std::string>> folder_identity(const std::string& folder) {
  auto git = MQ_TRY(domain::read_git_metadata(folder));
  if (!git) return std::optional<std::string>();
  return git->canonical_identity;
}

// Only a project of the same identity, or one side without identity, may take the folder.
Result<std::optional<std::string>> merged_identity(const model::Project& project,
                                                   const std::optional<std::string>& folder_identity,
                                                   std::string_view mismatch_format) {
  if (project.canonical_identity && folder_identity && *project.canonical_identity != *folder_identity) {
    return fail(
        AppError::conflict(fmt::format(fmt::runtime(mismatch_format), *project.canonical_identity, *folder_identity)));
  }
  return project.canonical_identity ? project.canonical_identity : folder_identity;
}

VoidResult refuse_other_at_path(storage::Database& db, const std::string& local_path, std::string_view project_id,
                                std::string_view conflict_format) {
  auto existing = MQ_TRY(storage::ProjectRepository::find_by_local_path(db, local_path));
  if (existing && existing->id != project_id) {
    return fail(AppError::conflict(fmt::format(fmt::runtime(conflict_format), local_path, existing->id)));
  }
  return {};
}

// A base says the file was synchronised as it stood in the old folder. In the folder a project
// is relinked to (another checkout, a copy restored from a backup) a file that is missing, or
// holds other bytes, says nothing of what the user wants: kept, its base would make the next
// pass delete the file from the store, and from every other device, or send the older bytes
// over the newer ones. Such a state goes, with its queued change: the file is then fetched
// again, sent as new, or shown as two copies to choose between. A file that stands there as it
// was synchronised (a folder moved whole) keeps its base.
VoidResult forget_bases_the_folder_does_not_hold(storage::Database& db, std::string_view project_id,
                                                 const fs::path& folder) {
  for (const auto& state : MQ_TRY(storage::FileStateRepository::list_for_project(db, project_id))) {
    if (!state.base_hash) continue;
    const auto probe = domain::probe_local_path(folder, state.relative_path, domain::kSyncedFileMaxBytes);
    if (probe.kind == domain::LocalPathKind::RegularFile && probe.content_hash &&
        domain::content_hashes_match(*probe.content_hash, *state.base_hash)) {
      continue;
    }
    MQ_TRY(storage::FileStateRepository::remove(db, project_id, state.relative_path));
    MQ_TRY(storage::PendingQueueRepository::remove_for_path(db, project_id, state.relative_path));
  }
  return {};
}

VoidResult write_project(storage::Database& db, const model::Project& project) {
  auto updated = MQ_TRY(storage::ProjectRepository::update(db, project));
  if (!updated) return fail(model::project_or_not_found(std::nullopt, project.id).error());
  return {};
}

// Called with the database lock held, after the database step succeeded. The watcher is
// best effort: a folder that cannot be watched only shows in the watcher's health.
enum class WatchStep { Watch, Rewatch, Unwatch };
void update_watcher(CoreServiceContainer& container, const model::Project& project, WatchStep step) {
  auto slot = container.watcher_slot()->lock();
  if (!slot || !**slot) return;
  FileWatcher& watcher = ***slot;
  if (step != WatchStep::Watch) (void)watcher.unwatch_project(project.id);
  if (step != WatchStep::Unwatch && project.local_path) (void)watcher.watch_project(project.id, *project.local_path);
}

Result<model::Project> bind_to_workspace(CoreServiceContainer& container, storage::Database& db,
                                         model::Project workspace, std::string local_path,
                                         const std::optional<std::string>& storage_connection_id,
                                         const std::optional<model::SyncPolicy>& sync_policy) {
  workspace.local_path = std::move(local_path);
  if (sync_policy) workspace.sync_policy = *sync_policy;
  // The workspace's own connection is where its files are; a given one only fills a gap.
  if (storage_connection_id && !workspace.storage_connection_id) {
    workspace.storage_connection_id = util::trim_white_space(*storage_connection_id);
  }
  workspace.updated_at = util::now_utc();
  MQ_TRY_VOID(write_project(db, workspace));
  update_watcher(container, workspace, WatchStep::Watch);
  return workspace;
}

Result<std::optional<std::string>> default_connection(storage::Database& db, const std::optional<std::string>& given) {
  if (given) return given;
  auto active = MQ_TRY(storage::StorageConnectionRepository::find_active(db));
  if (active.empty()) return std::optional<std::string>();
  return std::optional<std::string>(active.front().id);
}

}  // namespace

Result<std::string> registrable_folder(std::string_view local_path) {
  return checked_folder(local_path, kRegisterMessages);
}

Result<model::Project> ProjectService::get_project(CoreServiceContainer& container, std::string_view project_id) {
  return container.with_database([&](storage::Database& db) { return load_project(db, project_id); });
}

Result<std::vector<model::Project>> ProjectService::list_projects(CoreServiceContainer& container) {
  return container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); });
}

Result<model::Project> ProjectService::register_project(CoreServiceContainer& container, std::string_view local_path,
                                                        const std::optional<std::string>& storage_connection_id,
                                                        const std::optional<model::SyncPolicy>& sync_policy) {
  std::string folder = MQ_TRY(registrable_folder(local_path));
  const auto identity = MQ_TRY(folder_identity(folder));
  return container.with_database([&](storage::Database& db) -> Result<model::Project> {
    if (auto existing = MQ_TRY(storage::ProjectRepository::find_by_local_path(db, folder))) {
      return fail(AppError::conflict(
          fmt::format("A project is already registered at local path '{}' (ID: {})", folder, existing->id)));
    }
    if (identity) {
      if (auto owner = MQ_TRY(storage::ProjectRepository::find_by_canonical_identity(db, *identity))) {
        if (owner->local_path) {
          return fail(AppError::conflict(
              fmt::format("A project with canonical identity '{}' is already registered at '{}' (ID: {})", *identity,
                          *owner->local_path, owner->id)));
        }
        return bind_to_workspace(container, db, std::move(*owner), std::move(folder), storage_connection_id,
                                 sync_policy);
      }
    }
    const auto connection = MQ_TRY(default_connection(db, storage_connection_id));
    auto project = MQ_TRY(model::Project::new_local(identity, folder, connection));
    if (sync_policy) project.sync_policy = *sync_policy;
    MQ_TRY_VOID(storage::ProjectRepository::insert(db, project));
    update_watcher(container, project, WatchStep::Watch);
    return project;
  });
}

Result<model::Project> ProjectService::bind_local_folder(CoreServiceContainer& container, std::string_view project_id,
                                                         std::string_view local_path) {
  std::string folder = MQ_TRY(checked_folder(local_path, kBindMessages));
  return container.with_database([&](storage::Database& db) -> Result<model::Project> {
    auto project = MQ_TRY(load_project(db, project_id));
    MQ_TRY_VOID(
        refuse_other_at_path(db, folder, project.id, "Another workspace is already bound to local path '{}' (ID: {})"));
    const auto identity = MQ_TRY(folder_identity(folder));
    project.canonical_identity = MQ_TRY(
        merged_identity(project, identity,
                        "Cannot bind local folder: canonical identity mismatch. Workspace is '{}' but folder is '{}'"));
    project.local_path = std::move(folder);
    project.updated_at = util::now_utc();
    MQ_TRY_VOID(write_project(db, project));
    update_watcher(container, project, WatchStep::Watch);
    return project;
  });
}

Result<model::Project> ProjectService::relink_project(CoreServiceContainer& container, std::string_view project_id,
                                                      std::string_view new_local_path) {
  std::string folder = MQ_TRY(checked_folder(new_local_path, kRelinkMessages));
  const auto identity = MQ_TRY(folder_identity(folder));
  return container.with_database([&](storage::Database& db) -> Result<model::Project> {
    auto project = MQ_TRY(load_project(db, project_id));
    MQ_TRY_VOID(refuse_other_at_path(db, folder, project.id,
                                     "Another project is already registered at local path '{}' (ID: {})"));
    project.canonical_identity =
        MQ_TRY(merged_identity(project, identity, "Cannot relink project: canonical identity mismatch ('{}' vs '{}')"));
    const bool another_folder = project.local_path != folder;
    project.local_path = std::move(folder);
    project.updated_at = util::now_utc();
    // One commit: a pass never sees the new folder with the old folder's bases.
    MQ_TRY_VOID(storage::in_one_commit(db, "relinked_project", [&]() -> VoidResult {
      MQ_TRY_VOID(write_project(db, project));
      if (another_folder) MQ_TRY_VOID(forget_bases_the_folder_does_not_hold(db, project.id, *project.local_path));
      return {};
    }));
    update_watcher(container, project, WatchStep::Rewatch);
    return project;
  });
}

VoidResult ProjectService::remove_project(CoreServiceContainer& container, std::string_view project_id) {
  return container.with_database([&](storage::Database& db) -> VoidResult {
    const auto deleted = MQ_TRY(db.execute("DELETE FROM projects WHERE id = ?1", std::string(project_id)));
    if (deleted == 0) return fail(model::project_or_not_found(std::nullopt, project_id).error());
    model::Project removed;
    removed.id = std::string(project_id);
    update_watcher(container, removed, WatchStep::Unwatch);
    return {};
  });
}

Result<model::Project> ProjectService::set_project_ingest_policy(CoreServiceContainer& container,
                                                                 std::string_view project_id,
                                                                 model::RemoteIngestPolicy policy) {
  return container.with_database([&](storage::Database& db) -> Result<model::Project> {
    auto project = MQ_TRY(load_project(db, project_id));
    project.remote_ingest_policy = policy;
    project.updated_at = util::now_utc();
    MQ_TRY_VOID(write_project(db, project));
    return project;
  });
}

Result<std::uint64_t> ProjectService::set_global_ingest_policy(CoreServiceContainer& container,
                                                               model::RemoteIngestPolicy policy) {
  return container.with_database([&](storage::Database& db) -> Result<std::uint64_t> {
    const auto changed =
        MQ_TRY(db.execute("UPDATE projects SET remote_ingest_policy = ?1, updated_at = ?2",
                          std::string(model::to_string(policy)), util::format_db_time(util::now_utc())));
    return static_cast<std::uint64_t>(changed);
  });
}

Result<std::vector<DiscoveredProject>> ProjectService::scan_projects(CoreServiceContainer& container,
                                                                     std::string_view root_path,
                                                                     std::optional<std::uint32_t> max_depth) {
  const std::string root = util::trim_white_space(root_path);
  if (root.empty()) return fail(AppError::validation("Scan root_path cannot be empty"));
  MQ_TRY_VOID(domain::require_absolute_path(root, "Scan path"));
  std::error_code error;
  if (!fs::exists(fs::status(root, error)) || error) {
    return fail(AppError::validation(fmt::format("Scan path does not exist: {}", root)));
  }
  auto registered = MQ_TRY(container.with_database([](storage::Database& db) -> Result<std::vector<std::string>> {
    std::vector<std::string> paths;
    for (auto& project : MQ_TRY(storage::ProjectRepository::list_all(db))) {
      if (project.local_path) paths.push_back(std::move(*project.local_path));
    }
    return paths;
  }));
  return discover_project_folders(root, max_depth.value_or(kDefaultDiscoveryDepth), registered);
}

}  // namespace mq::service
