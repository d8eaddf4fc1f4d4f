#include "core/service/sync/sync_service.h"

#include "core/model/canonical_sync_event.h"
#include "core/provider/http/store_error_text.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/sync/sync_run_result.h"
#include "core/storage/repository/project_repository.h"

namespace mq::service {
namespace {

using model::CanonicalSyncEvent;

constexpr std::string_view kNoProviderType = "cloud";

std::string provider_type_text(CoreServiceContainer& container, const model::Project& project) {
  if (!project.storage_connection_id) return std::string(kNoProviderType);
  auto connection = get_storage_connection(container, *project.storage_connection_id);
  if (!connection) return std::string(kNoProviderType);
  return std::string(model::to_string(connection->provider_type));
}

// The page shows the message as it is: a store's error goes in the user's words. Its raw text
// is not sent; the pass's activity row and the log keep it.
CanonicalSyncEvent error_event(std::string project_id, const AppError& error) {
  return {CanonicalSyncEvent::SyncError{std::move(project_id), std::string(error_code_value_name(error.code)),
                                        provider::in_plain_words(error, util::now_utc()).message}};
}

// Recorded after the pass, with no other lock held; a poisoned scheduler lock only skips the
// record. Then the loop re-plans its sleep around the new state.
template <typename Record>
void record_for_scheduler(CoreServiceContainer& container, Record&& record) {
  if (auto scheduler = container.scheduler()->lock()) record(**scheduler, util::now_utc());
  container.wake_scheduler();
}

}  // namespace

Result<model::CommitResult> SyncService::sync_project(CoreServiceContainer& container, std::string_view project_id,
                                                      const std::optional<std::string>& trigger) {
  auto guard = container.try_begin_project_sync(project_id);
  if (!guard) return busy_commit_result(project_id);

  auto resolved = resolve_project_provider(container, project_id);
  if (!resolved) {
    container.event_sink().emit(error_event(std::string(project_id), resolved.error()));
    return fail(std::move(resolved).error());
  }
  auto& [project, store] = *resolved;
  container.event_sink().emit({CanonicalSyncEvent::SyncStarted{project.id, provider_type_text(container, project)}});

  auto outcome = run_sync_pass(trigger, container, project, *store);
  if (!outcome) {
    record_for_scheduler(container, [&](SyncScheduler& scheduler, util::Timestamp now) {
      (void)scheduler.record_failure(project.id, now);
    });
    container.event_sink().emit(error_event(project.id, outcome.error()));
    return outcome;
  }
  record_for_scheduler(
      container, [&](SyncScheduler& scheduler, util::Timestamp now) { scheduler.record_success(project.id, now); });
  if (outcome->status == model::SyncActivityStatus::Conflict) {
    container.event_sink().emit({CanonicalSyncEvent::SyncConflictDetected{project.id, outcome->conflicts}});
  } else {
    container.event_sink().emit({CanonicalSyncEvent::SyncCompleted{
        project.id, outcome->committed_files.size(), outcome->deleted_files.size(), outcome->new_remote_version}});
  }
  return outcome;
}

Result<std::vector<model::CommitResult>> SyncService::trigger_immediate_sync(
    CoreServiceContainer& container, const std::optional<std::string>& project_id) {
  if (project_id) {
    auto result = MQ_TRY(sync_project(container, *project_id, std::string("manual_sync")));
    return std::vector<model::CommitResult>{std::move(result)};
  }
  const auto projects =
      MQ_TRY(container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); }));
  std::vector<model::CommitResult> results;
  for (const auto& project : projects) {
    // A failing project has already reported itself through its syncError event.
    auto result = sync_project(container, project.id, std::string("auto_sync"));
    if (result) results.push_back(std::move(*result));
  }
  return results;
}

Result<model::CommitResult> SyncService::sync_project_to_remote(CoreServiceContainer& container,
                                                                std::string_view project_id,
                                                                const std::optional<std::string>& custom_commit_msg) {
  return sync_project(container, project_id, custom_commit_msg);
}

Result<model::CommitResult> SyncService::sync_project_from_remote(CoreServiceContainer& container,
                                                                  std::string_view project_id) {
  return sync_project(container, project_id, std::nullopt);
}

}  // namespace mq::service
