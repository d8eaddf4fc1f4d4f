#include "core/service/sync/sync_pass.h"

#include "core/domain/content_hash.h"
#include "core/domain/local_file_probe.h"
#include "core/domain/path_safety.h"
#include "core/domain/sync_path_policy.h"
#include "core/domain/sync_planner.h"
#include "core/domain/synced_file.h"
#include "core/domain/validation.h"
#include "core/logging/logger.h"
#include "core/model/context_resource.h"
#include "core/model/file_state.h"
#include "core/service/app/conflict_notice.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_run_result.h"
#include "core/service/sync/sync_service.h"
#include "core/service/sync/sync_snapshot.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/util/uuid.h"

#include <fmt/format.h>

#include <set>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::CommitResult;
using model::SyncActivityStatus;
using model::SyncPlan;

using model::kManifestFile;
constexpr std::string_view kCloudOnlyMessage =
    "Cannot synchronize cloud-only workspace without a local folder binding on this device.";
constexpr std::string_view kUpToDate = "Project is up to date (no changes to sync)";
constexpr std::string_view kConflictHalt = "Sync halted due to conflicts with remote storage";

const logging::Logger& pass_log() {
  static const logging::Logger logger = logging::logger("marrowquill_core::service::sync_pass");
  return logger;
}

// A file placed in the push, with the hash and size of exactly the bytes sent.
struct Upload {
  std::string relative_path;
  std::string hash;
  uint64_t size_bytes = 0;
};

// An applied download, as its file state records it.
struct Download {
  std::string relative_path;
  std::string remote_hash;
  std::optional<std::string> remote_version_id;
};

// The atomic writer's temporary files: one left behind by a process killed mid-write holds a
// partial copy and must never travel to another device.
constexpr std::string_view kWriterTempPrefix = ".tmp_quill_";

bool is_writer_leftover(std::string_view relative_path) {
  const auto slash = relative_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  return name.starts_with(kWriterTempPrefix);
}

std::optional<std::string> refusal_text(std::string_view relative_path) {
  if (is_writer_leftover(relative_path)) return std::string("it is the leftover of an interrupted write");
  const auto refusal = domain::sync_path_refusal(relative_path);
  if (!refusal) return std::nullopt;
  return std::string(domain::describe_sync_path_refusal(*refusal));
}

bool has_work(const SyncPlan& plan) {
  return !plan.uploads.empty() || !plan.downloads.empty() || !plan.remote_deletions.empty() ||
         !plan.local_deletions.empty();
}

bool has_incoming_changes(const SyncPlan& plan) {
  return !plan.downloads.empty() || !plan.local_deletions.empty();
}

// Everything one pass knows about its project, and its steps in order.
class SyncPass {
 public:
  SyncPass(const std::optional<std::string>& trigger, CoreServiceContainer& container, const model::Project& project,
           provider::StorageProvider& store)
      : container_(container),
        project_(project),
        store_(store),
        key_(project_store_key(project)),
        root_(project.local_path.value_or("")),
        label_(sync_trigger_label(trigger)),
        display_name_(project.display_name()) {}

  Result<CommitResult> run();

 private:
  Result<SyncPlan> plan(const LocalSyncSnapshot& snapshot);
  CommitResult halt_on_conflicts(const SyncPlan& plan);
  CommitResult halt_on_deletions(const SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  Result<CommitResult> up_to_date(const SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  CommitResult review(const SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  Result<CommitResult> apply(const SyncPlan& plan, const LocalSyncSnapshot& snapshot);

  VoidResult download(const model::PlannedDownload& planned);
  void delete_locally(const model::PlannedLocalDeletion& planned);
  VoidResult stage_upload(std::string_view relative_path, bool missing_is_silent);
  VoidResult seed_new_manifest(const LocalSyncSnapshot& snapshot);
  Result<std::optional<std::string>> push(const std::optional<model::CloudManifest>& manifest_read);
  VoidResult record_file_states(const SyncPlan& plan, const std::optional<std::string>& new_revision);

  VoidResult write_base(storage::Database& db, std::string_view relative_path, const std::string& hash,
                        const std::optional<std::string>& remote_version_id);
  void forget_path(storage::Database& db, std::string_view relative_path);
  void count_retry();
  void record(SyncActivityStatus status, std::string_view summary, std::optional<std::string> details = std::nullopt);
  CommitResult result(std::string message) const;

  CoreServiceContainer& container_;
  const model::Project& project_;
  provider::StorageProvider& store_;
  std::string key_;
  fs::path root_;
  std::optional<std::string> label_;
  std::string display_name_;

  std::optional<model::CloudManifest> manifest_;
  std::vector<provider::RemoteChange> batch_;
  std::vector<Upload> uploads_;
  std::vector<Download> downloads_;
  std::vector<std::string> local_deletions_;
  std::vector<std::string> remote_deletions_;
  std::vector<std::string> committed_;
  std::vector<std::string> deleted_;
};

Result<CommitResult> SyncPass::run() {
  if (!project_.local_path) return fail(AppError::validation(std::string(kCloudOnlyMessage)));

  if (auto connected = store_.connect(); !connected) {
    count_retry();
    record(SyncActivityStatus::Failed,
           fmt::format("Sync failed to connect to storage provider: {}", connected.error().message));
    return fail(std::move(connected).error());
  }
  auto manifest = store_.read_manifest(key_);
  if (!manifest) {
    count_retry();
    record(SyncActivityStatus::Failed,
           fmt::format("Sync failed to read remote manifest: {}", manifest.error().message));
    return fail(std::move(manifest).error());
  }
  manifest_ = std::move(*manifest);

  const LocalSyncSnapshot snapshot = MQ_TRY(reconcile_sync_snapshots(container_, project_, manifest_, std::nullopt));
  const SyncPlan plan = MQ_TRY(this->plan(snapshot));

  if (!plan.conflicts.empty()) return halt_on_conflicts(plan);
  // Too many deletions wait for the user exactly like incoming changes do: nothing is
  // written, deleted or pushed until someone looked at them.
  if (plan.summary.deletion_threshold_exceeded) return halt_on_deletions(plan, snapshot);
  if (!has_work(plan)) return up_to_date(plan, snapshot);
  if (has_incoming_changes(plan) && project_.remote_ingest_policy != model::RemoteIngestPolicy::ApplyToLocal) {
    return review(plan, snapshot);
  }
  return apply(plan, snapshot);
}

Result<SyncPlan> SyncPass::plan(const LocalSyncSnapshot& snapshot) {
  // The snapshot's own base revision stands for the current one: the pass re-reads the
  // manifest itself right before it pushes.
  SyncPlan plan = MQ_TRY(domain::build_sync_plan(
      plan_request_from_snapshot(project_.id, snapshot, snapshot.base_remote_version), domain::kDefaultPlannerOptions));
  // The user's keep-one-side decisions hide exactly the content they were taken for, here
  // as in every preview.
  auto decisions = container_.with_database([&](storage::Database& db) {
    return storage::ReconciliationDecisionRepository::list_active_for_project(db, project_.id);
  });
  if (decisions) domain::apply_reconciliation_decisions(plan, *decisions, domain::kDefaultPlannerOptions);
  return plan;
}

CommitResult SyncPass::halt_on_conflicts(const SyncPlan& plan) {
  record(SyncActivityStatus::Conflict,
         fmt::format("Sync halted: {} conflict(s) detected with remote for '{}'", plan.conflicts.size(), display_name_),
         model::conflicts_to_json(plan.conflicts).value_or("[]"));
  notify_sync_conflict(container_, project_, plan.conflicts);
  CommitResult halted = result(std::string(kConflictHalt));
  halted.status = SyncActivityStatus::Conflict;
  halted.conflicts = plan.conflicts;
  return halted;
}

CommitResult SyncPass::halt_on_deletions(const SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  std::vector<std::string> paths;
  for (const auto& deletion : plan.remote_deletions) paths.push_back(deletion.relative_path);
  for (const auto& deletion : plan.local_deletions) paths.push_back(deletion.relative_path);
  const std::string message = deletion_threshold_halt_message(display_name_, paths.size(),
                                                              domain::kDefaultPlannerOptions.max_auto_delete_count);
  record(SyncActivityStatus::Success, message, model::paths_to_json(paths).value_or("[]"));
  CommitResult halted = result(message);
  halted.new_remote_version = snapshot.base_remote_version;
  return halted;
}

Result<CommitResult> SyncPass::up_to_date(const SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  if (!plan.advance_base.empty()) {
    MQ_TRY_VOID(container_.with_database([&](storage::Database& db) -> VoidResult {
      for (const auto& advance : plan.advance_base) {
        if (advance.new_base_hash) {
          MQ_TRY_VOID(write_base(db, advance.relative_path, *advance.new_base_hash, advance.remote_version_id));
          (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, advance.relative_path);
        } else {
          // Gone on both sides: the base is forgotten with its row, or the path would show
          // local changes for ever.
          forget_path(db, advance.relative_path);
        }
      }
      return {};
    }));
  }
  record(SyncActivityStatus::Success, kUpToDate);
  CommitResult done = result(std::string(kUpToDate));
  done.new_remote_version = snapshot.base_remote_version;
  return done;
}

CommitResult SyncPass::review(const SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  if (manifest_) {
    // Only what the pass would bring in becomes a preview row: a row for a file the user edited
    // here would make the editor open the store's copy, and saving it would drop the edit.
    std::set<std::string, std::less<>> incoming_paths;
    for (const auto& download : plan.downloads) incoming_paths.insert(download.relative_path);
    (void)container_.with_database([&](storage::Database& db) -> VoidResult {
      for (const auto& resource : manifest_->tracked_resources) {
        const auto normalised = domain::validate_relative_path(resource.relative_path);
        if (!normalised || !incoming_paths.contains(*normalised)) continue;
        std::string origin = "synced";
        if (resource.metadata && resource.metadata->is_object()) {
          const auto found = resource.metadata->find("origin");
          if (found != resource.metadata->end() && found->is_string()) origin = found->get<std::string>();
        }
        model::json::Json metadata = model::json::Json::object();
        metadata["origin"] = origin;
        metadata["preview"] = true;
        auto row =
            model::ContextResource::create(project_.id, resource.relative_path, resource.resource_type, resource.hash,
                                           static_cast<int64_t>(resource.size_bytes), metadata.dump());
        if (row) (void)storage::ContextResourceRepository::upsert(db, *row);
      }
      return {};
    });
  }
  std::vector<std::string> incoming;
  for (const auto& download : plan.downloads) incoming.push_back(download.relative_path);
  const uint64_t count = plan.downloads.size() + plan.local_deletions.size();
  const std::string message =
      project_.remote_ingest_policy == model::RemoteIngestPolicy::AppPreviewOnly
          ? fmt::format("Remote updates available for '{}' in App Preview Mode ({} file(s), local disk untouched)",
                        display_name_, count)
          : fmt::format("Incoming remote updates detected for '{}' ({} file(s), awaiting user review)", display_name_,
                        count);
  record(SyncActivityStatus::Success, message, model::paths_to_json(incoming).value_or("[]"));
  CommitResult halted = result(message);
  halted.committed_files = std::move(incoming);
  halted.new_remote_version = snapshot.base_remote_version;
  return halted;
}

Result<CommitResult> SyncPass::apply(const SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  for (const auto& planned : plan.downloads) MQ_TRY_VOID(download(planned));
  for (const auto& planned : plan.local_deletions) delete_locally(planned);
  for (const auto& planned : plan.uploads) MQ_TRY_VOID(stage_upload(planned.relative_path, true));
  for (const auto& planned : plan.remote_deletions) {
    if (auto refused = refusal_text(planned.relative_path)) {
      pass_log().warn("Not deleting '{}' from the store: {}", planned.relative_path, *refused);
      continue;
    }
    batch_.push_back(provider::DeleteChange{planned.relative_path, std::nullopt});
    remote_deletions_.push_back(planned.relative_path);
    deleted_.push_back(planned.relative_path);
  }
  // A manifest this pass creates is what every other device syncs against: one listing only
  // this pass's uploads would make them delete every other file.
  if (!manifest_ && !batch_.empty()) MQ_TRY_VOID(seed_new_manifest(snapshot));

  std::optional<std::string> new_revision = snapshot.base_remote_version;
  if (!batch_.empty()) new_revision = MQ_TRY(push(manifest_));
  MQ_TRY_VOID(record_file_states(plan, new_revision));

  const uint64_t written = committed_.size();
  const uint64_t removed = deleted_.size();
  const std::string message = fmt::format("Successfully synced {} file(s) (+{} upload/download(s), -{} deletion(s))",
                                          written + removed, written, removed);
  record(SyncActivityStatus::Success, message);
  CommitResult done = result(message);
  done.committed_files = committed_;
  done.deleted_files = deleted_;
  done.new_remote_version = new_revision;
  done.operations_count = written + removed;
  return done;
}

VoidResult SyncPass::download(const model::PlannedDownload& planned) {
  if (auto refused = refusal_text(planned.relative_path)) {
    pass_log().warn("Not writing '{}' from the store: {}", planned.relative_path, *refused);
    return {};
  }
  auto bytes = store_.read_resource(key_, planned.relative_path);
  if (bytes && !domain::content_hashes_match(domain::compute_content_hash(*bytes), planned.remote_hash)) {
    // The store handed over bytes the manifest does not describe; recording them under the
    // manifest's hash would make every later comparison lie.
    bytes = fail(ErrorCode::ProviderError,
                 fmt::format("Downloaded content of '{}' does not match its manifest hash", planned.relative_path));
  }
  if (!bytes) {
    count_retry();
    record(SyncActivityStatus::Failed,
           fmt::format("Sync failed downloading '{}': {}", planned.relative_path, bytes.error().message));
    return fail(std::move(bytes).error());
  }
  // The plan saw the base content there (or nothing); anything else arrived after the snapshot.
  const auto skipped = MQ_TRY(domain::write_synced_file(root_, planned.relative_path, *bytes, planned.base_hash));
  if (skipped) {
    pass_log().warn("Skipped download of '{}': {}", planned.relative_path, skipped->reason);
    return {};
  }
  downloads_.push_back({planned.relative_path, planned.remote_hash, planned.remote_version_id});
  committed_.push_back(planned.relative_path);
  return {};
}

void SyncPass::delete_locally(const model::PlannedLocalDeletion& planned) {
  if (auto refused = refusal_text(planned.relative_path)) {
    pass_log().warn("Not deleting local '{}': {}", planned.relative_path, *refused);
    return;
  }
  const auto outcome = domain::delete_synced_file(root_, planned.relative_path, planned.base_hash.value_or(""));
  if (!outcome) {
    // The file is still there: its rows stay, so the next pass plans it again.
    pass_log().warn("Failed to delete local '{}': {}", planned.relative_path, outcome.error().message);
    record(SyncActivityStatus::Failed,
           fmt::format("Sync failed deleting local file '{}': {}", planned.relative_path, outcome.error().message));
    return;
  }
  if (*outcome) {
    pass_log().warn("Skipped local deletion of '{}': {}", planned.relative_path, (*outcome)->reason);
    return;
  }
  local_deletions_.push_back(planned.relative_path);
  deleted_.push_back(planned.relative_path);
}

VoidResult SyncPass::stage_upload(std::string_view relative_path, bool missing_is_silent) {
  if (auto refused = refusal_text(relative_path)) {
    pass_log().warn("Not uploading '{}': {}", relative_path, *refused);
    return {};
  }
  MQ_TRY(domain::safe_join_under_root(root_, relative_path));
  switch (domain::probe_local_path(root_, relative_path, domain::kSyncedFileMaxBytes).kind) {
    case domain::LocalPathKind::Missing:
      // Deleted after the snapshot: its pending change stays for the next pass.
      if (!missing_is_silent) pass_log().info("Not uploading '{}': it is gone", relative_path);
      return {};
    case domain::LocalPathKind::RegularFile:
      break;
    default:
      // A link (notes.md -> .env), a link on the way, or anything but a plain file never
      // sends its bytes.
      pass_log().warn("Not uploading '{}': it is not a plain file inside the project", relative_path);
      return {};
  }
  auto read = domain::read_local_file_nofollow(root_, relative_path, domain::kSyncedFileMaxBytes);
  if (!read && read.error().code == ErrorCode::SecurityViolation) {
    pass_log().warn("Not uploading '{}': {}", relative_path, read.error().message);
    return {};
  }
  if (!read) {
    count_retry();
    return fail(ErrorCode::IoError, fmt::format("Failed to read file for sync: {}", read.error().message));
  }
  domain::LocalFileBytes file = std::move(*read);
  uploads_.push_back({std::string(relative_path), file.content_hash, file.bytes.size()});
  batch_.push_back(provider::UpsertChange{std::string(relative_path), std::move(file.bytes), std::nullopt});
  committed_.push_back(std::string(relative_path));
  return {};
}

VoidResult SyncPass::seed_new_manifest(const LocalSyncSnapshot& snapshot) {
  std::set<std::string, std::less<>> handled;
  for (const auto& change : batch_) handled.insert(provider::relative_path_of(change));
  for (const auto& path : local_deletions_) handled.insert(path);
  for (const auto& base : snapshot.base_entries) {
    if (handled.contains(base.relative_path)) continue;
    MQ_TRY_VOID(stage_upload(base.relative_path, false));
  }
  return {};
}

Result<std::optional<std::string>> SyncPass::push(const std::optional<model::CloudManifest>& manifest_read) {
  model::CloudManifest manifest =
      manifest_read ? *manifest_read : MQ_TRY(model::CloudManifest::create(key_, display_name_, util::new_uuid_v4()));
  for (const auto& upload : uploads_) {
    const auto type = MQ_TRY(model::ContextResourceType::parse(upload.relative_path));
    auto entry = MQ_TRY(
        model::ManifestResource::create(upload.relative_path, type, upload.hash, upload.size_bytes, util::now_utc()));
    MQ_TRY_VOID(manifest.upsert_resource(std::move(entry)));
  }
  for (const auto& path : remote_deletions_) (void)manifest.remove_resource(path);
  const std::string text = MQ_TRY(manifest.to_json_pretty());
  batch_.push_back(provider::UpsertChange{std::string(kManifestFile), text, std::nullopt});

  // Another device may have pushed since this pass read the manifest; this batch would
  // overwrite its files and its manifest. Nothing goes out then: the next pass re-plans.
  auto current = store_.read_manifest(key_);
  if (current && *current != manifest_read) {
    const auto updated = [](const std::optional<model::CloudManifest>& m) {
      return m ? util::format_json_time(m->updated_at) : std::string("none");
    };
    current = fail(ErrorCode::StaleRemoteError,
                   remote_changed_during_pass_message(updated(manifest_read), updated(*current)));
  }
  Result<provider::PushOutcome> pushed =
      current ? store_.push_changes(key_, batch_) : Result<provider::PushOutcome>(fail(std::move(current).error()));
  if (!pushed) {
    count_retry();
    record(SyncActivityStatus::Failed, fmt::format("Sync failed during batch execution: {}", pushed.error().message));
    return fail(std::move(pushed).error());
  }
  return pushed->new_revision;
}

VoidResult SyncPass::record_file_states(const SyncPlan& plan, const std::optional<std::string>& new_revision) {
  return container_.with_database([&](storage::Database& db) -> VoidResult {
    for (const auto& download : downloads_) {
      MQ_TRY_VOID(write_base(db, download.relative_path, download.remote_hash,
                             download.remote_version_id ? download.remote_version_id : new_revision));
      (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, download.relative_path);
    }
    for (const auto& path : local_deletions_) forget_path(db, path);
    for (const auto& upload : uploads_) {
      MQ_TRY_VOID(write_base(db, upload.relative_path, upload.hash, new_revision));
      (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, upload.relative_path);
    }
    for (const auto& path : remote_deletions_) forget_path(db, path);
    for (const auto& advance : plan.advance_base) {
      if (advance.new_base_hash) {
        MQ_TRY_VOID(write_base(db, advance.relative_path, *advance.new_base_hash,
                               advance.remote_version_id ? advance.remote_version_id : new_revision));
        (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, advance.relative_path);
      } else {
        forget_path(db, advance.relative_path);
      }
    }
    return {};
  });
}

VoidResult SyncPass::write_base(storage::Database& db, std::string_view relative_path, const std::string& hash,
                                const std::optional<std::string>& remote_version_id) {
  auto state =
      MQ_TRY(model::FileState::create(project_.id, relative_path, hash, hash, remote_version_id, util::now_utc()));
  return storage::FileStateRepository::upsert(db, state);
}

void SyncPass::forget_path(storage::Database& db, std::string_view relative_path) {
  (void)storage::FileStateRepository::remove(db, project_.id, relative_path);
  (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, relative_path);
}

void SyncPass::count_retry() {
  (void)container_.with_database(
      [&](storage::Database& db) { return storage::PendingQueueRepository::increment_retry_count(db, project_.id); });
}

void SyncPass::record(SyncActivityStatus status, std::string_view summary, std::optional<std::string> details) {
  (void)container_.record_sync_activity(project_.id, status, with_trigger_label(label_, summary), std::move(details));
}

CommitResult SyncPass::result(std::string message) const {
  CommitResult out;
  out.project_id = project_.id;
  out.status = SyncActivityStatus::Success;
  out.message = std::move(message);
  return out;
}

}  // namespace

std::string deletion_threshold_halt_message(std::string_view display_name, uint64_t deletions, uint64_t limit) {
  return fmt::format("Sync halted for '{}': {} deletion(s) exceed the limit of {} without confirmation ({})",
                     display_name, deletions, limit, kAwaitingUserReview);
}

std::string remote_changed_during_pass_message(std::string_view planned_at, std::string_view found_at) {
  return fmt::format("Remote manifest changed during sync (read at update '{}', now '{}'). Re-plan required.",
                     planned_at, found_at);
}

Result<CommitResult> SyncService::run_sync_pass(const std::optional<std::string>& trigger,
                                                CoreServiceContainer& container, const model::Project& project,
                                                provider::StorageProvider& store) {
  return SyncPass(trigger, container, project, store).run();
}

}  // namespace mq::service
