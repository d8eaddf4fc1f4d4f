#pragma once

#include "core/domain/context_scan.h"
#include "core/domain/scan_digest_store.h"
#include "core/model/canonical_sync_state.h"
#include "core/model/cloud_manifest.h"
#include "core/model/command_results.h"
#include "core/model/connection_results.h"
#include "core/model/context_file_content.h"
#include "core/model/context_insight.h"
#include "core/model/context_results.h"
#include "core/model/context_selection.h"
#include "core/model/pending_change.h"
#include "core/model/project.h"
#include "core/model/reconciliation.h"
#include "core/model/remote_ingest_policy.h"
#include "core/model/storage_connection.h"
#include "core/model/sync_activity.h"
#include "core/model/sync_plan.h"
#include "core/model/sync_state.h"
#include "core/model/user_settings.h"
#include "core/provider/client_config.h"
#include "core/provider/factory.h"
#include "core/provider/keyring.h"
#include "core/result.h"
#include "core/service/app/in_memory_notification_sink.h"
#include "core/service/app/notification_sink.h"
#include "core/service/projects/project_discovery.h"
#include "core/service/sync/project_sync_guard.h"
#include "core/service/sync/scheduler_channel.h"
#include "core/service/sync/scheduler_state.h"
#include "core/service/sync/sync_event_sink.h"
#include "core/service/watch/file_watcher.h"
#include "core/storage/db.h"
#include "core/util/file_ops.h"
#include "core/util/poisoning_mutex.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mq::service {

// How long an action the user asked for waits for the running sync of its project. A pass
// over thousands of files (a first one, or one that takes them all in) sends tens of batched
// requests to GitHub, each allowed 20 seconds, and one request a file to the other stores: a
// few minutes at worst. Past this the user is told to try again rather than held longer.
inline constexpr std::chrono::milliseconds kUserActionSyncWaitBound = std::chrono::minutes(5);

// What the container is built from: the database it opens, this machine's device id and the
// folders its operations report. An empty data folder is the database's folder, an empty log
// folder the "logs" folder inside the data folder.
struct CoreServiceConfig {
  std::filesystem::path database_path;
  std::string device_id;
  std::filesystem::path data_dir = {};
  std::filesystem::path log_dir = {};

  // The configuration the desktop shell loaded at start-up.
  [[nodiscard]] static CoreServiceConfig from_app_config(const model::AppConfig& config);
};

// The parts a container is built around that tests replace: the secret store, the table of
// remote-store constructors, the client settings and the notice sink. The defaults are the
// application's own.
struct CoreServiceParts {
  std::shared_ptr<provider::CredentialStore> credentials = std::make_shared<provider::KeyringCredentialStore>();
  provider::StoreConstructors store_constructors = provider::registered_store_constructors();
  // Read from the environment and ".env" files when the parts are made.
  provider::ClientSettings client_settings = provider::build_client_settings(provider::ConfigSources::process());
  std::shared_ptr<NotificationSink> notifications = std::make_shared<InMemoryNotificationSink>();
  // The file calls with which synchronisation writes and deletes project files; none: the real
  // ones (tests put a user's save into the writer's window).
  std::shared_ptr<util::FileOps> file_ops{};
  // Whether the container watches the projects' folders. The application does; a process that
  // runs one command and ends (the headless runner) would walk every project's tree to set
  // watches that never report, so it starts no watcher and its watcher slot stays empty.
  bool watch_projects = true;
  // Whether the stores the container builds keep the manifests they parse, for a later read of
  // the same version of the file. The application reads each project's manifest at every pass;
  // a process that runs one command reads it once, and a copy kept for a read that never comes
  // would be made for nothing.
  bool keep_parsed_manifests = true;
  // The most entries a walk of a project's folder tree looks at, for the scans and the watcher;
  // tests lower it to meet a too-large tree without making one.
  std::size_t tree_entry_limit = domain::kDefaultTreeEntryLimit;
  // The user's home folder, which a project folder should not be; none: the one of the user
  // this process runs as (tests name a scratch folder).
  std::optional<std::filesystem::path> home_folder{};
  // How long an action the user asked for waits for the project's running sync to end;
  // tests shorten it to meet a wait that outlasts it.
  std::chrono::milliseconds sync_wait_bound = kUserActionSyncWaitBound;
};

// The core's shared state. Copies are cheap: they share the one database connection behind
// its lock, the set of syncing projects behind its own, the credential store and the store
// constructors, and copy the client settings (whose HTTP clients are shared).
class CoreServiceContainer {
 public:
  // Opens and migrates the database, watches the folders of the registered projects that
  // still exist (unless the parts say not to), makes sure this machine has a device row (an
  // existing one is left as it is) and leaves at most one storage connection active, with
  // every project pointing at a usable one. Fails with the error of the open, the migration,
  // the watcher, the project listing or the device lookup; everything else is best effort.
  [[nodiscard]] static Result<CoreServiceContainer> create(const CoreServiceConfig& config,
                                                           CoreServiceParts parts = {});

  // Runs the operation on the locked connection. Once an earlier holder failed while holding
  // the lock, nothing runs and INTERNAL_ERROR "Failed to acquire database lock" comes back.
  // The lock is not re-entrant: never call this from inside an operation.
  template <typename Operation>
  auto with_database(Operation&& operation) -> std::invoke_result_t<Operation, storage::Database&> {
    auto locked = database_->lock();
    if (!locked) return fail(database_lock_error());
    return std::forward<Operation>(operation)(**locked);
  }

  // The project, under the database lock; NOT_FOUND "Project not found with ID '{}'" without a row.
  [[nodiscard]] Result<model::Project> get_project(std::string_view project_id);

  // Every operation below takes the locks it needs itself; the project operations pass
  // their id on exactly as received.

  // Settings and application information.
  // Stores the settings exactly as given (nothing is stamped) and returns them.
  [[nodiscard]] Result<model::UserSettings> update_user_settings(const model::UserSettings& settings);
  // The defaults when none are stored or the stored ones cannot be read.
  [[nodiscard]] Result<model::UserSettings> get_user_settings();
  [[nodiscard]] Result<std::uint32_t> get_onboarding_version();
  [[nodiscard]] VoidResult set_onboarding_version(std::uint32_t version);
  // Never fails: the device id is that of the most recently active device row ("unknown"
  // without one or when the database cannot be read).
  [[nodiscard]] model::AppInfo get_app_info();

  // Projects, through the project registry (which also keeps the watcher in step).
  [[nodiscard]] Result<std::vector<model::Project>> list_projects();
  [[nodiscard]] Result<std::vector<DiscoveredProject>> scan_projects(std::string_view root_path,
                                                                     std::optional<std::uint32_t> max_depth);
  [[nodiscard]] Result<model::Project> register_project(std::string_view local_path,
                                                        const std::optional<std::string>& storage_connection_id,
                                                        const std::optional<model::SyncPolicy>& sync_policy);
  [[nodiscard]] Result<model::Project> bind_local_folder(std::string_view project_id, std::string_view local_path);
  [[nodiscard]] Result<model::Project> relink_project(std::string_view project_id, std::string_view new_local_path);
  [[nodiscard]] VoidResult remove_project(std::string_view project_id);
  // The number of projects changed.
  [[nodiscard]] Result<std::uint64_t> set_global_ingest_policy(model::RemoteIngestPolicy policy);
  [[nodiscard]] Result<model::RemoteIngestPolicy> get_project_ingest_policy(std::string_view project_id);
  [[nodiscard]] Result<model::Project> set_project_ingest_policy(std::string_view project_id,
                                                                 model::RemoteIngestPolicy policy);

  // Pausing. A pause is the project's paused-until time; the stored sync-enabled flag is
  // never written here. Each single-project change wakes the scheduler after it is stored.
  // Without a duration the pause has no end; see pause_end for long durations.
  [[nodiscard]] Result<model::Project> pause_project_sync(std::string_view project_id,
                                                          std::optional<std::uint64_t> duration_seconds);
  // Clears the paused-until time (also when there was none) and stamps the update.
  [[nodiscard]] Result<model::Project> resume_project_sync(std::string_view project_id);
  // True resumes; false pauses without end.
  [[nodiscard]] Result<model::Project> set_project_sync_enabled(std::string_view project_id, bool enabled);
  // Every project, oldest first; the first failing update ends the run (earlier projects
  // stay changed). The scheduler is not woken.
  [[nodiscard]] VoidResult pause_all_projects();
  [[nodiscard]] VoidResult resume_all_projects();
  [[nodiscard]] Result<model::Project> set_project_sync_policy(std::string_view project_id,
                                                               const model::SyncPolicy& policy);
  // The project's pause, policy, pending count and scheduler view (defaults when the
  // scheduler lock is poisoned).
  [[nodiscard]] Result<model::ProjectSyncState> get_project_sync_status(std::string_view project_id);
  // The page's per-file state of the project: syncing while it holds its sync guard, offline
  // while paused, without a remote manifest.
  [[nodiscard]] Result<model::CanonicalSyncState> get_canonical_sync_state(std::string_view project_id);
  // The plan a sync against this manifest would carry out, with the given options.
  [[nodiscard]] Result<model::SyncPlan> generate_sync_plan(std::string_view project_id,
                                                           const model::CloudManifest& remote_manifest,
                                                           const std::optional<std::string>& current_remote_version,
                                                           const model::SyncPlannerOptions& options);
  // generate_sync_plan with the default options: at most five automatic deletions, no bulk
  // deletions.
  [[nodiscard]] Result<model::SyncPlan> preview_sync_plan(std::string_view project_id,
                                                          const model::CloudManifest& remote_manifest,
                                                          const std::optional<std::string>& current_remote_version);

  // True while a synchronisation-type operation of the project runs; false on a poisoned set.
  [[nodiscard]] bool is_project_syncing(std::string_view project_id) const;

  // A guard for the project, or none when it is already syncing (ids compared as exact text),
  // an action the user asked for waits for it, or the set's lock is poisoned. For the passes
  // that answer busy at once: scheduled and watcher-started ones, and Sync Now.
  [[nodiscard]] std::optional<ProjectSyncGuard> try_begin_project_sync(std::string_view project_id);
  // For an action the user asked for (a review, a conflict's resolution, a restore): waits for
  // the operation running on the project to end, no longer than the container's bound, and
  // then takes the guard, so the action works on what that operation left. None when the
  // bound passed first (or the set's lock is poisoned). Holds no other lock meanwhile: call it
  // before taking any.
  [[nodiscard]] std::optional<ProjectSyncGuard> begin_project_sync_when_free(std::string_view project_id);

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

  // Makes the scheduler loop compute its next wake time again. Sent on a copy of the sender,
  // with no lock held; before the loop exists, or once it has ended, nothing happens.
  void wake_scheduler() const;

  // Sets the scheduler's network state and tells the loop, both under the scheduler lock, so
  // that two changes from different threads reach the loop in the order they were made.
  // INTERNAL_ERROR "Failed to lock scheduler engine" (nothing sent) on a poisoned lock.
  [[nodiscard]] VoidResult set_network_state(model::NetworkState state);
  // Online when the scheduler lock is poisoned.
  [[nodiscard]] model::NetworkState get_network_state() const;

  // Installs the sink the sync runs announce their state changes to; the desktop shell does
  // this once, before it hands copies of the container around (copies share the sink).
  CoreServiceContainer& with_event_sink(std::shared_ptr<SyncEventSink> sink);
  [[nodiscard]] SyncEventSink& event_sink() const { return *event_sink_; }

  // What the sync scans learnt of each file they read; shared by every copy. Loaded from the
  // data folder on first use (a command that scans nothing never reads the file), so that the
  // first scans of a new process need not read every unchanged file again.
  [[nodiscard]] domain::ScanDigestCache& scan_digests() const;
  // Writes the scan digests to the data folder when a scan changed them (best effort: a
  // failure is only logged). Called after each scan that uses them.
  void save_scan_digests() const;
  // The most entries one walk of a project's tree looks at (the scans pass it on).
  [[nodiscard]] std::size_t tree_entry_limit() const { return tree_entry_limit_; }
  // The parts' home folder, else the user's own (none when the system names none).
  [[nodiscard]] std::optional<std::filesystem::path> home_folder() const;
  // The sentence a project's state carries while its tree is too large to watch (its files are
  // then synced on demand only); none for any other project, or without a watcher. Takes the
  // watcher lock: never call it holding the scheduler's.
  [[nodiscard]] std::optional<std::string> too_large_to_watch(std::string_view project_id);
  // The manifests the stores built by this container parsed (by store, project and version);
  // null when the container keeps none (CoreServiceParts::keep_parsed_manifests).
  [[nodiscard]] const std::shared_ptr<provider::ManifestParseCache>& manifest_cache() const { return manifest_cache_; }

  // Receives the user-facing notices (the sync conflicts); shared by every copy.
  [[nodiscard]] const std::shared_ptr<NotificationSink>& notifications() const { return notifications_; }

  // The configuration the container was built from, and when it was built (for the uptime).
  [[nodiscard]] const model::AppConfig& config() const { return config_; }
  [[nodiscard]] std::chrono::steady_clock::time_point started_at() const { return started_at_; }

  // The set shared with every guard (tests look inside it).
  [[nodiscard]] const std::shared_ptr<SyncingProjects>& syncing_projects() const { return syncing_projects_; }

  // The change watcher, behind its own lock; the slot is empty when no watcher runs. Whoever
  // needs both locks takes the database lock first.
  using WatcherSlot = util::PoisoningMutex<std::unique_ptr<FileWatcher>>;
  [[nodiscard]] const std::shared_ptr<WatcherSlot>& watcher_slot() const { return watcher_; }
  // Evaluates what the watcher collected since the last flush and returns the pending changes
  // written (none without a watcher).
  [[nodiscard]] Result<std::vector<model::PendingChange>> flush_watcher_events();
  // The exit flush: as flush_watcher_events, but it also takes what the kernel queued and the
  // watcher's thread has not read yet, and keeps to a time limit: waits for the locks no longer
  // than the deadline (nothing is written when they stay taken) and evaluates no change after
  // it; what is left stays collected for the next flush.
  [[nodiscard]] Result<std::vector<model::PendingChange>> flush_watcher_events_until(
      std::chrono::steady_clock::time_point deadline);
  // Without a watcher: stopped, nothing watched, and the pending count of all projects.
  [[nodiscard]] Result<model::WatcherHealth> get_watcher_health();
  // Evaluates one path of a project with a local folder, under the database lock only.
  [[nodiscard]] Result<std::optional<model::PendingChange>> evaluate_file_change(std::string_view project_id,
                                                                                 std::string_view relative_path);

  // The pending-change queue. With a project: its rows of every status, oldest first (a
  // given limit keeps the oldest that many). Without: the newest rows of all projects, newest
  // first, at most the limit (100 without one).
  [[nodiscard]] Result<std::vector<model::PendingChange>> list_pending_changes(
      const std::optional<std::string>& project_id, std::optional<std::uint32_t> limit);
  [[nodiscard]] Result<std::vector<model::PendingChange>> list_all_pending_changes(std::optional<std::uint32_t> limit);
  // True when a row with exactly this id was deleted.
  [[nodiscard]] Result<bool> clear_pending_change(std::string_view id);

  // The activity log, newest first, at most the limit (50 without one).
  [[nodiscard]] Result<std::vector<model::SyncActivity>> list_sync_activities(
      const std::optional<std::string>& project_id, std::optional<std::uint32_t> limit);
  // The project's rows, or every row without a project; returns how many were deleted.
  [[nodiscard]] Result<std::uint64_t> clear_sync_activities(const std::optional<std::string>& project_id);

  // The stored per-file choices of a project, by relative path.
  [[nodiscard]] Result<std::vector<model::ReconciliationDecision>> list_reconciliation_decisions(
      std::string_view project_id);
  // The path is normalised first (its refusal is returned before anything is locked); true
  // when a decision was deleted.
  [[nodiscard]] Result<bool> revoke_reconciliation_decision(std::string_view project_id,
                                                            std::string_view relative_path);
  [[nodiscard]] Result<std::uint64_t> clear_reconciliation_decisions(std::string_view project_id);

  // Context files. The operations on any folder use nothing of the container; those on a
  // registered project lock the database themselves.
  [[nodiscard]] static Result<model::ContextFileContent> read_context_file(const std::filesystem::path& project_path,
                                                                           std::string_view relative_path);
  // An absent selection scans with the default one.
  [[nodiscard]] static Result<model::ContextScanResult> scan_path_context(
      const std::filesystem::path& project_path, const std::optional<model::ContextSelection>& selection);
  [[nodiscard]] Result<model::ContextScanResult> scan_project_context(
      std::string_view project_id, const std::optional<model::ContextSelection>& custom_selection);
  [[nodiscard]] VoidResult untrack_context_path(std::string_view project_id, std::string_view relative_path);
  // A snippet (`content`) needs no source path.
  [[nodiscard]] Result<model::ResourceCopyResult> copy_context_resource(
      std::string_view project_id, const std::optional<std::string>& source_relative_path,
      std::string_view destination_relative_path, const std::optional<std::string>& content, model::CopyMode mode,
      const std::optional<std::string>& shown_existing_hash = std::nullopt);
  // The file's full path under the canonical folder once the path is known to stay inside it.
  [[nodiscard]] static Result<std::filesystem::path> validate_context_path(const std::filesystem::path& project_path,
                                                                           std::string_view relative_path);
  [[nodiscard]] static Result<std::vector<model::ContextPreset>> detect_context_presets(
      const std::filesystem::path& project_path);
  // Without a relative path the folder itself is shown.
  [[nodiscard]] static VoidResult reveal_in_file_manager(const std::filesystem::path& project_path,
                                                         const std::optional<std::string>& relative_path);
  // Writes the text under the project's folder and enrols the file; a cloud-only project is
  // refused. With the hash of the copy the editor opened, a file changed since is refused.
  [[nodiscard]] VoidResult write_project_context_file(std::string_view project_id, std::string_view relative_path,
                                                      std::string_view content,
                                                      const std::optional<std::string>& expected_hash = std::nullopt);
  // The command layer asks the user to confirm before it calls this.
  [[nodiscard]] VoidResult delete_project_context_file(std::string_view project_id, std::string_view relative_path,
                                                       const std::optional<std::string>& expected_hash = std::nullopt);
  [[nodiscard]] Result<model::ContextFileInsight> get_project_context_insight(std::string_view project_id,
                                                                              std::string_view relative_path);
  [[nodiscard]] static std::vector<model::ContextDestination> get_agent_context_destinations();
  // Insight of a file of any folder; the database is not used.
  [[nodiscard]] static Result<model::ContextFileInsight> get_context_insight(
      const std::filesystem::path& project_path, std::string_view relative_path,
      const std::optional<std::vector<std::string>>& available_paths);
  // Copies a context folder of a project with a local folder into the target project's folder
  // (by path when given, else by id), or into its own; holds the database lock throughout.
  [[nodiscard]] Result<model::FolderCopyResult> copy_context_folder(
      std::string_view source_project_id, std::string_view source_folder_relative_path,
      const std::optional<std::string>& target_project_id, const std::optional<std::string>& target_project_path,
      const std::optional<std::string>& target_folder_relative_path, bool overwrite);

  // Storage connections and the start of a browser sign-in. None contacts a remote service.
  [[nodiscard]] Result<std::vector<model::StorageConnection>> list_storage_connections();
  // The text becomes the connection's destination exactly as given.
  [[nodiscard]] Result<model::StorageConnection> select_github_repository(std::string_view connection_id,
                                                                          std::string_view repo_full_name);
  // Looks the connection up (NOT_FOUND without a row) and removes it as its provider requires.
  [[nodiscard]] VoidResult disconnect_storage_connection(std::string_view connection_id);
  // One member per provider: each deletes its own kind of secret for the id (iCloud Drive
  // keeps none), then the row, without looking at the row's provider.
  [[nodiscard]] VoidResult disconnect_github(std::string_view connection_id);
  [[nodiscard]] VoidResult disconnect_google_drive(std::string_view connection_id);
  [[nodiscard]] VoidResult disconnect_icloud_drive(std::string_view connection_id);
  [[nodiscard]] VoidResult disconnect_dropbox(std::string_view connection_id);
  // GitHub, Google Drive, Dropbox, iCloud Drive.
  [[nodiscard]] static std::vector<model::ProviderConfigStatus> get_provider_config_statuses(
      const provider::ConfigSources& sources = provider::ConfigSources::process());
  // A fresh verifier and state every call; nothing is stored.
  [[nodiscard]] model::OAuthStartInfo initiate_google_drive_oauth(
      std::string_view redirect_uri, const provider::ConfigSources& sources = provider::ConfigSources::process()) const;
  [[nodiscard]] model::OAuthStartInfo initiate_dropbox_oauth(
      std::string_view redirect_uri, const provider::ConfigSources& sources = provider::ConfigSources::process()) const;

  // What the store factory builds every store from.
  [[nodiscard]] const provider::ClientSettings& client_settings() const { return client_settings_; }
  [[nodiscard]] const std::shared_ptr<provider::CredentialStore>& credential_store() const { return credentials_; }
  [[nodiscard]] const provider::StoreConstructors& store_constructors() const { return *store_constructors_; }
  // The file calls of synchronisation's writes and deletions in project folders.
  [[nodiscard]] util::FileOps& file_ops() const { return file_ops_ ? *file_ops_ : util::system_file_ops(); }

 private:
  CoreServiceContainer(model::AppConfig config, storage::Database database, std::unique_ptr<FileWatcher> watcher,
                       CoreServiceParts parts);

  // Loads the project under the database lock, lets `change` edit it, stamps the update time
  // and stores it; returns the stored project.
  template <typename Change>
  [[nodiscard]] Result<model::Project> update_project(std::string_view project_id, Change&& change);
  // Sets or clears every project's pause, each with its own "now".
  [[nodiscard]] VoidResult set_every_pause(bool paused);

  // Locks are taken in this order: database, watcher, scheduler, scheduler sender. The set of
  // syncing projects and the sinks' own locks are taken alone.
  model::AppConfig config_;
  provider::ClientSettings client_settings_;
  std::chrono::steady_clock::time_point started_at_;
  std::shared_ptr<util::PoisoningMutex<storage::Database>> database_;
  std::shared_ptr<WatcherSlot> watcher_;
  std::shared_ptr<provider::CredentialStore> credentials_;
  std::shared_ptr<const provider::StoreConstructors> store_constructors_;
  std::shared_ptr<util::PoisoningMutex<SyncScheduler>> scheduler_;
  std::shared_ptr<util::PoisoningMutex<std::optional<SchedulerSender>>> scheduler_sender_;
  std::shared_ptr<NotificationSink> notifications_;
  std::shared_ptr<util::FileOps> file_ops_;
  std::shared_ptr<SyncingProjects> syncing_projects_;
  std::shared_ptr<SyncEventSink> event_sink_;
  // The digests, their file and whether the file was read yet, shared by every copy.
  struct ScanDigests {
    explicit ScanDigests(std::filesystem::path file) : store(std::move(file)) {}
    std::once_flag loaded;
    domain::ScanDigestCache cache;
    domain::ScanDigestStore store;
  };
  std::shared_ptr<ScanDigests> scan_digests_;
  std::shared_ptr<provider::ManifestParseCache> manifest_cache_;
  std::size_t tree_entry_limit_;
  std::optional<std::filesystem::path> home_folder_;
  std::chrono::milliseconds sync_wait_bound_;
};

}  // namespace mq::service
