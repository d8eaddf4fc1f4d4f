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

// Only a missing row is written: an existing one (its last-active time included) is this
// machine's history and stays as it is. A failing write must not stop the application.
VoidResult record_local_device(storage::Database& db, std::string_view device_id) {
  auto existing = MQ_TRY(storage::DeviceRepository::find_by_id(db, device_id));
  if (existing) return {};
  (void)storage::DeviceRepository::upsert(db,
                                          model::Device::new_local(device_id, kLocalDeviceName, kApplicationVersion));
  return {};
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

// Best effort: a project whose folder is gone or cannot be watched still opens; a refused
// watch shows in the watcher's health.
void watch_existing_projects(const std::vector<model::Project>& projects, FileWatcher& watcher) {
  for (const auto& project : projects) {
    if (!project.local_path) continue;
    std::error_code error;
    const auto status = std::filesystem::status(*project.local_path, error);
    if (error || !std::filesystem::exists(status)) continue;
    (void)watcher.watch_project(project.id, *project.local_path);
  }
}

model::AppConfig complete_config(const CoreServiceConfig& config) {
  model::AppConfig app;
  app.db_path = config.database_path;
  app.device_id = config.device_id;
  app.data_dir = config.data_dir.empty() ? config.database_path.parent_path() : config.data_dir;
  app.log_dir = config.log_dir.empty() ? app.data_dir / "logs" : config.log_dir;
  return app;
}

AppError watcher_lock_error() {
  return AppError::internal("Failed to acquire watcher lock");
}

}  // namespace

CoreServiceConfig CoreServiceConfig::from_app_config(const model::AppConfig& config) {
  return {config.db_path, config.device_id, config.data_dir, config.log_dir};
}

CoreServiceContainer::CoreServiceContainer(model::AppConfig config, storage::Database database,
                                           std::unique_ptr<FileWatcher> watcher, CoreServiceParts parts)
    : config_(std::move(config)),
      client_settings_(std::move(parts.client_settings)),
      started_at_(std::chrono::steady_clock::now()),
      database_(std::make_shared<util::PoisoningMutex<storage::Database>>(std::move(database))),
      watcher_(std::make_shared<WatcherSlot>(std::move(watcher))),
      credentials_(std::move(parts.credentials)),
      store_constructors_(std::make_shared<const provider::StoreConstructors>(std::move(parts.store_constructors))),
      scheduler_(std::make_shared<util::PoisoningMutex<SyncScheduler>>(SyncScheduler::create())),
      scheduler_sender_(std::make_shared<util::PoisoningMutex<std::optional<SchedulerSender>>>()),
      notifications_(parts.notifications ? std::move(parts.notifications)
                                         : std::make_shared<InMemoryNotificationSink>()),
      syncing_projects_(std::make_shared<SyncingProjects>()),
      event_sink_(std::make_shared<DiscardingSyncEventSink>()) {}

Result<CoreServiceContainer> CoreServiceContainer::create(const CoreServiceConfig& config, CoreServiceParts parts) {
  // Every step runs on the connection before it is shared: no other thread can see it yet.
  auto database = MQ_TRY(storage::Database::open_connection(config.database_path));
  MQ_TRY(database.run_migrations());
  auto watcher = MQ_TRY(FileWatcher::create(kWatcherInterval));
  const auto projects = MQ_TRY(storage::ProjectRepository::list_all(database));
  watch_existing_projects(projects, *watcher);
  MQ_TRY_VOID(record_local_device(database, config.device_id));
  settle_active_connection(database);
  return CoreServiceContainer(complete_config(config), std::move(database), std::move(watcher), std::move(parts));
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
  if (changes && !changes->empty()) wake_scheduler();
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

CoreServiceContainer& CoreServiceContainer::with_event_sink(std::shared_ptr<SyncEventSink> sink) {
  if (sink) event_sink_ = std::move(sink);
  return *this;
}

std::optional<SchedulerSender> CoreServiceContainer::scheduler_sender() const {
  auto slot = scheduler_sender_->lock();
  if (!slot) return std::nullopt;
  return **slot;
}

void CoreServiceContainer::install_scheduler_sender(SchedulerSender sender) {
  if (auto slot = scheduler_sender_->lock()) **slot = std::move(sender);
}

void CoreServiceContainer::wake_scheduler() const {
  // The copy is taken and the slot's lock released before sending.
  if (auto sender = scheduler_sender()) (void)sender->send(WakeCommand{});
}

VoidResult CoreServiceContainer::set_network_state(model::NetworkState state) {
  const bool offline = state == model::NetworkState::Offline;
  auto scheduler = scheduler_->lock();
  if (!scheduler) return fail(ErrorCode::InternalError, "Failed to lock scheduler engine");
  (*scheduler)->set_offline(offline);
  // Sent while the state lock is still held (the send never waits): a later change cannot
  // overtake this one on its way to the loop, which applies the commands in order.
  if (auto sender = scheduler_sender()) (void)sender->send(SetNetworkStateCommand{offline});
  return {};
}

model::NetworkState CoreServiceContainer::get_network_state() const {
  auto scheduler = scheduler_->lock();
  if (!scheduler || !(*scheduler)->offline()) return model::NetworkState::Online;
  return model::NetworkState::Offline;
}

}  // namespace mq::service
