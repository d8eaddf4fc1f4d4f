/*
 * Opens the application's core and gives its callers one object to work through. Start-up migrates
 * the database, settles its device and connection rows and builds the watcher, all before the
 * container exists and the connection is shared. After that a method either runs a callback under
 * the database lock or forwards to a service function, often passing the container itself. Where
 * two locks are needed, the database comes first, then the watcher or the scheduler. Calls that
 * may make a project due wake the scheduler loop once the database lock is free again.
 */
#include "core/service/core_service_container.h"
#include "core/service/projects/project_lookup.h"

#include "core/checks/validation.h"
#include "core/service/connections/connection_commands.h"
#include "core/service/connections/connection_removal.h"
#include "core/service/context/context_service.h"
#include "core/service/projects/project_pause.h"
#include "core/service/projects/project_registry.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_status.h"
#include "core/service/watch/change_evaluation.h"
#include "core/storage/repository/app_metadata_repository.h"
#include "core/storage/repository/device_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/home_folder.h"
#include "core/util/unicode.h"

namespace mq::service {

namespace {

constexpr std::string_view kLocalDeviceName = "Local Device";
constexpr std::string_view kApplicationName = "Marrowquill";
constexpr std::string_view kApplicationVersion = "0.1.17";
constexpr std::string_view kUnknownDevice = "unknown";
// Applies to the activity lists, for one project and for all of them alike, when the caller names
// no limit.
constexpr std::uint32_t kDefaultActivityLimit = 50;

// Only a missing row is written: an existing one (its last-active time included) is this
// machine's history and stays as it is. A failing write must not stop the application.
VoidResult record_local_device(storage::Database& db, std::string_view device_id) {
  // A failed lookup, unlike a failed write, is returned to create() and ends start-up there.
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
  // A query error and an empty list are treated alike: with no connection to keep, neither update
  // may run, since the first would switch off every row.
  auto active = storage::StorageConnectionRepository::find_active(db);
  if (!active || active->empty()) return;
  // The choice rests on find_active() putting the most recently updated row first. The reference
  // points into `active`, which has to stay alive and unchanged until both statements have run.
  // Their order matters too: with A and B active and A kept, B is switched off first, so a project
  // on B no longer matches the inner SELECT and moves to A. Run the other way round, that project
  // would stay on B. NULL is tested separately because NOT IN is never true for it.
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
    // A project can be listed without a folder on this machine; there is nothing to watch until
    // one is bound.
    if (!project.local_path) continue;
    std::error_code error;
    // The overload with an error code reports a failure instead of throwing, so one unreadable
    // folder skips its own project and the loop goes on to the next.
    const auto status = std::filesystem::status(*project.local_path, error);
    if (error || !std::filesystem::exists(status)) continue;
    (void)watcher.watch_project(project.id, *project.local_path);
  }
}

// Fills in the two folders a caller may leave empty. With a database at /a/app.db and both folders
// empty, the data folder becomes /a and the log folder /a/logs.
model::AppConfig complete_config(const CoreServiceConfig& config) {
  model::AppConfig app;
  app.db_path = config.database_path;
  app.device_id = config.device_id;
  app.data_dir = config.data_dir.empty() ? config.database_path.parent_path() : config.data_dir;
  // Built on app.data_dir, not on config.data_dir, so that a derived data folder counts as well;
  // the line above has to run first.
  app.log_dir = config.log_dir.empty() ? app.data_dir / "logs" : config.log_dir;
  return app;
}

// The Drive files the stores found or wrote, by their id, in the key-value table: a program
// started right after another (or after a killed pass) reads them by id while the service's
// name search has not caught up yet. Only a hint: a failure to read or keep one is passed over.
provider::google_drive::KnownDriveFileRecords known_drive_file_records(
    std::shared_ptr<util::PoisoningMutex<storage::Database>> database) {
  // Sets these entries apart from the other keys of the same table: the key "x" is stored as
  // "drive_file_id:x". Changing the prefix makes the ids kept so far unfindable.
  static constexpr std::string_view kPrefix = "drive_file_id:";
  const auto at = [](std::string_view key) { return std::string(kPrefix) + std::string(key); };
  provider::google_drive::KnownDriveFileRecords records;
  // Both closures hold their own share of the database, so they stay usable for as long as the
  // records exist, whoever owns them. The lock is taken for each call and released at its end.
  records.find = [database, at](std::string_view key) -> std::optional<std::string> {
    auto locked = database->lock();
    if (!locked) return std::nullopt;
    auto kept = storage::AppMetadataRepository::get_value(**locked, at(key));
    // A read error and a missing entry look the same to the caller, which then has to find the
    // file by name.
    return kept ? std::move(*kept) : std::nullopt;
  };
  // An id replaces what was kept under the key; std::nullopt removes the entry, so that a file
  // known to be gone is not looked up by its old id.
  records.save = [database, at](std::string_view key, const std::optional<std::string>& file_id) {
    auto locked = database->lock();
    if (!locked) return;
    if (file_id) {
      (void)storage::AppMetadataRepository::set_value(**locked, at(key), *file_id);
    } else {
      (void)storage::AppMetadataRepository::remove_value(**locked, at(key));
    }
  };
  return records;
}

AppError watcher_lock_error() {
  return AppError::internal("Failed to acquire watcher lock");
}

}  // namespace

// The values are matched by position, so reordering the members of CoreServiceConfig changes which
// path lands where without a compile error.
CoreServiceConfig CoreServiceConfig::from_app_config(const model::AppConfig& config) {
  return {config.db_path, config.device_id, config.data_dir, config.log_dir};
}

// Members are initialised in the order the class declares them, whatever the order of this list.
// scan_digests_ reads config_.data_dir, so config_ must stay declared ahead of it. Each field of
// `parts` is moved out at most once and must not be read afterwards. A missing notification sink
// is replaced by one in memory, while a null watcher is kept as it is, inside a slot that does
// exist, and the methods test for it.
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
      file_ops_(std::move(parts.file_ops)),
      syncing_projects_(std::make_shared<SyncingProjects>()),
      event_sink_(std::make_shared<DiscardingSyncEventSink>()),
      scan_digests_(std::make_shared<ScanDigests>(config_.data_dir / domain::kScanDigestFileName)),
      manifest_cache_(parts.keep_parsed_manifests ? std::make_shared<provider::ManifestParseCache>() : nullptr),
      tree_entry_limit_(parts.tree_entry_limit),
      home_folder_(std::move(parts.home_folder)),
      sync_wait_bound_(parts.sync_wait_bound) {
  // Set in the body because the records need database_, the shared and locked form of the
  // connection, which exists only once the members are built.
  client_settings_.google_drive.known_files =
      std::make_shared<provider::google_drive::KnownDriveFiles>(known_drive_file_records(database_));
}

Result<CoreServiceContainer> CoreServiceContainer::create(const CoreServiceConfig& config, CoreServiceParts parts) {
  // Every step runs on the connection before it is shared: no other thread can see it yet.
  auto database = MQ_TRY(storage::Database::open_connection(config.database_path));
  // Comes before every query below: they expect the tables in their current shape.
  MQ_TRY(database.run_migrations());
  std::unique_ptr<FileWatcher> watcher;
  // When watching is not asked for, the pointer stays null: flushes then return an empty list and
  // the health report says Stopped.
  if (parts.watch_projects) {
    // A project whose tree is over the bound is not walked past it: start-up stays short
    // whatever folder a project names (the whole disk, a home folder), and the project stays
    // listed.
    watcher =
        MQ_TRY(FileWatcher::create(kWatcherInterval, FileWatcher::Options{.tree_entry_limit = parts.tree_entry_limit}));
    // Failing to create the watcher or to list the projects ends start-up, whereas a failed watch
    // on a single project does not.
    const auto projects = MQ_TRY(storage::ProjectRepository::list_all(database));
    watch_existing_projects(projects, *watcher);
  }
  MQ_TRY_VOID(record_local_device(database, config.device_id));
  settle_active_connection(database);
  // The hosted stores' push locks name the device that holds them.
  parts.client_settings.google_drive.push_lock.device_id = config.device_id;
  // Both device ids have to be in place before the return below, because the constructor moves
  // client_settings out of `parts`.
  parts.client_settings.dropbox.push_lock.device_id = config.device_id;
  return CoreServiceContainer(complete_config(config), std::move(database), std::move(watcher), std::move(parts));
}

// The stored digests are read on first use and not at start-up. call_once makes threads that
// arrive together wait for the one load, so none of them sees a half-filled cache. The reference
// points into state the container shares, so it must not outlive that state.
domain::ScanDigestCache& CoreServiceContainer::scan_digests() const {
  std::call_once(scan_digests_->loaded, [this] { scan_digests_->store.load(scan_digests_->cache); });
  return scan_digests_->cache;
}

void CoreServiceContainer::save_scan_digests() const {
  // Digests never loaded were never changed either.
  scan_digests_->store.save(scan_digests());
}

Result<model::Project> CoreServiceContainer::get_project(std::string_view project_id) {
  return with_database([&](storage::Database& db) { return load_project(db, project_id); });
}

// Returns the caller's own value, and only after it was saved; nothing is read back from the
// database.
Result<model::UserSettings> CoreServiceContainer::update_user_settings(const model::UserSettings& settings) {
  MQ_TRY_VOID(with_database(
      [&](storage::Database& db) { return storage::AppMetadataRepository::save_user_settings(db, settings); }));
  return settings;
}

Result<model::UserSettings> CoreServiceContainer::get_user_settings() {
  return with_database([](storage::Database& db) { return storage::AppMetadataRepository::load_user_settings(db); });
}

Result<std::uint32_t> CoreServiceContainer::get_onboarding_version() {
  return with_database(
      [](storage::Database& db) { return storage::AppMetadataRepository::get_onboarding_version(db); });
}

VoidResult CoreServiceContainer::set_onboarding_version(std::uint32_t version) {
  return with_database(
      [&](storage::Database& db) { return storage::AppMetadataRepository::set_onboarding_version(db, version); });
}

model::AppInfo CoreServiceContainer::get_app_info() {
  // A database error ends in the same "unknown" as an empty device table, which is why this method
  // returns a plain AppInfo and has no failure to report.
  auto newest = with_database([](storage::Database& db) -> Result<std::string> {
    const auto devices = MQ_TRY(storage::DeviceRepository::list_all(db));
    if (devices.empty()) return std::string(kUnknownDevice);
    return devices.front().id;
  });
  return model::AppInfo{std::string(kApplicationName), std::string(kApplicationVersion),
                        newest ? *std::move(newest) : std::string(kUnknownDevice),
                        util::lossy_utf8(config_.data_dir.native())};
}

Result<std::vector<model::Project>> CoreServiceContainer::list_projects() {
  return ProjectService::list_projects(*this);
}

Result<std::vector<DiscoveredProject>> CoreServiceContainer::scan_projects(std::string_view root_path,
                                                                           std::optional<std::uint32_t> max_depth) {
  return ProjectService::scan_projects(*this, root_path, max_depth);
}

Result<model::Project> CoreServiceContainer::register_project(std::string_view local_path,
                                                              const std::optional<std::string>& storage_connection_id,
                                                              const std::optional<model::SyncPolicy>& sync_policy) {
  auto project = ProjectService::register_project(*this, local_path, storage_connection_id, sync_policy);
  // A project that has never synchronised is due at once; the loop may be asleep for a minute.
  if (project) wake_scheduler();
  return project;
}

Result<model::Project> CoreServiceContainer::bind_local_folder(std::string_view project_id,
                                                               std::string_view local_path) {
  auto project = ProjectService::bind_local_folder(*this, project_id, local_path);
  // The folder brings the workspace files to synchronise.
  if (project) wake_scheduler();
  return project;
}

Result<model::Project> CoreServiceContainer::relink_project(std::string_view project_id,
                                                            std::string_view new_local_path) {
  return ProjectService::relink_project(*this, project_id, new_local_path);
}

VoidResult CoreServiceContainer::remove_project(std::string_view project_id) {
  return ProjectService::remove_project(*this, project_id);
}

Result<std::uint64_t> CoreServiceContainer::set_global_ingest_policy(model::RemoteIngestPolicy policy) {
  return ProjectService::set_global_ingest_policy(*this, policy);
}

Result<model::RemoteIngestPolicy> CoreServiceContainer::get_project_ingest_policy(std::string_view project_id) {
  // A failed lookup is returned as it is, so a missing project never shows up as some default
  // policy.
  const auto project = MQ_TRY(ProjectService::get_project(*this, project_id));
  return project.remote_ingest_policy;
}

Result<model::Project> CoreServiceContainer::set_project_ingest_policy(std::string_view project_id,
                                                                       model::RemoteIngestPolicy policy) {
  return ProjectService::set_project_ingest_policy(*this, project_id, policy);
}

// The shared path for changing one project row. Reading, changing and writing happen inside a
// single with_database call, so another call cannot change the row in between and have its work
// overwritten. `change` is not run when the project cannot be loaded, and the caller gets the
// updated project only if the write succeeded. Callers wake the scheduler themselves, after this
// returns.
template <typename Change>
Result<model::Project> CoreServiceContainer::update_project(std::string_view project_id, Change&& change) {
  return with_database([&](storage::Database& db) -> Result<model::Project> {
    auto project = MQ_TRY(load_project(db, project_id));
    // One reading of the clock serves both the callback and updated_at, so a pause is measured
    // from the same instant the row says it was changed.
    const util::Timestamp now = util::now_utc();
    change(project, now);
    // Set after the callback, so whatever `change` did to the row, its time of change is right.
    project.updated_at = now;
    MQ_TRY(storage::ProjectRepository::update(db, project));
    return project;
  });
}

Result<model::Project> CoreServiceContainer::pause_project_sync(std::string_view project_id,
                                                                std::optional<std::uint64_t> duration_seconds) {
  auto paused = update_project(project_id, [&](model::Project& project, util::Timestamp now) {
    project.paused_until = pause_end(duration_seconds, now);
  });
  // After the database lock is released: the loop reads the projects under that lock.
  if (paused) wake_scheduler();
  return paused;
}

// Ends a timed pause and an open one alike, since both are held in paused_until; a project that
// was not paused only gets a new updated_at.
Result<model::Project> CoreServiceContainer::resume_project_sync(std::string_view project_id) {
  auto resumed =
      update_project(project_id, [](model::Project& project, util::Timestamp) { project.paused_until.reset(); });
  if (resumed) wake_scheduler();
  return resumed;
}

Result<model::Project> CoreServiceContainer::set_project_sync_enabled(std::string_view project_id, bool enabled) {
  // There is no stored "enabled" flag: being enabled means not being paused, and
  // get_project_sync_status() derives sync_enabled the same way. Disabling is therefore a pause
  // without a duration, and enabling also cuts short a timed pause the user had set.
  return enabled ? resume_project_sync(project_id) : pause_project_sync(project_id, std::nullopt);
}

// The rows are listed and rewritten in one with_database call, so no project can be added or
// changed by another call halfway through.
VoidResult CoreServiceContainer::set_every_pause(bool paused) {
  return with_database([&](storage::Database& db) -> VoidResult {
    auto projects = MQ_TRY(storage::ProjectRepository::list_all(db));
    for (auto& project : projects) {
      const util::Timestamp now = util::now_utc();
      // An earlier timed pause is overwritten and not remembered. A project paused until 10:00
      // gets the pause without end here, and a later resume of all projects leaves it running,
      // even before 10:00.
      project.paused_until = paused ? std::optional<util::Timestamp>(kPauseWithoutEnd) : std::nullopt;
      project.updated_at = now;
      // The first failing update ends the loop and is returned; the projects after it in the list
      // keep the pause state they had.
      MQ_TRY(storage::ProjectRepository::update(db, project));
    }
    return {};
  });
}

VoidResult CoreServiceContainer::pause_all_projects() {
  return set_every_pause(true);
}

VoidResult CoreServiceContainer::resume_all_projects() {
  return set_every_pause(false);
}

Result<model::Project> CoreServiceContainer::set_project_sync_policy(std::string_view project_id,
                                                                     const model::SyncPolicy& policy) {
  auto changed =
      update_project(project_id, [&](model::Project& project, util::Timestamp) { project.sync_policy = policy; });
  // The loop may be asleep until a time it worked out under the old policy; waking it lets the new
  // one count now.
  if (changed) wake_scheduler();
  return changed;
}

// Joins three sources into one picture: the project row, its pending changes and what the
// scheduler remembers of its runs. The first two must be readable or the call fails; the third is
// optional.
Result<model::ProjectSyncState> CoreServiceContainer::get_project_sync_status(std::string_view project_id) {
  return with_database([&](storage::Database& db) -> Result<model::ProjectSyncState> {
    const auto project = MQ_TRY(load_project(db, project_id));
    const auto pending = MQ_TRY(storage::PendingQueueRepository::list_for_project(db, project_id));
    // The clock is read here, so the remaining seconds are right for this moment only and a caller
    // that shows a countdown has to count on or ask again.
    const auto pause = pause_status(project.paused_until, util::now_utc());

    model::ProjectSyncState state;
    state.project_id = project.id;
    state.is_paused = pause.is_paused;
    state.sync_enabled = !pause.is_paused;
    state.paused_until = project.paused_until;
    state.remaining_pause_seconds = pause.remaining_seconds;
    state.sync_policy = project.sync_policy;
    state.pending_changes_count = pending.size();
    // Taken inside the database lock, as everywhere: database, then scheduler.
    if (auto scheduler = scheduler_->lock()) {
      // If the scheduler's lock cannot be taken, this block is skipped: the network, failure and
      // last-sync fields keep their defaults and the rest of the state is still returned.
      if ((*scheduler)->offline()) state.network_state = model::NetworkState::Offline;
      // A null pointer means the project has no back-off. Otherwise it points into the scheduler,
      // so its values are copied out while the lock is still held.
      if (const auto* backoff = (*scheduler)->backoff(project.id)) {
        state.consecutive_failures = backoff->consecutive_failures;
        state.next_retry_at = backoff->next_retry_at;
      }
      state.last_sync_at = (*scheduler)->last_success_at(project.id);
    }
    return state;
  });
}

// The members below that share a name with the operation they forward to call it qualified:
// unqualified, the name would find the member itself.

Result<model::CanonicalSyncState> CoreServiceContainer::get_canonical_sync_state(std::string_view project_id) {
  return service::get_canonical_sync_state(*this, project_id);
}

Result<model::SyncPlan> CoreServiceContainer::generate_sync_plan(
    std::string_view project_id, const model::CloudManifest& remote_manifest,
    const std::optional<std::string>& current_remote_version, const model::SyncPlannerOptions& options) {
  return generate_sync_plan_for_project(*this, project_id, remote_manifest, current_remote_version, options);
}

Result<model::SyncPlan> CoreServiceContainer::preview_sync_plan(
    std::string_view project_id, const model::CloudManifest& remote_manifest,
    const std::optional<std::string>& current_remote_version) {
  return service::preview_sync_plan(*this, project_id, remote_manifest, current_remote_version);
}

// The answer describes one moment and may be out of date as soon as it is returned. It suits a
// display; code that is about to synchronise has to claim the project through one of the two calls
// below. A lock that cannot be taken reads as "not syncing".
bool CoreServiceContainer::is_project_syncing(std::string_view project_id) const {
  auto set = syncing_projects_->lock();
  return set && (*set)->running.contains(std::string(project_id));
}

// Claims the project for one run without waiting. An empty result means the claim was not obtained
// and the caller must not synchronise; otherwise the project stays claimed for as long as the
// guard holds it.
std::optional<ProjectSyncGuard> CoreServiceContainer::try_begin_project_sync(std::string_view project_id) {
  // The guard's copy is made before the id goes in, so nothing can fail between inserting the
  // id and handing out the guard that will remove it.
  std::string guard_copy(project_id);
  if (!syncing_projects_->try_take(project_id)) return std::nullopt;
  // The guard gets its own share of the set, so it can still take the id out if it outlives the
  // container.
  return ProjectSyncGuard(std::move(guard_copy), syncing_projects_);
}

// The waiting form of the claim above, with the same guard and the same reason for copying the id
// first. An empty result means the project did not come free within the bound.
std::optional<ProjectSyncGuard> CoreServiceContainer::begin_project_sync_when_free(std::string_view project_id) {
  std::string guard_copy(project_id);
  // A fixed end, not a length of time: with a bound of 30 seconds, a call made at 10:00:00 gives
  // up at 10:00:30, however often the wait is interrupted in between.
  const auto deadline = SyncingProjects::Clock::now() + sync_wait_bound_;
  if (!syncing_projects_->take_when_free(project_id, deadline)) return std::nullopt;
  return ProjectSyncGuard(std::move(guard_copy), syncing_projects_);
}

Result<model::SyncActivity> CoreServiceContainer::record_sync_activity(std::optional<std::string> project_id,
                                                                       model::SyncActivityStatus status,
                                                                       std::string_view summary,
                                                                       std::optional<std::string> details_json) {
  // The entry is built, and may be refused, before the database lock is taken. The same object is
  // then inserted and returned, so the caller holds exactly what was handed to the table.
  auto activity = MQ_TRY(model::SyncActivity::create(std::move(project_id), status, summary, std::move(details_json)));
  MQ_TRY_VOID(
      with_database([&](storage::Database& db) { return storage::SyncActivityRepository::insert(db, activity); }));
  return activity;
}

Result<std::vector<model::PendingChange>> CoreServiceContainer::flush_watcher_events() {
  auto changes = with_database([&](storage::Database& db) -> Result<std::vector<model::PendingChange>> {
    // The watcher's lock is taken inside the database lock, in the same order as in the health
    // report and the timed flush. Taking them the other way round anywhere could leave two threads
    // waiting for each other.
    auto slot = watcher_->lock();
    if (!slot) return fail(watcher_lock_error());
    // The first star opens the lock result, the second reaches the pointer in the slot. Null means
    // the container was built without a watcher, which is no error: there is just nothing to
    // report.
    if (!**slot) return std::vector<model::PendingChange>();
    return (**slot)->flush_events(db);
  });
  // A new pending change may make an immediate-policy project due now; without the wake it
  // would wait for the loop's next timed wake, up to an hour. Sent after both locks are
  // released, on a copy of the sender.
  if (changes && !changes->empty()) wake_scheduler();
  return changes;
}

// The same flush for a caller that has to be done by a given moment. One deadline covers the wait
// for the database, the wait for the watcher and the flush itself: if it is 200 ms away and the
// database lock takes 150 ms, 50 ms are left for the rest.
Result<std::vector<model::PendingChange>> CoreServiceContainer::flush_watcher_events_until(
    std::chrono::steady_clock::time_point deadline) {
  auto database = database_->lock_until(deadline);
  // Two outcomes are kept apart: no value at all means time ran out, which gives an empty list,
  // while a value holding an error means the lock itself failed. When time runs out here,
  // flush_events_until has not been called, so nothing was taken from the watcher.
  if (!database) return std::vector<model::PendingChange>();
  if (!*database) return fail(database_lock_error());
  // Declared outside the block so that the result outlives the watcher's lock, which ends with the
  // block.
  Result<std::vector<model::PendingChange>> changes;
  {
    auto slot = watcher_->lock_until(deadline);
    if (!slot) return std::vector<model::PendingChange>();
    if (!*slot) return fail(watcher_lock_error());
    // One star more than in the flush without a deadline, because the timed lock adds an optional
    // around the result.
    if (!***slot) return std::vector<model::PendingChange>();
    changes = (***slot)->flush_events_until(***database, deadline);
  }
  // Without this the database lock would last until the function returns and the wake below would
  // be sent under it. In the flush without a deadline, the end of the callback does the same job.
  database.reset();
  if (changes && !changes->empty()) wake_scheduler();
  return changes;
}

// A folder given to the container at creation wins over the one the system reports for the user.
std::optional<std::filesystem::path> CoreServiceContainer::home_folder() const {
  return home_folder_ ? home_folder_ : util::user_home_folder();
}

// Needs only the watcher's lock, so it does not wait for database work. An empty answer is also
// given when there is no watcher or its lock failed, so it does not prove that the project is
// being watched.
std::optional<std::string> CoreServiceContainer::too_large_to_watch(std::string_view project_id) {
  auto slot = watcher_->lock();
  if (!slot || !**slot) return std::nullopt;
  return (**slot)->too_large_to_watch(project_id);
}

Result<model::WatcherHealth> CoreServiceContainer::get_watcher_health() {
  return with_database([&](storage::Database& db) -> Result<model::WatcherHealth> {
    auto slot = watcher_->lock();
    if (!slot) return fail(watcher_lock_error());
    if (**slot) return (**slot)->health(db);
    // Without a watcher the report is still useful: changes queued earlier remain in the database
    // and are counted.
    model::WatcherHealth stopped;
    stopped.state = model::WatcherState::Stopped;
    auto pending = storage::PendingQueueRepository::count_pending(db, std::nullopt);
    // Only a positive count is converted. A failed query gives 0, and so would a negative number,
    // which the cast alone would turn into a huge one: -1 would read as 18446744073709551615.
    stopped.pending_queue_count = pending && *pending > 0 ? static_cast<std::uint64_t>(*pending) : 0;
    return stopped;
  });
}

Result<std::optional<model::PendingChange>> CoreServiceContainer::evaluate_file_change(std::string_view project_id,
                                                                                       std::string_view relative_path) {
  return with_database([&](storage::Database& db) -> Result<std::optional<model::PendingChange>> {
    auto found = MQ_TRY(storage::ProjectRepository::find_by_id(db, project_id));
    // Turns "no such row" into an error that names the project, so the code below can rely on
    // having one.
    auto project = MQ_TRY(model::project_or_not_found(std::move(found), project_id));
    // The change is judged against a file on disk, and a project without a folder has none.
    if (!project.local_path) {
      return fail(AppError::validation("Cannot evaluate change for project without local directory"));
    }
    // Runs with the database lock held, so other database calls wait until the path has been
    // evaluated.
    return evaluate_path_change(db, project.id, *project.local_path, relative_path);
  });
}

Result<std::vector<model::PendingChange>> CoreServiceContainer::list_pending_changes(
    const std::optional<std::string>& project_id, std::optional<std::uint32_t> limit) {
  return with_database([&](storage::Database& db) -> Result<std::vector<model::PendingChange>> {
    // Without a project the limit goes into the query; for a single project all rows are read and
    // cut afterwards.
    if (!project_id) return storage::PendingQueueRepository::list_recent(db, limit);
    auto rows = MQ_TRY(storage::PendingQueueRepository::list_for_project(db, *project_id));
    // Keeps the rows the repository lists first: of 12 rows a limit of 5 leaves the first 5, and a
    // limit of 0 leaves none. The size test is needed because resize() also grows a vector: with a
    // limit of 20 it would add 8 blank changes.
    if (limit && rows.size() > *limit) rows.resize(*limit);
    return rows;
  });
}

Result<std::vector<model::PendingChange>> CoreServiceContainer::list_all_pending_changes(
    std::optional<std::uint32_t> limit) {
  return list_pending_changes(std::nullopt, limit);
}

Result<bool> CoreServiceContainer::clear_pending_change(std::string_view id) {
  return with_database([&](storage::Database& db) { return storage::PendingQueueRepository::remove(db, id); });
}

Result<std::vector<model::SyncActivity>> CoreServiceContainer::list_sync_activities(
    const std::optional<std::string>& project_id, std::optional<std::uint32_t> limit) {
  // Only an absent limit becomes 50; a limit of 0 is passed on as 0.
  const std::uint32_t count = limit.value_or(kDefaultActivityLimit);
  return with_database([&](storage::Database& db) {
    return project_id ? storage::SyncActivityRepository::list_for_project(db, *project_id, count)
                      : storage::SyncActivityRepository::list_recent(db, count);
  });
}

Result<std::uint64_t> CoreServiceContainer::clear_sync_activities(const std::optional<std::string>& project_id) {
  const auto removed = MQ_TRY(
      with_database([&](storage::Database& db) { return storage::SyncActivityRepository::clear(db, project_id); }));
  return static_cast<std::uint64_t>(removed);
}

Result<std::vector<model::ReconciliationDecision>> CoreServiceContainer::list_reconciliation_decisions(
    std::string_view project_id) {
  return with_database([&](storage::Database& db) {
    return storage::ReconciliationDecisionRepository::list_for_project(db, project_id);
  });
}

Result<bool> CoreServiceContainer::revoke_reconciliation_decision(std::string_view project_id,
                                                                  std::string_view relative_path) {
  // Runs before the database is locked, so a refused path costs no wait. The lookup below uses the
  // returned form and not the caller's spelling; passing relative_path there could miss a decision
  // kept under its normalised path.
  const auto normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  return with_database([&](storage::Database& db) {
    return storage::ReconciliationDecisionRepository::remove(db, project_id, normalised);
  });
}

Result<std::uint64_t> CoreServiceContainer::clear_reconciliation_decisions(std::string_view project_id) {
  const auto removed = MQ_TRY(with_database([&](storage::Database& db) {
    // A DELETE that matches no row is not an error in SQL, so a project without decisions, or an
    // unknown id, passes as well.
    return db.execute("DELETE FROM reconciliation_decisions WHERE project_id = ?1", project_id);
  }));
  return static_cast<std::uint64_t>(removed);
}

// Of the context operations, those that take a project path give ContextService their arguments
// alone, while those that take a project id also pass this container, through which the service
// can reach the database and the project's row.
Result<model::ContextFileContent> CoreServiceContainer::read_context_file(const std::filesystem::path& project_path,
                                                                          std::string_view relative_path) {
  return ContextService::read_context_file(project_path, relative_path);
}

Result<model::ContextScanResult> CoreServiceContainer::scan_path_context(
    const std::filesystem::path& project_path, const std::optional<model::ContextSelection>& selection) {
  return ContextService::scan_path_context(project_path, selection);
}

Result<model::ContextScanResult> CoreServiceContainer::scan_project_context(
    std::string_view project_id, const std::optional<model::ContextSelection>& custom_selection) {
  return ContextService::scan_project_context(*this, project_id, custom_selection);
}

VoidResult CoreServiceContainer::untrack_context_path(std::string_view project_id, std::string_view relative_path) {
  return ContextService::untrack_context_path(*this, project_id, relative_path);
}

Result<model::ResourceCopyResult> CoreServiceContainer::copy_context_resource(
    std::string_view project_id, const std::optional<std::string>& source_relative_path,
    std::string_view destination_relative_path, const std::optional<std::string>& content, model::CopyMode mode,
    const std::optional<std::string>& shown_existing_hash) {
  return ContextService::copy_context_resource(*this, project_id, source_relative_path, destination_relative_path,
                                               content, mode, shown_existing_hash);
}

Result<std::filesystem::path> CoreServiceContainer::validate_context_path(const std::filesystem::path& project_path,
                                                                          std::string_view relative_path) {
  return ContextService::validate_context_path(project_path, relative_path);
}

Result<std::vector<model::ContextPreset>> CoreServiceContainer::detect_context_presets(
    const std::filesystem::path& project_path) {
  return ContextService::detect_context_presets(project_path);
}

VoidResult CoreServiceContainer::reveal_in_file_manager(const std::filesystem::path& project_path,
                                                        const std::optional<std::string>& relative_path) {
  return ContextService::reveal_in_file_manager(project_path, relative_path);
}

VoidResult CoreServiceContainer::write_project_context_file(std::string_view project_id, std::string_view relative_path,
                                                            std::string_view content,
                                                            const std::optional<std::string>& expected_hash) {
  return ContextService::write_project_context_file(*this, project_id, relative_path, content, expected_hash);
}

VoidResult CoreServiceContainer::delete_project_context_file(std::string_view project_id,
                                                             std::string_view relative_path,
                                                             const std::optional<std::string>& expected_hash) {
  return ContextService::delete_project_context_file(*this, project_id, relative_path, expected_hash);
}

Result<model::ContextFileInsight> CoreServiceContainer::get_project_context_insight(std::string_view project_id,
                                                                                    std::string_view relative_path) {
  return ContextService::get_project_context_insight(*this, project_id, relative_path);
}

std::vector<model::ContextDestination> CoreServiceContainer::get_agent_context_destinations() {
  return ContextService::get_agent_context_destinations();
}

Result<model::ContextFileInsight> CoreServiceContainer::get_context_insight(
    const std::filesystem::path& project_path, std::string_view relative_path,
    const std::optional<std::vector<std::string>>& available_paths) {
  return ContextService::get_context_insight(project_path, relative_path, available_paths);
}

// The target may be named by id or by path. Both are passed on untouched, so what happens with
// both or neither is settled in ContextService and not here.
Result<model::FolderCopyResult> CoreServiceContainer::copy_context_folder(
    std::string_view source_project_id, std::string_view source_folder_relative_path,
    const std::optional<std::string>& target_project_id, const std::optional<std::string>& target_project_path,
    const std::optional<std::string>& target_folder_relative_path, bool overwrite) {
  return ContextService::copy_context_folder(*this, source_project_id, source_folder_relative_path, target_project_id,
                                             target_project_path, target_folder_relative_path, overwrite);
}

Result<std::vector<model::StorageConnection>> CoreServiceContainer::list_storage_connections() {
  return service::list_storage_connections(*this);
}

Result<model::StorageConnection> CoreServiceContainer::select_github_repository(std::string_view connection_id,
                                                                                std::string_view repo_full_name) {
  return service::select_github_repository(*this, connection_id, repo_full_name);
}

VoidResult CoreServiceContainer::disconnect_storage_connection(std::string_view connection_id) {
  return service::disconnect_storage_connection(*this, connection_id);
}

VoidResult CoreServiceContainer::disconnect_github(std::string_view connection_id) {
  return service::disconnect_github(*this, connection_id);
}

VoidResult CoreServiceContainer::disconnect_google_drive(std::string_view connection_id) {
  return service::disconnect_google_drive(*this, connection_id);
}

VoidResult CoreServiceContainer::disconnect_icloud_drive(std::string_view connection_id) {
  return service::disconnect_icloud_drive(*this, connection_id);
}

VoidResult CoreServiceContainer::disconnect_dropbox(std::string_view connection_id) {
  return service::disconnect_dropbox(*this, connection_id);
}

// Only `sources` is passed on, so the answer does not depend on which connections this container
// has stored.
std::vector<model::ProviderConfigStatus> CoreServiceContainer::get_provider_config_statuses(
    const provider::ConfigSources& sources) {
  return service::get_provider_config_statuses(sources);
}

model::OAuthStartInfo CoreServiceContainer::initiate_google_drive_oauth(std::string_view redirect_uri,
                                                                        const provider::ConfigSources& sources) const {
  return service::initiate_google_drive_oauth(*this, redirect_uri, sources);
}

model::OAuthStartInfo CoreServiceContainer::initiate_dropbox_oauth(std::string_view redirect_uri,
                                                                   const provider::ConfigSources& sources) const {
  return service::initiate_dropbox_oauth(*this, redirect_uri, sources);
}

// A null sink is ignored, which keeps event_sink_ non-null from the constructor on, so events can
// be sent without a test. The pointer is replaced without a lock; the call therefore belongs to
// set-up, before other threads use the container. Returning the container allows chaining.
CoreServiceContainer& CoreServiceContainer::with_event_sink(std::shared_ptr<SyncEventSink> sink) {
  if (sink) event_sink_ = std::move(sink);
  return *this;
}

// Hands out a copy, so the caller can send without holding the slot's lock. An empty result means
// that no sender was installed yet or that the lock failed.
std::optional<SchedulerSender> CoreServiceContainer::scheduler_sender() const {
  auto slot = scheduler_sender_->lock();
  if (!slot) return std::nullopt;
  return **slot;
}

// Replaces any earlier sender. Until the first one is installed, wakes are dropped without an
// error.
void CoreServiceContainer::install_scheduler_sender(SchedulerSender sender) {
  if (auto slot = scheduler_sender_->lock()) **slot = std::move(sender);
}

// A wake only shortens the loop's sleep, so its failure is not reported: the change that prompted
// it is already stored, and the loop finds it at its next timed wake.
void CoreServiceContainer::wake_scheduler() const {
  // The copy is taken and the slot's lock released before sending.
  if (auto sender = scheduler_sender()) (void)sender->send(WakeCommand{});
}

VoidResult CoreServiceContainer::set_network_state(model::NetworkState state) {
  // Every state other than Offline counts as online.
  const bool offline = state == model::NetworkState::Offline;
  // Setting the flag here lets get_network_state() answer correctly at once, without waiting for
  // the loop to handle the command. The sender's lock is taken inside this one, so code that holds
  // the sender's slot must not ask for the scheduler. If the lock fails, nothing was changed or
  // sent.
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
  // A scheduler that cannot be locked is reported as online, the same answer as when nothing has
  // marked it offline.
  if (!scheduler || !(*scheduler)->offline()) return model::NetworkState::Online;
  return model::NetworkState::Offline;
}

}  // namespace mq::service
