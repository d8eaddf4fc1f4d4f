#pragma once

#include "core/model/pending_change.h"
#include "core/model/project.h"
#include "core/model/result.h"
#include "core/model/sync_activity.h"
#include "core/model/watcher_health.h"
#include "core/provider/client_config.h"
#include "core/provider/factory.h"
#include "core/provider/keyring.h"
#include "core/service/file_watcher.h"
#include "core/service/project_sync_guard.h"
#include "core/service/scheduler_channel.h"
#include "core/service/scheduler_state.h"
#include "core/storage/db.h"
#include "core/util/poisoning_mutex.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mq::service {

// What the container needs from the application configuration.
struct CoreServiceConfig {
  std::filesystem::path database_path;
  std::string device_id;
};

// The parts a container is built around that tests replace: the secret store and the table of
// remote-store constructors. The defaults are the application's own.
struct CoreServiceParts {
  std::shared_ptr<provider::CredentialStore> credentials = std::make_shared<provider::KeyringCredentialStore>();
  provider::StoreConstructors store_constructors = provider::registered_store_constructors();
  // The service bases are settings, so tests and enterprise installations can point them elsewhere.
  provider::ClientSettings client_settings{provider::GitHubClient::create(), {}, {}};
};

// The core's shared state. Copies are cheap: they share the one database connection behind
// its lock, the set of syncing projects behind its own, the credential store and the store
// constructors, and copy the client settings (whose HTTP clients are shared).
class CoreServiceContainer {
 public:
  // Opens and migrates the database, makes sure this machine has a device row and leaves at
  // most one storage connection active, with every project pointing at a usable one.
  [[nodiscard]] static Result<CoreServiceContainer> create(const CoreServiceConfig& config,
                                                           CoreServiceParts parts = {});

  // Runs the operation on the locked connection. Once an earlier holder failed while holding
  // the lock, nothing runs and INTERNAL_ERROR "Failed to acquire database lock" comes back.
  // The lock is not re-entrant: never call this from inside an operation.
  template <typename Operation>
  auto with_database(Operation&& operation) -> std::invoke_result_t<Operation, storage::Database&> {
    auto locked = database_->lock();
    if (!locked) return fail(model::database_lock_error());
    return std::forward<Operation>(operation)(**locked);
  }

  // The project, under the database lock; NOT_FOUND "Project not found with ID '{}'" without a row.
  [[nodiscard]] Result<model::Project> get_project(std::string_view project_id);

  // A guard for the project, or none when it is already syncing (ids compared as exact text)
  // or the set's lock is poisoned.
  [[nodiscard]] std::optional<ProjectSyncGuard> try_begin_project_sync(std::string_view project_id);

  // Logs one event: builds the row (a blank summary or malformed project id fails before the
  // database is touched), then inserts it under the database lock. Callers treat the log as
  // best effort; the result tells them what happened.
  [[nodiscard]] Result<model::SyncActivity> record_sync_activity(std::optional<std::string> project_id,
                                                                 model::SyncActivityStatus status,
                                                                 std::string_view summary,
                                                                 std::optional<std::string> details_json);

  // The automatic-sync state, behind the scheduler lock (a poisoned lock is INTERNAL_ERROR
  // "Failed to lock scheduler engine" for the container's own operations).
  [[nodiscard]] const std::shared_ptr<util::PoisoningMutex<SyncScheduler>>& scheduler() const { return scheduler_; }

  // A copy of the scheduler's command sender: none before the scheduler loop installed one,
  // or when the slot's lock is poisoned. Callers send on the copy and ignore the outcome.
  [[nodiscard]] std::optional<SchedulerSender> scheduler_sender() const;
  // Fills the slot; the container keeps this sender for the rest of its life.
  void install_scheduler_sender(SchedulerSender sender);

  // Sets the scheduler's offline flag, then tells the loop (when there is one).
  [[nodiscard]] VoidResult set_network_state(bool offline);
  // The offline flag; online when the scheduler lock is poisoned.
  [[nodiscard]] bool get_network_state() const;

  // The set shared with every guard (tests look inside it).
  [[nodiscard]] const std::shared_ptr<SyncingProjects>& syncing_projects() const { return syncing_projects_; }

  // The change watcher, behind its own lock; the slot is empty when no watcher runs. Whoever
  // needs both locks takes the database lock first.
  using WatcherSlot = util::PoisoningMutex<std::unique_ptr<FileWatcher>>;
  [[nodiscard]] const std::shared_ptr<WatcherSlot>& watcher_slot() const { return watcher_; }
  // Evaluates what the watcher collected since the last flush and returns the pending changes
  // written (none without a watcher).
  [[nodiscard]] Result<std::vector<model::PendingChange>> flush_watcher_events();
  // Without a watcher: stopped, nothing watched, and the pending count of all projects.
  [[nodiscard]] Result<model::WatcherHealth> get_watcher_health();
  // Evaluates one path of a project with a local folder, under the database lock only.
  [[nodiscard]] Result<std::optional<model::PendingChange>> evaluate_file_change(std::string_view project_id,
                                                                                 std::string_view relative_path);

  // What the store factory builds every store from.
  [[nodiscard]] const provider::ClientSettings& client_settings() const { return client_settings_; }
  [[nodiscard]] const std::shared_ptr<provider::CredentialStore>& credential_store() const { return credentials_; }
  [[nodiscard]] const provider::StoreConstructors& store_constructors() const { return *store_constructors_; }

 private:
  CoreServiceContainer(storage::Database database, CoreServiceParts parts);

  provider::ClientSettings client_settings_;
  std::shared_ptr<util::PoisoningMutex<storage::Database>> database_;
  std::shared_ptr<provider::CredentialStore> credentials_;
  std::shared_ptr<const provider::StoreConstructors> store_constructors_;
  std::shared_ptr<SyncingProjects> syncing_projects_;
  std::shared_ptr<util::PoisoningMutex<SyncScheduler>> scheduler_;
  std::shared_ptr<util::PoisoningMutex<std::optional<SchedulerSender>>> scheduler_sender_;
  std::shared_ptr<WatcherSlot> watcher_;
};

}  // namespace mq::service
