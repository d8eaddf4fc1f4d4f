#include "core/service/projects/workspace_discovery.h"

#include "core/checks/validation.h"
#include "core/logging/logger.h"
#include "core/model/context_resource.h"
#include "core/model/tracked_context.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/core_service_container.h"
#include "core/service/projects/project_registry.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/keyed_merge.h"
#include "core/util/time_format.h"

#include <algorithm>

namespace mq::service {
namespace {

logging::Logger discovery_log() {
  return logging::logger("marrowquill_core::service::workspace_discovery");
}

// The project the workspace belongs to, created cloud-only when none matches. A matched
// project that already has a connection is left exactly as it is.
Result<model::Project> merge_workspace_project(storage::Database& db, std::string_view key,
                                               const model::CloudManifest& manifest, const std::string& connection_id) {
  auto found = MQ_TRY(storage::ProjectRepository::find_by_canonical_identity(db, manifest.project_identity));
  if (!found) found = MQ_TRY(storage::ProjectRepository::find_by_id(db, key));
  if (!found) {
    auto project = model::Project::new_cloud_only(manifest.project_name, manifest.project_identity, connection_id);
    MQ_TRY_VOID(storage::ProjectRepository::insert(db, project));
    return project;
  }
  model::Project project = std::move(*found);
  if (!project.storage_connection_id) {
    project.storage_connection_id = connection_id;
    if (!project.canonical_identity) project.canonical_identity = manifest.project_identity;
    if (!project.name && manifest.project_name) project.name = manifest.project_name;
    project.updated_at = util::now_utc();
    (void)storage::ProjectRepository::update(db, project);
  }
  return project;
}

// "X/**" for a file in folder X, as written in the manifest; none for a top-level file.
std::optional<std::string> tracked_folder_entry(std::string_view relative_path) {
  const auto slash = relative_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(relative_path.substr(0, slash)) + "/**";
}

// What one manifest adds to its project: a row per entry and the folder entries, built in
// manifest order up to the first entry the validator refuses.
struct ManifestRows {
  std::vector<model::ContextResource> resources;
  std::vector<model::TrackedContext> folders;
  std::optional<AppError> refusal;
};

ManifestRows manifest_rows(const model::Project& project, const model::CloudManifest& manifest) {
  ManifestRows rows;
  rows.resources.reserve(manifest.tracked_resources.size());
  for (const auto& resource : manifest.tracked_resources) {
    auto row = model::ContextResource::create(project.id, resource.relative_path, resource.resource_type, resource.hash,
                                              static_cast<std::int64_t>(resource.size_bytes), std::nullopt);
    if (!row) {
      rows.refusal = std::move(row).error();
      return rows;
    }
    rows.resources.push_back(std::move(*row));
    const auto entry = tracked_folder_entry(resource.relative_path);
    if (!entry) continue;
    auto tracked = model::TrackedContext::create(project.id, *entry);
    if (!tracked) {
      rows.refusal = std::move(tracked).error();
      return rows;
    }
    rows.folders.push_back(std::move(*tracked));
  }
  return rows;
}

// The folder entries the project has no row of yet, each once: the manifest's entries and the
// project's rows, both in path order, walked together once.
std::vector<const model::TrackedContext*> missing_folder_entries(const std::vector<model::TrackedContext>& folders,
                                                                 const std::vector<model::TrackedContext>& existing) {
  struct Entry {
    const model::TrackedContext* added = nullptr;
    bool present = false;
  };
  util::KeyedItems<Entry> added;
  added.reserve(folders.size());
  for (const auto& folder : folders) added.emplace_back(folder.relative_path, Entry{&folder, false});
  // The first entry of a folder in manifest order is the one added.
  util::order_and_fold(added, [](Entry&, const Entry&) {});
  util::KeyedItems<Entry> present;
  present.reserve(existing.size());
  for (const auto& row : existing) present.emplace_back(row.relative_path, Entry{nullptr, true});
  util::order_and_fold(present, [](Entry&, const Entry&) {});
  const auto merged = util::merge_in_key_order<Entry>(
      {&added, &present}, [](Entry& into, const Entry& from) { into.present = into.present || from.present; });
  std::vector<const model::TrackedContext*> missing;
  for (const auto& [path, entry] : merged) {
    if (entry.added != nullptr && !entry.present) missing.push_back(entry.added);
  }
  return missing;
}

// A path the validator refuses ends the discovery: a manifest pointing outside its project
// is not something to half-record. What came before it is recorded, as a row at a time would
// have recorded it, but in one commit: a manifest of 10,000 entries is one write, not 10,000.
VoidResult record_manifest_resources(storage::Database& db, const model::Project& project, ManifestRows& rows) {
  MQ_TRY_VOID(storage::in_one_commit(db, "discovered_resources", [&]() -> VoidResult {
    for (const auto& row : rows.resources) (void)storage::ContextResourceRepository::upsert(db, row);
    // Rows that cannot be read count as none: an entry is added rather than left out.
    const auto existing = storage::TrackedContextRepository::list_for_project(db, project.id)
                              .value_or(std::vector<model::TrackedContext>());
    for (const auto* folder : missing_folder_entries(rows.folders, existing)) {
      (void)storage::TrackedContextRepository::insert(db, *folder);
    }
    return {};
  }));
  if (rows.refusal) return fail(std::move(*rows.refusal));
  return {};
}

Result<std::optional<std::string>> discovery_connection(CoreServiceContainer& container,
                                                        const std::optional<std::string>& given) {
  if (given) return given;
  auto active = MQ_TRY(get_active_storage_connection(container));
  if (!active) return std::optional<std::string>();
  return std::optional<std::string>(active->id);
}

}  // namespace

WorkspaceManifest read_workspace_manifest(provider::StorageProvider& store, std::string_view key) {
  return {std::string(key), store.read_manifest(key)};
}

Result<std::vector<model::Project>> discover_remote_workspaces(CoreServiceContainer& container,
                                                               const std::optional<std::string>& connection_id) {
  const auto connection = MQ_TRY(discovery_connection(container, connection_id));
  if (!connection) return ProjectService::list_projects(container);

  auto store = MQ_TRY(create_storage_provider(container, *connection));
  MQ_TRY_VOID(store->connect());
  const auto keys = MQ_TRY(store->discover_workspaces());
  // One store serves one caller at a time, so the manifests are read one after another; the
  // results keep the order of the keys either way.
  std::vector<WorkspaceManifest> manifests;
  manifests.reserve(keys.size());
  for (const auto& key : keys) manifests.push_back(read_workspace_manifest(*store, key));

  for (const auto& [key, result] : manifests) {
    if (!result) {
      discovery_log().warn("Failed to read manifest for remote project '{}': {}", key, result.error().to_text());
      continue;
    }
    if (!*result) continue;
    const model::CloudManifest& manifest = **result;
    auto project = MQ_TRY(container.with_database(
        [&](storage::Database& db) { return merge_workspace_project(db, key, manifest, *connection); }));
    // Built before the lock is taken: only the writes wait behind it.
    ManifestRows rows = manifest_rows(project, manifest);
    MQ_TRY_VOID(
        container.with_database([&](storage::Database& db) { return record_manifest_resources(db, project, rows); }));
  }
  return ProjectService::list_projects(container);
}

}  // namespace mq::service
