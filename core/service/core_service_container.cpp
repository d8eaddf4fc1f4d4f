#include "core/service/core_service_container.h"

#include "core/storage/repository/device_repository.h"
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

}  // namespace

CoreServiceContainer::CoreServiceContainer(storage::Database database)
    : database_(std::make_shared<util::PoisoningMutex<storage::Database>>(std::move(database))),
      syncing_projects_(std::make_shared<SyncingProjects>()) {}

Result<CoreServiceContainer> CoreServiceContainer::create(const CoreServiceConfig& config) {
  auto database = MQ_TRY(storage::Database::open_connection(config.database_path));
  MQ_TRY(database.run_migrations());
  CoreServiceContainer container(std::move(database));
  (void)container.with_database([&](storage::Database& db) -> VoidResult {
    record_local_device(db, config.device_id);
    return {};
  });
  return container;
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

}  // namespace mq::service
