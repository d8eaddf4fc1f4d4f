#include "core/service/review/restore_service.h"

#include "core/checks/validation.h"
#include "core/domain/checked_folder.h"
#include "core/domain/file_writer.h"
#include "core/domain/hashing.h"
#include "core/domain/local_file_probe.h"
#include "core/domain/path_safety.h"
#include "core/domain/sync_path_policy.h"
#include "core/domain/synced_file.h"
#include "core/logging/logger.h"
#include "core/model/cloud_manifest.h"
#include "core/model/file_state.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/sync/kept_copy.h"
#include "core/service/sync/store_binding.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_run_result.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/util/content_hash.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

namespace mq::service {
namespace {

const logging::Logger& restore_log() {
  static const logging::Logger logger = logging::logger("marrowquill_core::service::restore_service");
  return logger;
}

// Enough to step past any run of same-second backups; past it the file is left alone.
constexpr int kBackupNameAttempts = 100;

enum class ItemDecision { Restore, Skip, BackupThenRestore };

ItemDecision decide(const RestorePreviewItem& item, const RestoreOptions& options) {
  if (item.status != RestoreItemStatus::Divergent) return ItemDecision::Restore;
  const auto strategy = options.strategies.find(item.relative_path);
  if (strategy == options.strategies.end())
    return options.overwrite_divergent ? ItemDecision::Restore : ItemDecision::Skip;
  switch (strategy->second) {
    case RestoreStrategy::Overwrite:
      return ItemDecision::Restore;
    case RestoreStrategy::KeepLocal:
      return ItemDecision::Skip;
    case RestoreStrategy::BackupLocal:
      return ItemDecision::BackupThenRestore;
  }
  return ItemDecision::Skip;
}

}  // namespace

// The move itself refuses to replace an existing entry, so a backup made in the same second
// (or a file that happens to carry the name) survives; it goes through the folders checked, held,
// and keeps that promise also where the file system takes no rename flags.
std::optional<std::string> back_up_local_file(const std::filesystem::path& folder, const std::string& relative_path,
                                              util::FileOps& ops, const BackupNamer& name_for) {
  const auto source = domain::safe_join_under_root(folder, relative_path);
  if (!source) return std::nullopt;
  auto source_folder = domain::hold_checked_folder(folder, source->parent_path());
  if (!source_folder) {
    restore_log().warn("Could not back up '{}' before replacing it: {}", relative_path,
                       source_folder.error().message());
    return std::nullopt;
  }
  const auto from = source_folder->entry(source->filename().string());
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(util::now_utc().time_since_epoch()).count();
  for (int attempt = 0; attempt < kBackupNameAttempts; ++attempt) {
    const std::string name =
        name_for ? name_for(relative_path, seconds, attempt) : restore_backup_name(relative_path, seconds, attempt);
    const auto target = domain::safe_join_under_root(folder, name);
    if (!target) return std::nullopt;
    auto backup_folder = domain::hold_checked_folder(folder, target->parent_path(), folder);
    auto moved = backup_folder ? ops.rename_noreplace(from, backup_folder->entry(target->filename().string()))
                               : util::SysResult<void>(std::unexpected(backup_folder.error()));
    if (moved) return name;
    if (moved.error() != std::errc::file_exists) {
      restore_log().warn("Could not back up '{}' before replacing it: {}", relative_path, moved.error().message());
      return std::nullopt;
    }
  }
  restore_log().warn("Could not back up '{}' before replacing it: every backup name is taken", relative_path);
  return std::nullopt;
}

namespace {

// The backup back at the name it was made from, only while that name is free; whether it went.
bool put_backup_back(const std::filesystem::path& folder, const std::string& backup, const std::string& relative_path,
                     util::FileOps& ops) {
  const auto source = domain::safe_join_under_root(folder, backup);
  const auto target = domain::safe_join_under_root(folder, relative_path);
  if (!source || !target) return false;
  auto source_folder = domain::hold_checked_folder(folder, source->parent_path());
  auto target_folder = domain::hold_checked_folder(folder, target->parent_path());
  if (!source_folder || !target_folder) return false;
  auto moved = ops.rename_noreplace(source_folder->entry(source->filename().string()),
                                    target_folder->entry(target->filename().string()));
  if (!moved) {
    restore_log().warn("Could not put '{}' back as '{}' after the write over it failed: {}", backup, relative_path,
                       moved.error().message());
    return false;
  }
  restore_log().info("Put '{}' back as '{}': the write over it failed", backup, relative_path);
  return true;
}

// A local file over the size limit has no hash in the preview, so the guarded writer never
// replaces it: a restore over it moves it to its backup first instead of leaving it with
// the untrue word that it changed since the preview.
bool too_large_to_compare(const std::filesystem::path& folder, const std::string& relative_path) {
  const auto probe = domain::probe_local_path(folder, relative_path, domain::kSyncedFileMaxBytes);
  return probe.kind == domain::LocalPathKind::RegularFile && !probe.content_hash;
}

// The local file the preview showed (its hash; none when it showed no file).
using ShownLocal = std::optional<std::string>;

std::optional<ShownLocal> shown_local(const RestoreOptions& options, const std::string& relative_path) {
  const auto found = options.shown_local_hashes.find(relative_path);
  if (found == options.shown_local_hashes.end()) return std::nullopt;
  return found->second;
}

// Whether the local file, as this restore found it, is still the one the preview showed: a save
// made since is in neither the preview nor the user's choice.
bool still_as_shown(const RestorePreviewItem& item, const ShownLocal& shown) {
  if (!item.local_exists || !item.local_hash) return !shown;
  return shown && domain::content_hashes_match(*item.local_hash, *shown);
}

constexpr std::string_view kChangedSincePreview = "it changed on disk since the preview, so it was left as it is";

// The local content the write may replace: none for a file that was not there.
std::optional<std::string> expected_local_content(const RestorePreviewItem& item, bool backed_up) {
  if (backed_up) return std::nullopt;
  return item.local_hash;
}

// The restored file now stands as synchronised; a queued change from before the restore
// (a stale delete above all) would otherwise undo it at the next pass.
VoidResult record_restored(CoreServiceContainer& container, const model::Project& project,
                           const RestorePreviewItem& item) {
  auto state = MQ_TRY(model::FileState::create(project.id, item.relative_path, item.remote_hash, item.remote_hash,
                                               std::nullopt, util::now_utc()));
  const std::string& project_id = project.id;
  return container.with_database([&](storage::Database& db) -> VoidResult {
    // The base is the store's copy: it belongs to the project's current store.
    MQ_TRY(bind_file_states_to_store(db, project));
    MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
    MQ_TRY(storage::PendingQueueRepository::remove_for_path(db, project_id, state.relative_path));
    return {};
  });
}

struct ItemOutcome {
  bool restored = false;
  bool skipped = false;
  std::optional<std::string> backup;
  // Why a file the user asked back was not restored, in the user's words; none when it was
  // restored or left as the user chose.
  std::optional<std::string> problem;
};

ItemOutcome not_restored(std::string why, bool skipped = false) {
  ItemOutcome outcome;
  outcome.skipped = skipped;
  outcome.problem = std::move(why);
  return outcome;
}

ItemOutcome restore_item(CoreServiceContainer& container, const model::Project& project,
                         provider::StorageProvider& store, std::string_view key, const std::filesystem::path& folder,
                         const RestorePreviewItem& item, ItemDecision decision,
                         const std::optional<ShownLocal>& shown) {
  ItemOutcome outcome;
  if (decision == ItemDecision::Skip) {
    outcome.skipped = true;
    return outcome;
  }
  if (shown && !still_as_shown(item, *shown)) {
    restore_log().warn("Not restoring '{}': it changed on disk since the preview", item.relative_path);
    return not_restored(std::string(kChangedSincePreview), true);
  }
  const auto normalised = checks::validate_relative_path(item.relative_path);
  if (!normalised) return not_restored("its name cannot be used in this folder");
  if (auto refused = domain::sync_path_refusal(*normalised)) {
    restore_log().warn("Not restoring '{}': {}", item.relative_path, domain::describe_sync_path_refusal(*refused));
    return not_restored(std::string(domain::describe_sync_path_refusal(*refused)), true);
  }
  // The store's copy is fetched and checked before the local file is moved aside: a copy
  // that fails afterwards would leave the path empty, and the next pass would read the gap
  // as a deletion to push.
  auto bytes = store.read_listed_resource(key, item.relative_path, item.remote_hash);
  if (!bytes) {
    restore_log().warn("Failed to download '{}' for restore: {}", item.relative_path, bytes.error().message);
    return not_restored("the store could not deliver it");
  }
  if (!domain::content_hashes_match(util::compute_content_hash(*bytes), item.remote_hash)) {
    restore_log().warn("Not restoring '{}': the store's copy does not match its manifest hash", item.relative_path);
    return not_restored("the store's copy is not the one its manifest lists");
  }
  // Without the file the preview showed, an overwrite cannot tell a save made since from the
  // text the user chose to replace: the replaced text is kept.
  if (decision == ItemDecision::Restore && item.status == RestoreItemStatus::Divergent &&
      (!shown || too_large_to_compare(folder, *normalised))) {
    decision = ItemDecision::BackupThenRestore;
  }
  if (decision == ItemDecision::BackupThenRestore) {
    outcome.backup = back_up_local_file(folder, *normalised, container.file_ops());
    if (!outcome.backup) return not_restored("the local file could not be backed up first", true);
  }
  auto written =
      domain::write_synced_file(folder, *normalised, *bytes, expected_local_content(item, outcome.backup.has_value()),
                                container.file_ops(), domain::WriteFlush::Own, domain::StagedBytes::StoresCopy);
  settle_backup_after_write(
      container, project, folder, *normalised, written.has_value(), outcome.backup, [&](const std::string& backup) {
        return fmt::format("'{}' is restored from the store: the local copy is kept as '{}'", *normalised, backup);
      });
  if (!written) {
    restore_log().warn("Failed to write '{}' for restore: {}", item.relative_path, written.error().message);
    outcome.problem = "it could not be written to disk";
    return outcome;
  }
  if (*written) {
    // Changed since the preview, or not a plain file any more: the local copy stays.
    restore_log().warn("Not restoring '{}': {}", item.relative_path, (*written)->reason);
    if ((*written)->kept_copy) make_kept_copy_visible(container, project, *normalised, *(*written)->kept_copy);
    outcome.skipped = true;
    outcome.problem = std::string(kChangedSincePreview);
    return outcome;
  }
  outcome.restored = true;
  return outcome;
}

Result<model::CloudManifest> require_manifest(provider::StorageProvider& store, const std::string& key,
                                              std::string_view missing_format) {
  MQ_TRY_VOID(store.connect());
  auto manifest = MQ_TRY(model::described_manifest_read(store.read_manifest(key)));
  if (!manifest) return fail(AppError::not_found(fmt::format(fmt::runtime(missing_format), key)));
  return std::move(*manifest);
}

// The answer's message: the plain success when every file asked back came back, else which
// ones did not and why. A restore that could not do all it was asked is no success.
void describe_outcome(RestoreResult& result, const std::vector<std::pair<std::string, std::string>>& problems) {
  if (problems.empty()) {
    result.message = "Restore completed successfully";
    return;
  }
  result.status = model::SyncActivityStatus::Failed;
  const std::size_t asked = result.restored_files.size() + problems.size();
  std::string which;
  for (const auto& [path, why] : problems) {
    if (!which.empty()) which += "; ";
    which += fmt::format("{} ({})", path, why);
  }
  result.message = fmt::format("{} of {} could not be restored: {}. Nothing local was lost; try the restore again.",
                               problems.size(), count_files(asked), which);
}

}  // namespace

void settle_backup_after_write(CoreServiceContainer& container, const model::Project& project,
                               const std::filesystem::path& folder, const std::string& relative_path, bool written,
                               std::optional<std::string>& backup,
                               const std::function<std::string(const std::string& backup)>& kept_message) {
  if (!backup) return;
  if (!written && put_backup_back(folder, *backup, relative_path, container.file_ops())) {
    backup.reset();
    return;
  }
  // The user's bytes are no longer at their name: the backup is listed as a conflict copy, as
  // the sync pass lists the copies it keeps.
  make_conflict_copy_visible(container, project, *backup, kept_message(*backup));
}

std::string restore_backup_name(std::string_view relative_path, int64_t unix_seconds, int attempt) {
  const std::string tail =
      attempt == 0 ? fmt::format(".bak.{}", unix_seconds) : fmt::format(".bak.{}.{}", unix_seconds, attempt);
  const auto slash = relative_path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  // A long name gives up its end, never the backup's own tail, so the name can still be made.
  return std::string(relative_path.substr(0, name_start)) +
         domain::fit_file_name(relative_path.substr(name_start), tail);
}

Result<std::filesystem::path> resolve_remote_manifest_path(const std::filesystem::path& folder,
                                                           std::string_view relative_path) {
  if (relative_path.find("..") != std::string_view::npos || checks::is_absolute_like_path(relative_path)) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Path traversal attempt in remote manifest: '{}'", relative_path));
  }
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  return domain::safe_join_under_root(folder, normalised);
}

Result<RestorePreview> build_restore_preview(const std::filesystem::path& folder,
                                             const model::CloudManifest& manifest) {
  RestorePreview preview;
  preview.project_id = manifest.project_identity;
  preview.remote_manifest_version = fmt::format("{}", manifest.schema_version);
  for (const auto& entry : manifest.tracked_resources) {
    const auto local = MQ_TRY(resolve_remote_manifest_path(folder, entry.relative_path));
    RestorePreviewItem item{entry.relative_path,   entry.hash, entry.size_bytes, entry.modified_at, false, std::nullopt,
                            RestoreItemStatus::New};
    std::error_code error;
    if (std::filesystem::is_regular_file(local, error)) {
      item.local_hash = MQ_TRY(domain::compute_file_hash(local));
      item.local_exists = true;
      item.status = *item.local_hash == entry.hash ? RestoreItemStatus::Identical : RestoreItemStatus::Divergent;
    }
    switch (item.status) {
      case RestoreItemStatus::New:
        ++preview.new_files_count;
        break;
      case RestoreItemStatus::Identical:
        ++preview.identical_files_count;
        break;
      case RestoreItemStatus::Divergent:
        ++preview.divergent_files_count;
        break;
    }
    preview.items.push_back(std::move(item));
  }
  preview.total_files = preview.items.size();
  preview.requires_confirmation = preview.divergent_files_count > 0;
  return preview;
}

Result<RestorePreview> RestoreService::preview_project_restore(CoreServiceContainer& container,
                                                               std::string_view project_id) {
  auto [project, store] = MQ_TRY(resolve_project_provider(container, project_id));
  if (!project.local_path) {
    return fail(AppError::validation("Cannot preview restore for cloud-only project without local folder"));
  }
  const auto manifest =
      MQ_TRY(require_manifest(*store, project_store_key(project), "Remote manifest not found for workspace '{}'"));
  return build_restore_preview(*project.local_path, manifest);
}

Result<RestoreAnswer> RestoreService::execute_project_restore(CoreServiceContainer& container,
                                                              std::string_view project_id,
                                                              const std::optional<RestoreOptions>& options) {
  // A restore writes the same files and rows as a sync pass: the two never overlap, and the
  // restore, which the user asked for, works on what the pass left.
  auto guard = container.begin_project_sync_when_free(project_id);
  if (!guard) return RestoreAnswer(wait_outlasted_commit_result(project_id));

  auto resolved = MQ_TRY(resolve_project_provider(container, project_id));
  auto& store = resolved.second;
  const auto project = MQ_TRY(container.get_project(project_id));
  if (!project.local_path) return fail(AppError::validation("Cannot restore for project without local directory"));
  const std::filesystem::path& folder = *project.local_path;
  const std::string key = project_store_key(project);
  const auto manifest = MQ_TRY(require_manifest(*store, key, "Remote manifest not found for '{}'"));
  const auto preview = MQ_TRY(build_restore_preview(folder, manifest));
  if (!options && preview.requires_confirmation) {
    return fail(AppError::conflict(
        "Local divergent files detected. Explicit restore confirmation or resolution strategy required."));
  }
  const RestoreOptions chosen = options.value_or(RestoreOptions{});

  RestoreResult result;
  result.project_id = std::string(project_id);
  std::vector<std::pair<std::string, std::string>> problems;
  for (const auto& item : preview.items) {
    const ItemOutcome outcome = restore_item(container, project, *store, key, folder, item, decide(item, chosen),
                                             shown_local(chosen, item.relative_path));
    if (outcome.skipped) result.skipped_files.push_back(item.relative_path);
    if (outcome.backup) result.backed_up_files.emplace_back(item.relative_path, *outcome.backup);
    if (outcome.problem) problems.emplace_back(item.relative_path, *outcome.problem);
    if (!outcome.restored) continue;
    result.restored_files.push_back(item.relative_path);
    MQ_TRY_VOID(record_restored(container, project, item));
  }
  describe_outcome(result, problems);
  return RestoreAnswer(std::move(result));
}

Result<std::optional<model::CloudManifest>> RestoreService::discover_remote_context(CoreServiceContainer& container,
                                                                                    std::string_view project_id) {
  auto [project, store] = MQ_TRY(resolve_project_provider(container, project_id));
  MQ_TRY_VOID(store->connect());
  return model::described_manifest_read(store->read_manifest(project_store_key(project)));
}

}  // namespace mq::service
