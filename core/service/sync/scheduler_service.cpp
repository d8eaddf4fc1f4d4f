#include "core/service/sync/scheduler_service.h"

#include "core/logging/logger.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"

#include <asio/post.hpp>

#include <type_traits>

namespace mq::service {
namespace {

logging::Logger scheduler_log() {
  return logging::logger("marrowquill_core::service::scheduler_service");
}

// The projects the scheduler runs of its own accord, from the list under the database lock: a
// project too large to watch is synced on demand only (each pass would walk its tree up to the
// bound), so it is left to the user. Asked without the database lock, before the scheduler's.
Result<std::vector<model::Project>> scheduled_projects(CoreServiceContainer& container) {
  auto projects =
      MQ_TRY(container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); }));
  std::erase_if(projects,
                [&](const model::Project& project) { return container.too_large_to_watch(project.id).has_value(); });
  return projects;
}

}  // namespace

Result<model::CommitResult> run_project_sync(CoreServiceContainer& container, std::string_view project_id,
                                             std::string_view trigger) {
  return SyncService::sync_project(container, project_id, std::string(trigger));
}

std::shared_ptr<SchedulerService> SchedulerService::create(CoreServiceContainer container, ProjectSyncRun run,
                                                           SchedulerOptions options) {
  auto [sender, receiver] = make_scheduler_channel();
  container.install_scheduler_sender(std::move(sender));
  return std::shared_ptr<SchedulerService>(
      new SchedulerService(std::move(container), std::move(receiver), std::move(run), std::move(options)));
}

void SchedulerService::spawn(const std::shared_ptr<SchedulerService>& service, const asio::any_io_executor& executor) {
  asio::post(executor, [service] { service->run_loop(); });
}

void SchedulerService::run_loop() {
  while (true) {
    const auto delay = options_.second * static_cast<std::int64_t>(compute_wake_delay());
    auto outcome = receiver_.receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    switch (outcome.status) {
      case SchedulerReceiver::Status::TimedOut:
        tick();
        break;
      case SchedulerReceiver::Status::Disconnected:
        scheduler_log().info("Scheduler received shutdown signal, terminating loop.");
        return;
      case SchedulerReceiver::Status::Received:
        // Every command restarts the timer with a fresh delay; a network command also sets
        // the flag as it says, so the state follows the last command handled.
        if (const auto* network = std::get_if<SetNetworkStateCommand>(&*outcome.command)) {
          if (auto scheduler = container_.scheduler()->lock()) (*scheduler)->set_offline(network->offline);
        }
        break;
    }
  }
}

std::uint64_t SchedulerService::compute_wake_delay() {
  auto projects = scheduled_projects(container_);
  const std::vector<model::Project> listed = projects ? std::move(*projects) : std::vector<model::Project>();
  auto scheduler = container_.scheduler()->lock();
  // Without the state there is nothing to wait for but the next look.
  if (!scheduler) return 60;
  return (*scheduler)->next_wake_delay(listed, options_.clock());
}

void SchedulerService::tick() {
  auto projects = scheduled_projects(container_);
  if (!projects) return;
  const util::Timestamp now = options_.clock();
  for (const auto& project : *projects) {
    const bool pending = has_pending_changes(project.id);
    if (!is_due(project, pending, now)) continue;
    run_project(project.id);
  }
}

bool SchedulerService::has_pending_changes(std::string_view project_id) {
  // Rows of every status count: a failed or interrupted change still needs a run.
  auto rows = container_.with_database(
      [&](storage::Database& db) { return storage::PendingQueueRepository::list_for_project(db, project_id); });
  return rows && !rows->empty();
}

bool SchedulerService::is_due(const model::Project& project, bool pending, util::Timestamp now) {
  auto scheduler = container_.scheduler()->lock();
  return scheduler && (*scheduler)->is_due(project, pending, now);
}

void SchedulerService::run_project(std::string_view project_id) {
  // No lock is held while the run is in progress.
  auto result = run_(container_, project_id, kAutoSyncTrigger);
  if (result && result->status == model::SyncActivityStatus::AlreadySyncing) {
    scheduler_log().debug("Project '{}' is already syncing, skipping scheduler state update", project_id);
    return;
  }
  auto scheduler = container_.scheduler()->lock();
  if (!scheduler) return;
  if (result) {
    (*scheduler)->record_success(project_id, options_.clock());
  } else {
    (void)(*scheduler)->record_failure(project_id, options_.clock());
  }
}

}  // namespace mq::service
