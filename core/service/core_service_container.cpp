#include "core/service/core_service_container.h"

#include "core/service/change_evaluation.h"
#include "core/storage/repository/device_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"

namespace mq::service {

namespace {

constexpr std::string_view kLocalDeviceName = "Local Device";
constexpr std::string_view kApplicationVersion = "0.1.17";

// Best effort: a device row that cannot be read or written must not stop the application.
void record_local_device(storage::Database& db, std::string_view device_id) {
  auto existing = storage::DeviceRepository::find_by_id(db, device_id);
  if (!existing || existing->has_value()) return;
  (void)storage::DeviceRepository::upsert(db,
                                          model::Device::new_local(device_id, kLocalDeviceName, kApplicationVersion));
}

// Best effort: an earlier run (or an older version) may have left several connections active
// or projects pointing at connections that are gone or inactive. The most recently updated
// active connection wins and takes every such project; without an active one nothing changes.
void settle_active_connection(storage::Database& db) {
  auto active = storage::StorageConnectionRepository::find_active(db);
  if (!active || active->empty()) return;
  const std::string& kept = active->front().id;
  (void)db.execute("UPDATE storage_connections SET is_active = 0 WHERE id != ?1", kept);
  (void)db.execute(
      "UPDATE projects SET storage_connection_id = ?1 WHERE storage_connection_id IS NULL OR storage_connection_id "
      "NOT IN (SELECT id FROM storage_connections WHERE is_active = 1)",
      kept);
}

// The interval the watcher is built with; flushes are driven by the shell's one-second task.
constexpr auto kWatcherInterval = std::chrono::milliseconds(500);

// Best effort: a project whose folder is gone or cannot be watched still opens; the failure
// shows in the watcher's health.
void watch_existing_projects(storage::Database& db, FileWatcher& watcher) {
  auto projects = storage::ProjectRepository::list_all(db);
  if (!projects) return;
  for (const auto& project : *projects) {
    std::error_code error;
    if (project.local_path && std::filesystem::exists(*project.local_path, error)) {
      (void)watcher.watch_project(project.id, *project.local_path);
    }
  }
}

AppError watcher_lock_error() {
  return AppError::internal("Failed to acquire watcher lock");
}

}  // namespace

CoreServiceContainer::CoreServiceContainer(storage::Database database, CoreServiceParts parts)
    : client_settings_(std::move(parts.client_settings)),
      database_(std::make_shared<util::PoisoningMutex<storage::Database>>(std::move(database))),
      credentials_(std::move(parts.credentials)),
      store_constructors_(std::make_shared<const provider::StoreConstructors>(std::move(parts.store_constructors))),
      syncing_projects_(std::make_shared<SyncingProjects>()),
      scheduler_(std::make_shared<util::PoisoningMutex<SyncScheduler>>(SyncScheduler::create())),
      scheduler_sender_(std::make_shared<util::PoisoningMutex<std::optional<SchedulerSender>>>()),
      watcher_(std::make_shared<WatcherSlot>()) {}

Result<CoreServiceContainer> CoreServiceContainer::create(const CoreServiceConfig& config, CoreServiceParts parts) {
  auto database = MQ_TRY(storage::Database::open_connection(config.database_path));
  MQ_TRY(database.run_migrations());
  CoreServiceContainer container(std::move(database), std::move(parts));
  auto watcher = MQ_TRY(FileWatcher::create(kWatcherInterval));
  (void)container.with_database([&](storage::Database& db) -> VoidResult {
    record_local_device(db, config.device_id);
    settle_active_connection(db);
    watch_existing_projects(db, *watcher);
    return {};
  });
  **container.watcher_->lock() = std::move(watcher);
  return container;
}

Result<model::Project> CoreServiceContainer::get_project(std::string_view project_id) {
  return with_database([&](storage::Database& db) -> Result<model::Project> {
    auto found = MQ_TRY(storage::ProjectRepository::find_by_id(db, project_id));
    return model::project_or_not_found(std::move(found), project_id);
  });
}

std::optional<ProjectSyncGuard> CoreServiceContainer::try_begin_project_sync(std::string_view project_id) {
  // The guard's copy is made before the lock, so nothing can fail between inserting the id
  // and handing out the guard that will remove it.
  std::string guard_copy(project_id);
  auto set = syncing_projects_->lock();
  if (!set) return std::nullopt;
  if (!(*set)->emplace(project_id).second) return std::nullopt;
  return ProjectSyncGuard(std::move(guard_copy), syncing_projects_);
}

Result<model::SyncActivity> CoreServiceContainer::record_sync_activity(std::optional<std::string> project_id,
                                                                       model::SyncActivityStatus status,
                                                                       std::string_view summary,
                                                                       std::optional<std::string> details_json) {
  auto activity = MQ_TRY(model::SyncActivity::create(std::move(project_id), status, summary, std::move(details_json)));
  MQ_TRY_VOID(
      with_database([&](storage::Database& db) { return storage::SyncActivityRepository::insert(db, activity); }));
  return activity;
}

Result<std::vector<model::PendingChange>> CoreServiceContainer::flush_watcher_events() {
  auto changes = with_database([&](storage::Database& db) -> Result<std::vector<model::PendingChange>> {
    auto slot = watcher_->lock();
    if (!slot) return fail(watcher_lock_error());
    if (!**slot) return std::vector<model::PendingChange>();
    return (**slot)->flush_events(db);
  });
  // A new pending change may make an immediate-policy project due now; without the wake it
  // would wait for the loop's next timed wake, up to an hour. Sent after both locks are
  // released, on a copy of the sender.
  if (changes && !changes->empty()) {
    if (auto sender = scheduler_sender()) (void)sender->send(WakeCommand{});
  }
  return changes;
}

Result<model::WatcherHealth> CoreServiceContainer::get_watcher_health() {
  return with_database([&](storage::Database& db) -> Result<model::WatcherHealth> {
    auto slot = watcher_->lock();
    if (!slot) return fail(watcher_lock_error());
    if (**slot) return (**slot)->health(db);
    model::WatcherHealth stopped;
    stopped.state = model::WatcherState::Stopped;
    auto pending = storage::PendingQueueRepository::count_pending(db, std::nullopt);
    stopped.pending_queue_count = pending && *pending > 0 ? static_cast<std::uint64_t>(*pending) : 0;
    return stopped;
  });
}

Result<std::optional<model::PendingChange>> CoreServiceContainer::evaluate_file_change(std::string_view project_id,
                                                                                       std::string_view relative_path) {
  return with_database([&](storage::Database& db) -> Result<std::optional<model::PendingChange>> {
    auto found = MQ_TRY(storage::ProjectRepository::find_by_id(db, project_id));
    auto project = MQ_TRY(model::project_or_not_found(std::move(found), project_id));
    if (!project.local_path) {
      return fail(AppError::validation("Cannot evaluate change for project without local directory"));
    }
    return evaluate_path_change(db, project.id, *project.local_path, relative_path);
  });
}

std::optional<SchedulerSender> CoreServiceContainer::scheduler_sender() const {
  auto slot = scheduler_sender_->lock();
  if (!slot) return std::nullopt;
  return **slot;
}

void CoreServiceContainer::install_scheduler_sender(SchedulerSender sender) {
  if (auto slot = scheduler_sender_->lock()) **slot = std::move(sender);
}

VoidResult CoreServiceContainer::set_network_state(bool offline) {
  {
    auto scheduler = scheduler_->lock();
    if (!scheduler) return fail(ErrorCode::InternalError, "Failed to lock scheduler engine");
    (*scheduler)->set_offline(offline);
  }
  // Sent after the lock is released: the loop takes the same lock when it handles the command.
  if (auto sender = scheduler_sender()) (void)sender->send(SetNetworkStateCommand{offline});
  return {};
}

bool CoreServiceContainer::get_network_state() const {
  auto scheduler = scheduler_->lock();
  if (!scheduler) return false;
  return (*scheduler)->offline();
}

}  // namespace mq::service
