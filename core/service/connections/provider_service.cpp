#include "core/service/connections/provider_service.h"
#include "core/service/sync/sync_run_result.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "core/domain/content_hash.h"
#include "core/domain/context_scan.h"
#include "core/domain/validation.h"
#include "core/model/cloud_manifest.h"
#include "core/model/context_resource.h"
#include "core/provider/icloud_drive/store.h"
#include "core/service/connections/connection_records.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/context/context_service.h"
#include "core/service/sync/sync_planning.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using provider::RemoteChange;
using provider::StorageProvider;

constexpr std::string_view kICloudAccountName = "Apple iCloud Drive";

// Points the project at the target, changing nothing else: a rename or a pause made while
// the switch ran stays. A project removed meanwhile is reported rather than counted as
// switched.
VoidResult repoint_project(storage::Database& db, std::string_view project_id, std::string_view target_id) {
  const bool updated =
      MQ_TRY(storage::ProjectRepository::update_storage_connection(db, project_id, target_id, util::now_utc()));
  if (!updated) return fail(AppError::not_found(fmt::format("Project not found with ID '{}'", project_id)));
  return {};
}

// The bytes a migration carries over for a file, read as the page reads it: the local copy
// when the project folder holds it, else the copy in the store the project is leaving. Only
// a copy that is exactly the file's bytes is carried: an oversized file comes back without
// its content, a binary one without its bytes and a store copy that is not UTF-8 with
// replacement characters, and pushing any of those would put a damaged file in the new store
// that a later sync could download over the real one. Such a file is left behind.
std::optional<std::string> read_migrated_file(CoreServiceContainer& container, const model::Project& project,
                                              std::string_view relative_path) {
  auto file = ContextService::read_project_context_file(container, project.id, relative_path);
  if (!file || file->is_oversized || file->is_binary) return std::nullopt;
  if (domain::compute_content_hash(file->content) != file->content_hash) return std::nullopt;
  return std::move(file->content);
}

// A path the project keeps books on, with the type its manifest entry gets.
struct MigratedPath {
  std::string relative_path;
  model::ContextResourceType resource_type;
};

// Every path the project keeps books on (a resource row, a tracked row or a file state) and
// every file a scan of its folder finds now, in path order. The scan only adds paths: writing
// its result to the rows, as a rescan does, would delete the rows of files a custom selection
// tracks, and their file states, left behind, would make the next sync delete the user's
// files as "gone from the store".
Result<std::vector<MigratedPath>> paths_to_migrate(storage::Database& db, std::string_view project_id,
                                                   const std::vector<model::ScannedResource>& found) {
  std::map<std::string, model::ContextResourceType> paths;
  for (const auto& row : MQ_TRY(storage::ContextResourceRepository::list_for_project(db, project_id))) {
    paths.emplace(row.relative_path, row.resource_type);
  }
  for (const auto& resource : found) paths.emplace(resource.relative_path, resource.resource_type);
  const auto add_path = [&](const std::string& path) {
    if (!paths.contains(path)) paths.emplace(path, domain::resource_type_for_path(path));
  };
  for (const auto& row : MQ_TRY(storage::TrackedContextRepository::list_for_project(db, project_id))) {
    add_path(row.relative_path);
  }
  for (const auto& row : MQ_TRY(storage::FileStateRepository::list_for_project(db, project_id))) {
    add_path(row.relative_path);
  }
  std::vector<MigratedPath> out;
  out.reserve(paths.size());
  for (auto& [path, type] : paths) out.push_back({path, type});
  return out;
}

// The files a scan with the default selection finds in the project's folder now; none
// without a folder or when the scan fails (the rows still name what was tracked).
std::vector<model::ScannedResource> files_found_now(const model::Project& project) {
  if (!project.local_path) return {};
  auto scan = domain::scan_context_tree(*project.local_path, model::ContextSelection::default_selection());
  if (!scan) return {};
  return std::move(scan->resources);
}

struct PushedFile {
  const MigratedPath* path;
  std::string content;
};

// Every file that could be read, in path order.
std::vector<PushedFile> collect_files(CoreServiceContainer& container, const model::Project& project,
                                      const std::vector<MigratedPath>& paths) {
  std::vector<PushedFile> files;
  for (const auto& path : paths) {
    auto content = read_migrated_file(container, project, path.relative_path);
    if (content) files.push_back({&path, std::move(*content)});
  }
  return files;
}

// The target's manifest lists exactly the files pushed, each with the hash and size of the
// bytes that were pushed, so it never claims a file the store does not hold.
Result<model::CloudManifest> manifest_of_pushed(const model::Project& project, std::string_view key,
                                                const std::vector<PushedFile>& files) {
  auto manifest = MQ_TRY(model::CloudManifest::create(key, project.display_name(), util::new_uuid_v4()));
  const auto now = util::now_utc();
  for (const auto& file : files) {
    auto entry =
        MQ_TRY(model::ManifestResource::create(file.path->relative_path, file.path->resource_type,
                                               domain::compute_content_hash(file.content), file.content.size(), now));
    MQ_TRY_VOID(manifest.upsert_resource(std::move(entry)));
  }
  return manifest;
}

// The paths whose file was not carried over.
std::vector<std::string> paths_left_behind(const std::vector<MigratedPath>& paths,
                                           const std::vector<PushedFile>& files) {
  std::set<std::string> pushed;
  for (const auto& file : files) pushed.insert(file.path->relative_path);
  std::vector<std::string> left;
  for (const auto& path : paths) {
    if (!pushed.contains(path.relative_path)) left.push_back(path.relative_path);
  }
  return left;
}

VoidResult start_fresh(CoreServiceContainer& container, const model::Project& project, std::string_view target_id) {
  return container.with_database([&](storage::Database& db) -> VoidResult {
    MQ_TRY_VOID(repoint_project(db, project.id, target_id));
    // Best effort: stale states only cost a slower first sync on the new store.
    (void)storage::delete_project_file_states(db, project.id);
    return {};
  });
}

// Pushes what can be read, writes the manifest, then re-points the project. Returns the number
// of files pushed.
Result<uint64_t> migrate(CoreServiceContainer& container, const model::Project& project, StorageProvider& target,
                         std::string_view target_id) {
  const auto found = files_found_now(project);
  const auto paths =
      MQ_TRY(container.with_database([&](storage::Database& db) { return paths_to_migrate(db, project.id, found); }));
  const std::string key = project_store_key(project);
  MQ_TRY_VOID(target.connect());

  const auto files = collect_files(container, project, paths);
  if (!files.empty()) {
    std::vector<RemoteChange> changes;
    changes.reserve(files.size());
    for (const auto& file : files) {
      changes.emplace_back(provider::UpsertChange{file.path->relative_path, file.content, std::nullopt});
    }
    MQ_TRY(target.push_changes(key, changes));
    const auto manifest = MQ_TRY(manifest_of_pushed(project, key, files));
    MQ_TRY_VOID(target.write_manifest(key, manifest));
  }

  const auto left_behind = paths_left_behind(paths, files);
  MQ_TRY_VOID(container.with_database([&](storage::Database& db) -> VoidResult {
    MQ_TRY_VOID(repoint_project(db, project.id, target_id));
    // A file left behind keeps its local copy but is missing from the new store. Its old
    // synchronised state would make the next sync read that as a deletion on the store and
    // delete the local file; without it the file is simply uploaded. Best effort.
    for (const auto& path : left_behind) (void)storage::FileStateRepository::remove(db, project.id, path);
    return {};
  }));
  return files.size();
}

}  // namespace

Result<model::ProviderSwitchResult> ProviderService::switch_storage_provider(CoreServiceContainer& container,
                                                                             std::string_view project_id,
                                                                             std::string_view target_connection_id,
                                                                             model::MigrationMode mode) {
  // A sync running beside the switch would push to the old store, or read file states the
  // switch is replacing.
  const auto guard = container.try_begin_project_sync(project_id);
  if (!guard) return fail(AppError::conflict(std::string(kAlreadySyncingMessage)));

  const auto project = MQ_TRY(container.get_project(project_id));
  if (project.storage_connection_id == target_connection_id) {
    return fail(
        AppError::validation(fmt::format("Project is already stored with connection '{}'", target_connection_id)));
  }
  auto target = MQ_TRY(create_storage_provider(container, target_connection_id));
  uint64_t migrated = 0;
  if (mode == model::MigrationMode::StartFresh) {
    // The target is neither connected nor used: an unreachable store does not stop the switch.
    MQ_TRY_VOID(start_fresh(container, project, target_connection_id));
  } else {
    migrated = MQ_TRY(migrate(container, project, *target, target_connection_id));
  }
  return model::ProviderSwitchResult{
      .success = true,
      .project_id = std::string(project_id),
      .new_storage_connection_id = std::string(target_connection_id),
      .migration_mode = mode,
      .migrated_file_count = migrated,
      .message = fmt::format("Successfully switched project storage provider to connection '{}'", target_connection_id),
  };
}

Result<model::StorageConnection> ProviderService::connect_icloud_drive(
    CoreServiceContainer& container, const std::optional<std::string>& custom_container_root) {
  const std::optional<fs::path> root =
      custom_container_root ? std::optional<fs::path>(*custom_container_root) : provider::default_icloud_container();
  if (!root) return fail(AppError::validation("iCloud Drive is only supported on macOS systems."));
  std::error_code ignored;
  fs::create_directories(*root, ignored);  // best effort: the store reports a missing folder itself

  auto connection =
      new_storage_connection(model::ProviderType::ICloudDrive, kICloudAccountName, util::lossy_utf8(root->native()));
  MQ_TRY_VOID(container.with_database(
      [&](storage::Database& db) { return storage::StorageConnectionRepository::save(db, connection); }));
  (void)container.record_sync_activity(std::nullopt, model::SyncActivityStatus::Success,
                                       "Storage provider iCloud Drive connected successfully", std::nullopt);
  return connection;
}

Result<provider::ConnectionHealth> ProviderService::get_icloud_connection_health(CoreServiceContainer& container,
                                                                                 std::string_view connection_id) {
  auto store = MQ_TRY(create_storage_provider(container, connection_id));
  (void)store->connect();  // a store that cannot connect says so in its health
  return store->health_check();
}

}  // namespace mq::service
