#include "core/service/review/reconciliation_service.h"

#include "core/checks/validation.h"
#include "core/domain/file_writer.h"
#include "core/domain/local_file_probe.h"
#include "core/domain/path_safety.h"
#include "core/domain/synced_file.h"
#include "core/model/canonical_sync_event.h"
#include "core/model/cloud_manifest.h"
#include "core/model/context_resource.h"
#include "core/model/context_resource_type.h"
#include "core/model/file_state.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/context/context_enrolment.h"
#include "core/service/context/local_target.h"
#include "core/service/review/restore_service.h"
#include "core/service/sync/kept_copy.h"
#include "core/service/sync/listing_manifest.h"
#include "core/service/sync/store_binding.h"
#include "core/service/sync/store_loss.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_run_result.h"
#include "core/service/sync/upload_confirmation.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/util/content_hash.h"
#include "core/util/uuid.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace mq::service {
namespace {

using model::CommitResult;
using model::ReconciliationChoice;
using model::ReconciliationDecisionType;
using model::ReconciliationResolutionItem;

using model::kManifestFile;
constexpr std::string_view kUploadAction = "Cannot send";

std::optional<int64_t> as_size(size_t bytes) {
  return static_cast<int64_t>(bytes);
}

class Reconciliation {
 public:
  Reconciliation(CoreServiceContainer& container, model::Project project,
                 std::unique_ptr<provider::StorageProvider> store)
      : container_(container),
        project_(std::move(project)),
        store_(std::move(store)),
        key_(project_store_key(project_)),
        root_(*project_.local_path) {}

  VoidResult start() {
    MQ_TRY_VOID(store_->connect());
    auto manifest = MQ_TRY(model::described_manifest_read(store_->read_manifest(key_)));
    // The hash the store's own manifest lists for each path (the first entry of a path, as a
    // walk of the list finds it), looked up once per item.
    if (manifest) {
      for (const auto& entry : manifest->tracked_resources)
        read_manifest_hashes_.emplace(entry.relative_path, entry.hash);
    }
    // A store that lost its manifest gets one of every file it holds, never one of only the
    // files this reconciliation touches (every other device would delete the rest). One that
    // holds nothing of a project synchronised there is refused, as the pass refuses it: what was
    // decided against the store that went would be written into its stand-in.
    if (manifest) {
      manifest_ = std::move(*manifest);
    } else {
      manifest_ =
          MQ_TRY(manifest_from_store_listing(*store_, key_, project_.display_name(), container_.config().device_id));
      MQ_TRY_VOID(refuse_lost_store(container_, project_, std::nullopt, manifest_));
    }
    auto states = MQ_TRY(container_.with_database([&](storage::Database& db) -> Result<std::vector<model::FileState>> {
      MQ_TRY(bind_file_states_to_store(db, project_));
      return storage::FileStateRepository::list_for_project(db, project_.id);
    }));
    for (const auto& state : states) states_.emplace(state.relative_path, state);
    for (const auto& state : states) {
      if (!state.remote_version_id) continue;
      base_revision_ = state.remote_version_id;
      break;
    }
    return {};
  }

  VoidResult apply(const ReconciliationResolutionItem& item) {
    const std::string path = MQ_TRY(checks::validate_relative_path(item.relative_path));
    switch (item.choice) {
      case ReconciliationChoice::RestoreLocally:
        return restore_locally(path, item);
      case ReconciliationChoice::KeepRemoteOnly:
        return keep_one_side(path, item, ReconciliationDecisionType::KeepRemoteOnly);
      case ReconciliationChoice::KeepLocalOnly:
        return keep_one_side(path, item, ReconciliationDecisionType::KeepLocalOnly);
      case ReconciliationChoice::DeleteFromBoth:
        return delete_from_both(path, item);
      case ReconciliationChoice::ApplyMoveOrRename:
        return apply_move(path, item);
      case ReconciliationChoice::DecideLater:
        return {};
    }
    return {};
  }

  Result<CommitResult> finish() {
    std::optional<std::string> new_revision = base_revision_;
    if (!batch_.empty()) {
      // Taken out first: a return from inside the braces would leave the name constructed before it.
      auto manifest_text = MQ_TRY(manifest_text_for_push(manifest_, container_.config().device_id));
      batch_.push_back(provider::UpsertChange{std::string(kManifestFile), std::move(manifest_text), std::nullopt});
      const auto pushed = MQ_TRY(store_->push_changes(key_, batch_));
      MQ_TRY_VOID(confirm_kept_uploads(*store_, key_, batch_, pushed));
      new_revision = pushed.new_revision;
      // Only now does the store hold what these rows will say.
      MQ_TRY_VOID(container_.with_database([&](storage::Database& db) -> VoidResult {
        for (const auto& step : after_push_) MQ_TRY_VOID(step(db));
        return {};
      }));
    }
    const std::string summary = fmt::format("Applied reconciliation resolutions ({} committed, {} deleted)",
                                            committed_.size(), deleted_.size());
    (void)container_.record_sync_activity(project_.id, model::SyncActivityStatus::Success, summary, std::nullopt);
    container_.event_sink().emit(
        {model::CanonicalSyncEvent::SyncCompleted{project_.id, committed_.size(), deleted_.size(), new_revision}});
    CommitResult result;
    result.project_id = project_.id;
    result.status = model::SyncActivityStatus::Success;
    result.committed_files = committed_;
    result.deleted_files = deleted_;
    result.new_remote_version = new_revision;
    result.operations_count = committed_.size() + deleted_.size();
    result.message = summary;
    return result;
  }

 private:
  VoidResult restore_locally(const std::string& path, const ReconciliationResolutionItem& item) {
    MQ_TRY_VOID(require_plain_project_file(root_, path, "Cannot restore"));
    // Only bytes the store's manifest (or the user's view of it) vouches for become a base.
    const auto vouched = manifest_hash(path) ? manifest_hash(path) : item.expected_remote_hash;
    const std::string bytes =
        MQ_TRY(vouched ? store_->read_listed_resource(key_, path, *vouched) : store_->read_resource(key_, path));
    const std::string hash = util::compute_content_hash(bytes);
    if (vouched && !domain::content_hashes_match(*vouched, hash)) {
      return fail(ErrorCode::ProviderError,
                  fmt::format("The store's copy of '{}' does not match its manifest entry", path));
    }
    const auto probe = domain::probe_local_path(root_, path, domain::kSyncedFileMaxBytes);
    if (item.shown_local_hash && !domain::local_file_is_as_shown(root_, path, probe, *item.shown_local_hash)) {
      return fail(saved_after_review("Cannot restore", path, "it was left as it is"));
    }
    std::optional<std::string> local =
        probe.kind == domain::LocalPathKind::RegularFile ? probe.content_hash : std::nullopt;
    std::optional<std::string> backup;
    // The file the review showed is replaced; without it, only the last synchronised content is
    // known to be what the user decided on.
    if (local && !domain::content_hashes_match(*local, hash) && !item.shown_local_hash && !synced_here(path, *local)) {
      backup = MQ_TRY(keep_unrecorded_local(path));
      // Moved aside, the name is free: the write then only ever takes a free name.
      local = std::nullopt;
    }
    auto written = domain::write_synced_file(root_, path, bytes, local, container_.file_ops());
    // A write that failed leaves the local change at its name, as a failure should.
    settle_backup_after_write(
        container_, project_, root_, path, written.has_value(), backup, [&](const std::string& kept) {
          return fmt::format("'{}' is restored from the store: the local change it replaced is kept as '{}'", path,
                             kept);
        });
    if (!written) return fail(std::move(written).error());
    const auto& skipped = *written;
    if (skipped) {
      if (skipped->kept_copy) make_kept_copy_visible(container_, project_, path, *skipped->kept_copy);
      return fail(AppError::conflict(fmt::format("Cannot restore '{}': {}", path, skipped->reason)));
    }
    auto state = MQ_TRY(model::FileState::create(
        project_.id, path, hash, hash, item.expected_remote_version ? item.expected_remote_version : base_revision_,
        util::now_utc()));
    auto row = MQ_TRY(model::ContextResource::create(project_.id, path, model::ContextResourceType::parse_or_file(path),
                                                     hash, as_size(bytes.size()), std::nullopt));
    MQ_TRY_VOID(container_.with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
      (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, path);
      (void)storage::ReconciliationDecisionRepository::remove(db, project_.id, path);
      (void)storage::ContextResourceRepository::upsert(db, row);
      return {};
    }));
    committed_.push_back(path);
    return {};
  }

  // Whether the local content is what this device last synchronised for the file: the review
  // offers only files that still hold that content, or none here. The local hash the row holds
  // is not it: the watcher records every save it sees, one made after the review too.
  bool synced_here(const std::string& path, std::string_view local_hash) const {
    const auto synced = last_synced_hash(path);
    return synced && domain::content_hashes_match(*synced, local_hash);
  }

  static AppError saved_after_review(std::string_view action, const std::string& path, std::string_view outcome) {
    return AppError::conflict(fmt::format(
        "{} '{}': it was saved on this device after the review, so {}; review it again", action, path, outcome));
  }

  // Moves a local change the store's copy is about to replace to a backup beside the file (listed
  // as a kept copy once the write is done, as a restore lists the copy it writes over); nothing is
  // written when that fails. The backup's relative path.
  Result<std::string> keep_unrecorded_local(const std::string& path) {
    auto backup = back_up_local_file(root_, path, container_.file_ops());
    if (!backup) {
      return fail(
          ErrorCode::IoError,
          fmt::format("'{}' could not be kept as a backup on this device, so nothing was written over it", path));
    }
    return std::move(*backup);
  }

  std::optional<std::string> manifest_hash(const std::string& path) const {
    const auto found = read_manifest_hashes_.find(path);
    if (found == read_manifest_hashes_.end()) return std::nullopt;
    return found->second;
  }

  VoidResult keep_one_side(const std::string& path, const ReconciliationResolutionItem& item,
                           ReconciliationDecisionType type) {
    std::optional<std::string> local_hash;
    std::optional<std::string> remote_hash;
    std::optional<std::string> remote_version;
    if (type == ReconciliationDecisionType::KeepLocalOnly) {
      // Looked at without following links: a link's target is not this project's content.
      const auto probe = domain::probe_local_path(root_, path, UINT64_MAX);
      if (probe.kind == domain::LocalPathKind::RegularFile) local_hash = probe.content_hash;
    } else {
      remote_hash = item.expected_remote_hash ? item.expected_remote_hash : manifest_hash(path);
      remote_version = item.expected_remote_version;
    }
    auto decision = MQ_TRY(model::ReconciliationDecision::create(
        project_.id, path, type, project_.storage_connection_id, project_.canonical_identity, std::nullopt, local_hash,
        remote_hash, remote_version));
    MQ_TRY_VOID(container_.with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY_VOID(storage::ReconciliationDecisionRepository::upsert(db, decision));
      (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, path);
      return {};
    }));
    committed_.push_back(path);
    return {};
  }

  // The path's rows go once the store no longer lists it.
  void forget_after_push(const std::string& path) {
    after_push_.push_back([this, path](storage::Database& db) -> VoidResult {
      (void)storage::FileStateRepository::remove(db, project_.id, path);
      (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, path);
      (void)storage::ContextResourceRepository::remove(db, project_.id, path);
      (void)storage::ReconciliationDecisionRepository::remove(db, project_.id, path);
      return {};
    });
  }

  // The content this device last synchronised for the file; none when it synchronised none.
  std::optional<std::string> last_synced_hash(const std::string& path) const {
    const auto found = states_.find(path);
    if (found == states_.end()) return std::nullopt;
    return found->second.base_hash;
  }

  VoidResult delete_from_both(const std::string& path, const ReconciliationResolutionItem& item) {
    // A path synchronisation never carries (a secret, git's own files, the writer's hidden
    // leftover, the store's manifest) is deleted neither here nor in the store.
    MQ_TRY_VOID(require_plain_project_file(root_, path, "Cannot delete"));
    // Only the content the user decided on is deleted: the file the review showed, else the one
    // last synchronised (the review offers only files that still hold it). An edit not yet seen,
    // a save after the review, or one that lands while the file goes, stays.
    const auto expected = item.shown_local_hash ? *item.shown_local_hash : last_synced_hash(path);
    const auto probe = domain::probe_local_path(root_, path, domain::kSyncedFileMaxBytes);
    if (probe.kind != domain::LocalPathKind::Missing) {
      // No copy of this device's was decided on: a file standing here now was made after the
      // review, and it stays, as does the store's copy.
      if (!expected) {
        return fail(AppError::conflict(fmt::format(
            "Cannot delete '{}': it was made on this device after the review, so nothing was deleted", path)));
      }
      if (!domain::local_file_is_as_shown(root_, path, probe, expected)) {
        return fail(saved_after_review("Cannot delete", path, "nothing was deleted"));
      }
    }
    if (expected) {
      auto removed = domain::delete_synced_file(root_, path, *expected, container_.file_ops());
      if (!removed) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to delete local file '{}': {}", path, removed.error().message));
      }
      if (*removed) {
        if ((*removed)->kept_copy) make_kept_copy_visible(container_, project_, path, *(*removed)->kept_copy);
        return fail(AppError::conflict(fmt::format("Cannot delete '{}': {}", path, (*removed)->reason)));
      }
    }
    batch_.push_back(provider::DeleteChange{path, item.expected_remote_version});
    (void)manifest_.remove_resource(path);
    forget_after_push(path);
    deleted_.push_back(path);
    return {};
  }

  VoidResult apply_move(const std::string& old_path, const ReconciliationResolutionItem& item) {
    if (!item.new_path) {
      return fail(
          AppError::validation(fmt::format("Destination new_path is required for move/rename of '{}'", old_path)));
    }
    const std::string new_path = MQ_TRY(checks::validate_relative_path(*item.new_path));
    // The old path's deletion goes to the store: never one of a path synchronisation does not
    // carry, above all the store's own manifest, written in the same batch and deleted after it.
    MQ_TRY_VOID(require_plain_project_file(root_, old_path, "Cannot move"));
    const auto destination = MQ_TRY(domain::safe_join_under_root(root_, new_path));
    MQ_TRY_VOID(require_plain_project_file(root_, new_path, kUploadAction));
    auto read = domain::read_local_file_nofollow(root_, new_path, domain::kSyncedFileMaxBytes);
    if (!read && read.error().code == ErrorCode::SecurityViolation) return fail(std::move(read).error());
    if (!read) {
      return fail(ErrorCode::IoError, fmt::format("Failed to read moved context file at '{}': {}", destination.string(),
                                                  read.error().message));
    }
    const std::string hash = read->content_hash;
    const size_t size = read->bytes.size();
    auto entry = MQ_TRY(model::ManifestResource::create(new_path, model::ContextResourceType::parse_or_file(new_path),
                                                        hash, size, util::now_utc()));
    auto state = MQ_TRY(model::FileState::create(project_.id, new_path, hash, hash, base_revision_, util::now_utc()));
    // The destination is enrolled before anything is pushed: should the push fail, the next
    // sync still finds it and uploads it along with the deletion of the old path.
    MQ_TRY_VOID(
        container_.with_database([&](storage::Database& db) { return track_path_once(db, project_.id, new_path); }));
    batch_.push_back(provider::DeleteChange{old_path, std::nullopt});
    batch_.push_back(provider::UpsertChange{new_path, std::move(read->bytes), std::nullopt});
    (void)manifest_.remove_resource(old_path);
    MQ_TRY_VOID(manifest_.upsert_resource(std::move(entry)));
    after_push_.push_back([this, old_path, new_path, state](storage::Database& db) -> VoidResult {
      (void)storage::FileStateRepository::remove(db, project_.id, old_path);
      MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
      for (const auto& path : {old_path, new_path}) {
        (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, path);
        (void)storage::ReconciliationDecisionRepository::remove(db, project_.id, path);
      }
      return {};
    });
    deleted_.push_back(old_path);
    committed_.push_back(new_path);
    return {};
  }

  CoreServiceContainer& container_;
  model::Project project_;
  std::unique_ptr<provider::StorageProvider> store_;
  std::string key_;
  std::filesystem::path root_;
  // Empty when the store had no manifest.
  std::unordered_map<std::string, std::string> read_manifest_hashes_;
  model::CloudManifest manifest_;
  std::map<std::string, model::FileState, std::less<>> states_;
  std::optional<std::string> base_revision_;
  std::vector<provider::RemoteChange> batch_;
  std::vector<std::function<VoidResult(storage::Database&)>> after_push_;
  std::vector<std::string> committed_;
  std::vector<std::string> deleted_;
};

}  // namespace

Result<CommitResult> ReconciliationService::resolve_reconciliation_items(
    CoreServiceContainer& container, std::string_view project_id,
    const std::vector<model::ReconciliationResolutionItem>& items) {
  auto guard = container.begin_project_sync_when_free(project_id);
  if (!guard) return wait_outlasted_commit_result(project_id);
  auto [project, store] = MQ_TRY(resolve_project_provider(container, project_id));
  if (!project.local_path) {
    return fail(
        AppError::validation("Cannot apply reconciliation: workspace has no local folder binding on this device."));
  }
  Reconciliation run(container, std::move(project), std::move(store));
  MQ_TRY_VOID(run.start());
  for (const auto& item : items) MQ_TRY_VOID(run.apply(item));
  return run.finish();
}

}  // namespace mq::service
