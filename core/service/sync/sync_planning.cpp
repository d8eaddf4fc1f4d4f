#include "core/service/sync/sync_planning.h"

#include "core/domain/sync_planner.h"
#include "core/logging/logger.h"
#include "core/service/connections/store_resolution.h"
#include "core/storage/repository/reconciliation_decision_repository.h"

#include <chrono>

namespace mq::service {

namespace {

// The manifest a preview plans against: any failure to reach the store plans without one.
std::optional<model::CloudManifest> read_manifest_for_preview(CoreServiceContainer& container,
                                                              const model::Project& project) {
  if (!project.storage_connection_id) return std::nullopt;
  auto store = create_storage_provider(container, *project.storage_connection_id);
  if (!store) return std::nullopt;
  // A failed connect still lets the read report its own error, which is then ignored too.
  (void)(*store)->connect();
  auto manifest = (*store)->read_manifest(project_store_key(project));
  if (!manifest) {
    logging::logger("marrowquill_core::service::sync_planning")
        .warn("Previewing without the remote manifest: {}", manifest.error().to_text());
    return std::nullopt;
  }
  return std::move(*manifest);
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
  const auto manifest = read_manifest_for_preview(container, project);
  return preview_sync_plan(container, project_id, manifest, std::nullopt);
}

}  // namespace mq::service
