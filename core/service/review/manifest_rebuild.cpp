#include "core/service/review/manifest_rebuild.h"
#include "core/service/sync/sync_run_result.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/checks/validation.h"
#include "core/domain/file_stamp.h"
#include "core/domain/hashing.h"
#include "core/domain/path_safety.h"
#include "core/logging/logger.h"
#include "core/model/context_resource.h"
#include "core/model/file_state.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/sync/listing_manifest.h"
#include "core/service/sync/store_binding.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;

logging::Logger rebuild_logger() {
  return logging::logger("marrowquill_core::service::manifest_rebuild");
}

using domain::FileStamp;
using domain::regular_file_stamp;

// One listed resource after the path checks, with what the local folder holds for it: the hash
// of the file and the stamp it had while it was read (none: no readable regular file there).
struct CheckedResource {
  const model::ManifestResource* resource;
  std::optional<fs::path> local_file;
  std::optional<std::string> hash;
  std::optional<FileStamp> stamp;
};

// True when any existing piece of the path below the root is a symbolic link.
bool passes_through_link(const fs::path& root, const fs::path& relative) {
  fs::path walked = root;
  for (const auto& piece : relative) {
    walked /= piece;
    std::error_code error;
    const auto status = fs::symlink_status(walked, error);
    if (error) return false;
    if (fs::is_symlink(status)) return true;
  }
  return false;
}

// Checks a listed path before any row is touched: it must be a valid relative path and, for
// a project with a folder, stay inside it without going through a link.
std::optional<CheckedResource> check_resource(const model::ManifestResource& resource,
                                              const std::optional<fs::path>& root) {
  if (!checks::validate_relative_path(resource.relative_path)) return std::nullopt;
  if (!root) return CheckedResource{&resource, std::nullopt, std::nullopt, std::nullopt};
  const fs::path relative(resource.relative_path);
  if (passes_through_link(*root, relative)) return std::nullopt;
  auto joined = domain::safe_join_under_root(*root, relative);
  if (!joined) return std::nullopt;
  return CheckedResource{&resource, std::move(*joined), std::nullopt, std::nullopt};
}

// Hashes the local file when it is a regular file that can be read (never opens anything else),
// noting its stamp; a file that changed while it was read keeps no hash or stamp, so the check
// under the lock reads it again.
void hash_local_file(CheckedResource& entry, const BeforeLocalHash& before_hash) {
  entry.hash.reset();
  entry.stamp.reset();
  if (!entry.local_file) return;
  const auto before = regular_file_stamp(*entry.local_file);
  if (!before) return;
  if (before_hash) before_hash(entry.resource->relative_path);
  auto hash = domain::compute_file_hash(*entry.local_file);
  if (!hash || regular_file_stamp(*entry.local_file) != before) return;
  entry.hash = std::move(*hash);
  entry.stamp = before;
}

// Under the lock: the hash taken before still describes the file when its stamp is unchanged
// (or it is still not a regular file); otherwise it is hashed again now, so the rows written
// describe the folder as it is while they are written.
const std::optional<std::string>& confirmed_local_hash(CheckedResource& entry, const BeforeLocalHash& before_hash) {
  if (!entry.local_file) return entry.hash;
  const auto now = regular_file_stamp(*entry.local_file);
  if (now != entry.stamp || (now && !entry.hash)) hash_local_file(entry, before_hash);
  return entry.hash;
}

Result<std::string> chosen_connection_id(CoreServiceContainer& container, const model::Project& project) {
  if (project.storage_connection_id) return *project.storage_connection_id;
  if (auto active = MQ_TRY(get_active_storage_connection(container))) return active->id;
  auto all = MQ_TRY(container.with_database(
      [](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); }));
  if (!all.empty()) return all.front().id;
  return fail(AppError::validation(fmt::format("Project '{}' has no configured storage connection", project.id)));
}

// The store's manifest, or, when it has none or it is damaged, one rebuilt from the files the
// store holds, written to the store in its place (only while the store still holds what was
// read, so a manifest another device writes meanwhile is never replaced). An empty store has
// nothing to rebuild from.
Result<model::CloudManifest> manifest_to_rebuild_from(provider::StorageProvider& store, const std::string& key,
                                                      const model::Project& project, std::string_view device_id) {
  auto read = store.read_manifest(key);
  if (read && *read) return std::move(**read);
  if (!read && !model::is_damaged_manifest_error(read.error())) return fail(std::move(read).error());
  auto rebuilt = MQ_TRY(manifest_from_store_listing(store, key, project.display_name(), device_id));
  if (rebuilt.tracked_resources.empty()) {
    if (!read) return fail(std::move(read).error());
    // The id the page asked about, not the store's key it is kept under.
    return fail(ErrorCode::NotFound, fmt::format("Remote manifest not found for project '{}'", project.id));
  }
  rebuild_logger().warn("Rebuilding the manifest of '{}' from the {} file(s) its store holds", key,
                        rebuilt.tracked_resources.size());
  MQ_TRY_VOID(store.write_manifest(key, rebuilt));
  return rebuilt;
}

}  // namespace

Result<model::ManifestRebuildResult> rebuild_project_from_cloud_manifest(CoreServiceContainer& container,
                                                                         std::string_view project_id,
                                                                         const BeforeLocalHash& before_hash) {
  auto guard = container.begin_project_sync_when_free(project_id);
  if (!guard) return fail(ErrorCode::ConflictError, std::string(kSyncWaitOutlastedMessage));
  const auto project = MQ_TRY(container.get_project(project_id));
  const std::string connection_id = MQ_TRY(chosen_connection_id(container, project));
  auto store = MQ_TRY(create_storage_provider(container, connection_id));
  MQ_TRY_VOID(store->connect());
  const std::string key = project.canonical_identity.value_or(std::string(project_id));
  const auto manifest = MQ_TRY(manifest_to_rebuild_from(*store, key, project, container.config().device_id));

  std::optional<fs::path> root;
  if (project.local_path) root = fs::path(*project.local_path);
  std::vector<CheckedResource> checked;
  for (const auto& resource : manifest.tracked_resources) {
    if (auto ok = check_resource(resource, root)) {
      checked.push_back(std::move(*ok));
    } else {
      rebuild_logger().warn("Skipping manifest entry of project '{}' whose path leaves the project folder", project.id);
    }
  }
  // Hashing reads every listed file (some may be large): the database stays free meanwhile.
  for (auto& entry : checked) hash_local_file(entry, before_hash);

  model::ManifestRebuildResult result;
  result.project_id = std::string(project_id);
  result.project_name = project.display_name();
  result.cloud_manifest_version = manifest.schema_version;
  result.tracked_resources_found = manifest.tracked_resources.size();
  MQ_TRY_VOID(container.with_database([&](storage::Database& db) -> VoidResult {
    for (auto& entry : checked) {
      const auto& resource = *entry.resource;
      const auto row = MQ_TRY(
          model::ContextResource::create(project.id, resource.relative_path, resource.resource_type, resource.hash,
                                         static_cast<std::int64_t>(resource.size_bytes), std::nullopt));
      MQ_TRY_VOID(storage::ContextResourceRepository::upsert(db, row));
      const auto& hash = confirmed_local_hash(entry, before_hash);
      const bool matched = hash && *hash == resource.hash;
      ++(matched ? result.disk_files_matched : result.disk_files_missing);
      // A file this folder does not hold gets no synchronised base: with one, the next pass would
      // read the gap as a deletion made here and delete the store's copy (and so every other
      // device's); without one it downloads the file. A file that is here, even with other
      // content, keeps the manifest as its base, so an edit made here is pushed as usual.
      // A file that is here with other content gets no base either: with the manifest's, a
      // device that is simply behind would upload its older copy over the newer one everywhere;
      // without one the next sync shows the difference as a conflict.
      const bool keeps_base = !root.has_value() || matched;
      const auto base = keeps_base ? std::optional<std::string>(resource.hash) : std::nullopt;
      const auto state = MQ_TRY(model::FileState::create(project.id, resource.relative_path, hash, base, resource.hash,
                                                         resource.modified_at));
      MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
      ++result.file_states_rebuilt;
    }
    // The states now describe the store they were rebuilt from.
    if (project.storage_connection_id == connection_id) {
      const auto connection = MQ_TRY(storage::StorageConnectionRepository::find_by_id(db, connection_id));
      if (connection) MQ_TRY_VOID(record_store_binding(db, project, *connection));
    }
    const auto cleared = MQ_TRY(db.execute("DELETE FROM pending_changes WHERE project_id = ?1", project.id));
    result.pending_changes_cleared = static_cast<uint64_t>(cleared);
    result.status = "success";
    result.message = fmt::format("Rebuilt {} resources and {} file states from cloud manifest",
                                 result.tracked_resources_found, result.file_states_rebuilt);
    const auto details = model::rebuild_result_to_json(result);
    const auto activity = MQ_TRY(model::SyncActivity::create(
        project.id, model::SyncActivityStatus::Success,
        fmt::format("Rebuilt local index from cloud manifest (v{})", manifest.schema_version),
        details ? std::optional<std::string>(*details) : std::optional<std::string>(std::string())));
    (void)storage::SyncActivityRepository::insert(db, activity);
    return {};
  }));
  return result;
}

}  // namespace mq::service
