#include "core/service/connections/provider_service.h"
#include "core/service/sync/sync_run_result.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/checks/validation.h"
#include "core/domain/context_scan.h"
#include "core/domain/folded_names.h"
#include "core/domain/synced_file.h"
#include "core/logging/logger.h"
#include "core/model/cloud_manifest.h"
#include "core/model/context_resource.h"
#include "core/provider/icloud_drive/store.h"
#include "core/service/connections/connection_records.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/context/context_service.h"
#include "core/service/sync/listing_manifest.h"
#include "core/service/sync/store_binding.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/upload_confirmation.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/content_hash.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using provider::RemoteChange;
using provider::StorageProvider;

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
  if (util::compute_content_hash(file->content) != file->content_hash) return std::nullopt;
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

// What a migration does with one file, against what the target already holds.
enum class Arrival { Push, AlreadyThere, Differs };

// The hash the target's manifest records for the path, if it lists it.
std::optional<std::string> listed_hash(const model::CloudManifest& manifest, std::string_view relative_path) {
  for (const auto& entry : manifest.tracked_resources) {
    const auto normalised = checks::validate_relative_path(entry.relative_path);
    if (normalised && *normalised == relative_path) return entry.hash;
  }
  return std::nullopt;
}

Arrival arrival_of(const model::CloudManifest& target, const PushedFile& file) {
  const auto listed = listed_hash(target, file.path->relative_path);
  if (!listed) return Arrival::Push;
  return domain::content_hashes_match(*listed, util::compute_content_hash(file.content)) ? Arrival::AlreadyThere
                                                                                         : Arrival::Differs;
}

VoidResult start_fresh(CoreServiceContainer& container, const model::Project& project, std::string_view target_id) {
  return container.with_database([&](storage::Database& db) -> VoidResult {
    MQ_TRY_VOID(repoint_project(db, project.id, target_id));
    // Best effort: stale states only cost a slower first sync on the new store.
    (void)storage::delete_project_file_states(db, project.id);
    return {};
  });
}

// Carries the project's files to the target, which may already hold the project (another
// device migrated first): the target's manifest is read and kept, a file it holds with the same
// bytes is settled, one it holds with other bytes is left for the next sync to show as a
// conflict, and only the files it lacks are pushed, in one batch with the updated manifest,
// written only while the target still holds the manifest read here. Then the project is
// re-pointed and its states rebound to the target. Returns the number of files carried over.
Result<uint64_t> migrate(CoreServiceContainer& container, const model::Project& project, StorageProvider& target,
                         std::string_view target_id) {
  const auto found = files_found_now(project);
  const auto paths =
      MQ_TRY(container.with_database([&](storage::Database& db) { return paths_to_migrate(db, project.id, found); }));
  const std::string key = project_store_key(project);
  MQ_TRY_VOID(target.connect());
  model::CloudManifest manifest =
      MQ_TRY(manifest_for_push(target, key, project.display_name(), container.config().device_id));

  const auto files = collect_files(container, project, paths);
  std::vector<RemoteChange> changes;
  std::vector<const PushedFile*> settled;
  std::vector<std::string> differing;
  // Put in the manifest together: one lookup of every entry per file would grow with the square.
  std::vector<model::ManifestResource> entries;
  // The folded names sent here: the manifest takes them only after the loop.
  std::unordered_set<std::string> sent_folded;
  const auto now = util::now_utc();
  const bool folds_case = target.folds_name_case();
  const std::optional<domain::FoldedListing> listed =
      folds_case ? std::optional<domain::FoldedListing>(std::in_place, manifest) : std::nullopt;
  for (const auto& file : files) {
    // A name the target holds as one file with another it lists (or receives here): left for
    // the next sync, which names both, never written over the other.
    if (listed && (listed->name_folding_onto(file.path->relative_path) ||
                   sent_folded.contains(util::fold_case(file.path->relative_path)))) {
      differing.push_back(file.path->relative_path);
      continue;
    }
    switch (arrival_of(manifest, file)) {
      case Arrival::AlreadyThere:
        settled.push_back(&file);
        continue;
      case Arrival::Differs:
        differing.push_back(file.path->relative_path);
        continue;
      case Arrival::Push:
        break;
    }
    entries.push_back(
        MQ_TRY(model::ManifestResource::create(file.path->relative_path, file.path->resource_type,
                                               util::compute_content_hash(file.content), file.content.size(), now)));
    changes.emplace_back(provider::UpsertChange{file.path->relative_path, file.content, std::nullopt});
    settled.push_back(&file);
    if (folds_case) sent_folded.insert(util::fold_case(file.path->relative_path));
  }
  MQ_TRY_VOID(manifest.upsert_resources(std::move(entries)));
  std::optional<std::string> revision;
  if (!changes.empty()) {
    changes.emplace_back(provider::UpsertChange{std::string(provider::kManifestFileName),
                                                MQ_TRY(manifest_text_for_push(manifest, container.config().device_id)),
                                                std::nullopt});
    const auto pushed = MQ_TRY(target.push_changes(key, changes));
    MQ_TRY_VOID(confirm_kept_uploads(target, key, changes, pushed));
    revision = pushed.new_revision;
  }

  MQ_TRY_VOID(container.with_database([&](storage::Database& db) -> VoidResult {
    MQ_TRY_VOID(repoint_project(db, project.id, target_id));
    // Every state from the old store goes; the files the target now holds as they are here get
    // a base against it. A file the target holds with other bytes has none, so the next sync
    // shows the difference instead of writing over either copy; a file left behind is simply
    // uploaded.
    (void)storage::in_one_commit(db, "migrated_file_states", [&]() -> VoidResult {
      (void)storage::delete_project_file_states(db, project.id);
      for (const PushedFile* file : settled) {
        const std::string hash = util::compute_content_hash(file->content);
        auto state = model::FileState::create(project.id, file->path->relative_path, hash, hash, revision, now);
        if (state) (void)storage::FileStateRepository::upsert(db, *state);
      }
      return {};
    });
    model::Project moved = project;
    moved.storage_connection_id = std::string(target_id);
    if (auto connection = storage::StorageConnectionRepository::find_by_id(db, target_id); connection && *connection) {
      (void)record_store_binding(db, moved, **connection);
    }
    return {};
  }));
  if (!differing.empty()) {
    logging::logger("marrowquill_core::service::provider_service")
        .warn(
            "{} file(s) of project '{}' differ from the copies the new store holds; the next sync shows them as "
            "conflicts",
            differing.size(), project.id);
  }
  return settled.size();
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

  auto connection = new_storage_connection(model::ProviderType::ICloudDrive, model::kLocalFolderAccountName,
                                           util::lossy_utf8(root->native()));
  MQ_TRY_VOID(container.with_database(
      [&](storage::Database& db) { return storage::StorageConnectionRepository::save(db, connection); }));
  // No system this runs on has the iCloud Drive container: the store is the folder itself, and
  // the activity names it as such.
  (void)container.record_sync_activity(std::nullopt, model::SyncActivityStatus::Success,
                                       fmt::format("Storage provider Local folder connected successfully ({})",
                                                   connection.destination_path.value_or("")),
                                       std::nullopt);
  return connection;
}

Result<provider::ConnectionHealth> ProviderService::get_icloud_connection_health(CoreServiceContainer& container,
                                                                                 std::string_view connection_id) {
  auto store = MQ_TRY(create_storage_provider(container, connection_id));
  (void)store->connect();  // a store that cannot connect says so in its health
  return store->health_check();
}

}  // namespace mq::service
