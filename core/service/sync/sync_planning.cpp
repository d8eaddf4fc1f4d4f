#include "core/service/sync/sync_planning.h"

#include "core/domain/sync_planner.h"
#include "core/logging/logger.h"
#include "core/service/connections/store_resolution.h"
#include "core/storage/repository/reconciliation_decision_repository.h"

#include <chrono>

namespace mq::service {

namespace {

// What a preview plans against: the store's manifest, none when the project has no store or
// the store holds none yet, or why the store could not be read (the plan then shows this
// device's changes alone, and the answer says so).
Result<std::optional<model::CloudManifest>> read_manifest_for_preview(CoreServiceContainer& container,
                                                                      const model::Project& project) {
  if (!project.storage_connection_id) return std::optional<model::CloudManifest>();
  auto store = MQ_TRY(create_storage_provider(container, *project.storage_connection_id));
  // A failed connect still lets the read try; when the read fails too, the connect's error says
  // why (the folder is gone, the token expired) where the read's says only "not connected".
  auto connected = store->connect();
  auto manifest = model::described_manifest_read(store->read_manifest(project_store_key(project)));
  if (!manifest && !connected) return fail(std::move(connected.error()));
  return manifest;
}

}  // namespace

std::string project_store_key(const model::Project& project) {
  return project.canonical_identity ? *project.canonical_identity : project.id;
}

Result<model::SyncPlan> generate_sync_plan(CoreServiceContainer& container, const model::Project& project,
                                           const std::optional<model::CloudManifest>& manifest,
                                           const std::optional<std::string>& current_remote_version,
                                           const std::optional<model::SyncPlannerOptions>& options,
                                           SnapshotStats* stats) {
  SnapshotStats own_stats;
  SnapshotStats& timing = stats != nullptr ? *stats : own_stats;
  const auto started = std::chrono::steady_clock::now();
  const auto snapshot = MQ_TRY(reconcile_sync_snapshots(container, project, manifest, current_remote_version, &timing));
  const model::SyncPlannerOptions chosen = options.value_or(domain::kDefaultPlannerOptions);
  auto plan =
      MQ_TRY(domain::build_sync_plan(plan_request_from_snapshot(project.id, snapshot, current_remote_version), chosen));

  const auto start = std::chrono::steady_clock::now();
  auto decisions = container.with_database([&](storage::Database& db) {
    return storage::ReconciliationDecisionRepository::list_active_for_project(db, project.id);
  });
  timing.database_lock_held += std::chrono::steady_clock::now() - start;
  // The whole plan, so the time the lock was held is always a part of it.
  timing.total = std::chrono::steady_clock::now() - started;
  // Unreadable decisions leave the plan as planned: it then shows more, never less.
  if (decisions) domain::apply_reconciliation_decisions(plan, *decisions, chosen);
  return plan;
}

Result<model::SyncPlan> generate_sync_plan_for_project(CoreServiceContainer& container, std::string_view project_id,
                                                       const std::optional<model::CloudManifest>& manifest,
                                                       const std::optional<std::string>& current_remote_version,
                                                       const std::optional<model::SyncPlannerOptions>& options) {
  const auto project = MQ_TRY(container.get_project(project_id));
  return generate_sync_plan(container, project, manifest, current_remote_version, options);
}

Result<model::SyncPlan> preview_sync_plan(CoreServiceContainer& container, std::string_view project_id,
                                          const std::optional<model::CloudManifest>& manifest,
                                          const std::optional<std::string>& current_remote_version) {
  return generate_sync_plan_for_project(container, project_id, manifest, current_remote_version,
                                        domain::kDefaultPlannerOptions);
}

Result<model::SyncPlan> preview_project_sync(CoreServiceContainer& container, std::string_view project_id) {
  const auto project = MQ_TRY(container.get_project(project_id));
  auto manifest = read_manifest_for_preview(container, project);
  if (!manifest) {
    logging::logger("marrowquill_core::service::sync_planning")
        .warn("Previewing without the remote manifest: {}", manifest.error().to_text());
  }
  const std::optional<model::CloudManifest> none;
  auto plan = MQ_TRY(preview_sync_plan(container, project_id, manifest ? *manifest : none, std::nullopt));
  if (!manifest) plan.remote_read_error = std::move(manifest.error());
  return plan;
}

}  // namespace mq::service
