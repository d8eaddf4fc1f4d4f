#include "core/service/review/conflict_service.h"

#include "core/checks/validation.h"
#include "core/domain/context_file_reader.h"
#include "core/domain/copy_names.h"
#include "core/domain/file_writer.h"
#include "core/domain/folded_names.h"
#include "core/domain/hashing.h"
#include "core/domain/local_file_probe.h"
#include "core/domain/path_safety.h"
#include "core/domain/sync_path_policy.h"
#include "core/domain/synced_file.h"
#include "core/model/cloud_manifest.h"
#include "core/model/context_resource_type.h"
#include "core/model/file_state.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/context/local_target.h"
#include "core/service/review/restore_service.h"
#include "core/service/sync/kept_copy.h"
#include "core/service/sync/listing_manifest.h"
#include "core/service/sync/manifest_lineage.h"
#include "core/service/sync/store_binding.h"
#include "core/service/sync/store_loss.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_run_result.h"
#include "core/service/sync/upload_confirmation.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/util/content_hash.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace mq::service {
namespace {

using model::kManifestFile;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view kResolveAction = "Cannot resolve a conflict on";

VoidResult require_plain_file_or_nothing(const std::filesystem::path& folder, const std::string& path) {
  return require_plain_project_file(folder, path, kResolveAction);
}

Result<std::string> read_kept_local_file(const std::filesystem::path& folder, const std::string& path) {
  auto read = domain::read_local_file_nofollow(folder, path, domain::kSyncedFileMaxBytes);
  if (!read && read.error().code == ErrorCode::SecurityViolation) return fail(std::move(read).error());
  if (!read) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to read local file for conflict resolution: {}", read.error().message));
  }
  return std::move(read->bytes);
}

// Whether the store holds the resolved version: its manifest lists it and the store gives its
// bytes back. An error when the store cannot be asked.
Result<bool> holds_resolution(provider::StorageProvider& store, const std::string& key, const std::string& path,
                              const std::string& hash) {
  const auto manifest = MQ_TRY(store.read_manifest(key));
  if (!manifest) return false;
  for (const auto& entry : manifest->tracked_resources) {
    if (entry.relative_path == path && domain::content_hashes_match(entry.hash, hash)) {
      return store_holds(store, key, path, hash);
    }
  }
  return false;
}

// How often a resolution whose answer was lost asks the store what it holds, and how long it
// first waits for the store to answer again.
constexpr int kReadBackAttempts = 4;
constexpr std::chrono::milliseconds kFirstReadBackWait{1000};

// A resolution whose answer was lost may have taken effect all the same: the store, read back
// once it answers again, tells which, and that is what the user is told.
VoidResult confirm_resolution_held(provider::StorageProvider& store, const std::string& key, const std::string& path,
                                   const std::string& hash) {
  std::chrono::milliseconds wait = kFirstReadBackWait;
  for (int attempt = 1;; ++attempt) {
    const auto held = holds_resolution(store, key, path, hash);
    if (held && *held) return {};
    if (held || attempt == kReadBackAttempts) {
      const std::string what = held ? "the store does not hold the resolved version"
                                    : "the store did not answer again to tell whether it holds the resolved version";
      AppError doubt(ErrorCode::ProviderError,
                     fmt::format("The store's answer to the resolution of '{}' was lost, and {}: the conflict stays. "
                                 "The resolution may still take effect; synchronise before resolving it again",
                                 path, what));
      doubt.answer_lost = true;
      return fail(std::move(doubt));
    }
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

// Whether the base the file was last synchronised at still stands as the pass plans against
// this manifest. A manifest whose line dropped what this device last wrote (a write that landed
// late) leaves the file changed here as the pass sees it, the conflict the user is resolving.
bool unchanged_since_judged(CoreServiceContainer& container, const model::Project& project,
                            const model::CloudManifest& manifest, const std::string& path,
                            const std::optional<std::string>& unchanged_since) {
  const auto judged = container.with_database(
      [&](storage::Database& db) { return judged_base(db, project, manifest, path, unchanged_since); });
  // Not known either way: the recorded base stands, as it did before the lineage was kept.
  return !judged || (*judged && unchanged_since && domain::content_hashes_match(**judged, *unchanged_since));
}

// Whether a resolution's push went out, or found the version in the store already.
enum class PushedResolution { Sent, AlreadyHeld };

// The hash the manifest lists for the path; none when it lists no such file.
std::optional<std::string> listed_hash(const model::CloudManifest& manifest, const std::string& path) {
  for (const auto& entry : manifest.tracked_resources) {
    if (entry.relative_path == path) return entry.hash;
  }
  return std::nullopt;
}

// The resolved file and the manifest that lists it, manifest last, in one push: a store that
// commits atomically never holds one without the other. The manifest is the store's own (or,
// for a store that lost it, one of every file it holds), written only while the store still
// holds the one read here. A store that holds nothing of a project this device synchronised
// there is refused, as the pass refuses it: a manifest of this file alone would make every
// other file look deleted.
//
// A version the store holds already is not sent again (a second click, a list the page had not
// refreshed, a resolution whose lost answer had landed after all). Keeping this device's copy
// of a file unchanged here since `unchanged_since` (its last synchronised base) while the store
// lists another version is refused: nothing is in conflict any more, and the push would write
// over a version another device sent since.
Result<PushedResolution> push_resolved(CoreServiceContainer& container, provider::StorageProvider& store,
                                       const model::Project& project, const std::string& path, std::string bytes,
                                       const std::string& hash, const std::optional<std::string>& unchanged_since) {
  (void)store.connect();
  const std::string key = project_store_key(project);
  model::CloudManifest manifest = MQ_TRY(manifest_for_push_to_project_store(container, store, project));
  // The store would hold this file and the one listed under the other spelling as one.
  if (auto other = domain::listed_name_folding_onto(manifest, path); other && store.folds_name_case()) {
    return fail(AppError::validation(
        fmt::format("'{}' and '{}' differ only in letter case, which the store holds as one file, so '{}' was not "
                    "uploaded; rename one of them",
                    path, *other, path)));
  }
  if (const auto listed = listed_hash(manifest, path)) {
    if (domain::content_hashes_match(*listed, hash)) {
      // Listed is not enough: the store must give the bytes back.
      if (auto held = store_holds(store, key, path, hash); held && *held) return PushedResolution::AlreadyHeld;
    } else if (unchanged_since && domain::content_hashes_match(*unchanged_since, hash) &&
               unchanged_since_judged(container, project, manifest, path, unchanged_since)) {
      return fail(AppError::conflict(fmt::format(
          "'{}' is no longer in conflict: it is unchanged here since it was last synchronised, and the store holds "
          "a newer version; synchronise to bring that version here",
          path)));
    }
  }
  auto type = model::ContextResourceType::parse(path);
  auto entry = MQ_TRY(model::ManifestResource::create(path, type ? *type : model::ContextResourceType::file(), hash,
                                                      bytes.size(), util::now_utc()));
  MQ_TRY_VOID(manifest.upsert_resource(std::move(entry)));
  std::vector<provider::RemoteChange> batch;
  batch.push_back(provider::UpsertChange{path, std::move(bytes), std::nullopt});
  // Taken out first: a return from inside the braces would leave the name constructed before it.
  auto manifest_text = MQ_TRY(manifest_text_for_push(manifest, container.config().device_id));
  batch.push_back(provider::UpsertChange{std::string(kManifestFile), std::move(manifest_text), std::nullopt});
  auto pushed = store.push_changes(key, batch);
  if (!pushed && provider::is_in_doubt(pushed.error())) {
    MQ_TRY_VOID(confirm_resolution_held(store, key, path, hash));
    return PushedResolution::Sent;
  }
  MQ_TRY_VOID(pushed);
  MQ_TRY_VOID(confirm_kept_uploads(store, key, batch, *pushed));
  return PushedResolution::Sent;
}

// What a resolution leaves behind: the version that now stands here, the base recorded for
// it, and where this device's replaced text went.
struct SettledFile {
  std::string hash;
  std::optional<std::string> base;
  std::optional<std::string> backup;
  std::optional<std::string> message;
};

SettledFile settled_at(std::string hash) {
  SettledFile settled{hash, hash, std::nullopt, std::nullopt};
  return settled;
}

std::string already_resolved_message(std::string_view path) {
  return fmt::format("'{}' was already resolved: this device and the store hold the same version", path);
}

// When this device's text is moved to a backup name before the chosen bytes are written.
enum class KeepReplaced {
  // Whenever it differs from what is written: the user chose the other side, and may want
  // their own text back.
  WhenDifferent,
  // Only when the guarded writer cannot compare it (a file over the size limit, never hashed):
  // a merged text is built from this device's text, which is otherwise replaced only while it
  // is still the one the page's diff showed.
  WhenUnhashed,
};

// Moves this device's text aside when it must be kept (write_local tells the user where it went,
// once the write is done). None when nothing needed keeping.
Result<std::optional<std::string>> keep_replaced_text(CoreServiceContainer& container,
                                                      const std::filesystem::path& folder, const std::string& path,
                                                      const domain::LocalPathProbe& local,
                                                      std::string_view written_hash, KeepReplaced keep) {
  if (local.kind != domain::LocalPathKind::RegularFile) return std::optional<std::string>();
  if (local.content_hash &&
      (keep == KeepReplaced::WhenUnhashed || domain::content_hashes_match(*local.content_hash, written_hash))) {
    return std::optional<std::string>();
  }
  // Named for this device, so that another device resolving the same file in the same second
  // keeps its text under another name, and after the file the path is a copy of.
  const std::string tag = domain::device_backup_tag(container.config().device_id);
  auto backup = back_up_local_file(folder, path, container.file_ops(),
                                   [&](std::string_view relative_path, int64_t seconds, int attempt) {
                                     return domain::resolution_backup_name(relative_path, seconds, tag, attempt);
                                   });
  if (!backup) {
    return fail(ErrorCode::IoError,
                fmt::format("'{}' could not be kept as a backup on this device, so nothing was written over it", path));
  }
  return backup;
}

AppError saved_again(std::string_view path) {
  return AppError::conflict(
      fmt::format("'{}' was saved again while the conflict was being resolved; resolve it again", path));
}

// The local file a merged text was built from, as the page's diff showed it: its hash, none
// when the diff showed no file.
using ShownLocal = std::optional<std::string>;

// Writes the chosen bytes through the engine's guarded writer, after moving this device's text
// aside where it must be kept: a save that lands meanwhile stays, and the resolution then
// fails instead of recording bytes the file no longer holds. With `shown`, the bytes replace
// only the local text they were built from: a save made after the diff was read is in neither,
// so the resolution writes nothing and fails.
Result<std::optional<std::string>> write_local(CoreServiceContainer& container, const model::Project& project,
                                               const std::filesystem::path& folder, const std::string& path,
                                               std::string_view bytes, KeepReplaced keep,
                                               const std::optional<ShownLocal>& shown) {
  MQ_TRY_VOID(require_plain_file_or_nothing(folder, path));
  const auto local = domain::probe_local_path(folder, path, domain::kSyncedFileMaxBytes);
  if (shown && !domain::local_file_is_as_shown(folder, path, local, *shown)) return fail(saved_again(path));
  auto backup = MQ_TRY(keep_replaced_text(container, folder, path, local, util::compute_content_hash(bytes), keep));
  // Moved aside, the name is free: the write then only ever takes a free name.
  const std::optional<std::string> expected = backup ? std::nullopt : local.content_hash;
  auto written = domain::write_synced_file(folder, path, bytes, expected, container.file_ops());
  // A write that failed leaves this device's text at its name, as a failure should.
  settle_backup_after_write(
      container, project, folder, path, written.has_value(), backup, [&](const std::string& kept) {
        return fmt::format("Resolving the conflict on '{}' wrote over this device's text: it is kept as '{}'", path,
                           kept);
      });
  if (!written) return fail(std::move(written).error());
  const auto& skipped = *written;
  if (!skipped) return backup;
  if (skipped->kept_copy) make_kept_copy_visible(container, project, path, *skipped->kept_copy);
  return fail(saved_again(path));
}

// The store's copy, checked against the hash its manifest records for it.
Result<std::string> read_confirmed_remote(provider::StorageProvider& store, const model::Project& project,
                                          const std::string& path) {
  const std::string key = project_store_key(project);
  const auto manifest = MQ_TRY(model::described_manifest_read(store.read_manifest(key)));
  const std::optional<std::string> listed = manifest ? listed_hash(*manifest, path) : std::nullopt;
  if (!listed) return store.read_resource(key, path);
  std::string bytes = MQ_TRY(store.read_listed_resource(key, path, *listed));
  if (!domain::content_hashes_match(*listed, util::compute_content_hash(bytes))) {
    return fail(ErrorCode::ProviderError,
                fmt::format("The store's copy of '{}' does not match its manifest entry", path));
  }
  return bytes;
}

// The hash the store's manifest records for the path; none when it lists no such file.
Result<std::optional<std::string>> store_hash_of(provider::StorageProvider& store, const model::Project& project,
                                                 const std::string& path) {
  const auto manifest = MQ_TRY(model::described_manifest_read(store.read_manifest(project_store_key(project))));
  if (!manifest) return std::optional<std::string>();
  return listed_hash(*manifest, path);
}

// The base the file was last synchronised at; none for a file never synchronised here (or
// when the row cannot be read, which only costs the reason its precision).
std::optional<std::string> last_synced_base(CoreServiceContainer& container, const std::string& project_id,
                                            const std::string& path) {
  auto state = container.with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::find(db, project_id, path); });
  if (!state || !*state) return std::nullopt;
  return (*state)->base_hash;
}

// A local file over the size limit cannot be uploaded: it stays here as it is, and the base
// becomes the store's version, so the planner sees only this device's change (which every
// pass leaves out as too large, and carries once the file is small enough) instead of a
// conflict that halts the project's passes.
Result<SettledFile> keep_oversized_local(provider::StorageProvider& store, const model::Project& project,
                                         const std::filesystem::path& folder, const std::string& path) {
  (void)store.connect();
  const auto base = MQ_TRY(store_hash_of(store, project, path));
  const auto whole = domain::probe_local_path(folder, path, UINT64_MAX);
  if (whole.kind != domain::LocalPathKind::RegularFile || !whole.content_hash) {
    return fail(
        AppError::conflict(fmt::format("'{}' changed while the conflict was being resolved; resolve it again", path)));
  }
  SettledFile settled{*whole.content_hash, base, std::nullopt, std::nullopt};
  settled.message = fmt::format(
      "'{}' is larger than {}, so it stays on this device only: the store keeps its own version, and the file is "
      "uploaded once it is small enough",
      path, format_size_limit(domain::kSyncedFileMaxBytes));
  return settled;
}

Result<SettledFile> keep_local_side(CoreServiceContainer& container, provider::StorageProvider& store,
                                    const model::Project& project, const std::filesystem::path& folder,
                                    const std::string& path) {
  MQ_TRY_VOID(require_plain_file_or_nothing(folder, path));
  const auto local = domain::probe_local_path(folder, path, domain::kSyncedFileMaxBytes);
  if (local.kind == domain::LocalPathKind::RegularFile && !local.content_hash) {
    return keep_oversized_local(store, project, folder, path);
  }
  std::string bytes = MQ_TRY(read_kept_local_file(folder, path));
  std::string hash = util::compute_content_hash(bytes);
  const auto pushed = MQ_TRY(push_resolved(container, store, project, path, std::move(bytes), hash,
                                           last_synced_base(container, project.id, path)));
  SettledFile settled = settled_at(std::move(hash));
  if (pushed == PushedResolution::AlreadyHeld) settled.message = already_resolved_message(path);
  return settled;
}

Result<SettledFile> apply_choice(CoreServiceContainer& container, provider::StorageProvider& store,
                                 const model::Project& project, const std::filesystem::path& folder,
                                 const std::string& path, const ConflictResolutionChoice& choice) {
  if (choice.kind == ConflictResolutionChoice::Kind::KeepLocal)
    return keep_local_side(container, store, project, folder, path);
  if (choice.kind == ConflictResolutionChoice::Kind::KeepRemote) {
    (void)store.connect();
    const std::string bytes = MQ_TRY(read_confirmed_remote(store, project, path));
    SettledFile settled = settled_at(util::compute_content_hash(bytes));
    // This device holds the store's version already: nothing to write.
    if (const auto local = domain::probe_local_path(folder, path, domain::kSyncedFileMaxBytes);
        local.kind == domain::LocalPathKind::RegularFile && local.content_hash &&
        domain::content_hashes_match(*local.content_hash, settled.hash)) {
      settled.message = already_resolved_message(path);
      return settled;
    }
    settled.backup =
        MQ_TRY(write_local(container, project, folder, path, bytes, KeepReplaced::WhenDifferent, std::nullopt));
    return settled;
  }
  const std::string& merged = choice.merged_content;
  // Without the text it was built from, the merge cannot tell a save made since from the text
  // it took in: the replaced text is kept whenever it differs.
  const KeepReplaced keep = choice.shown_local_hash ? KeepReplaced::WhenUnhashed : KeepReplaced::WhenDifferent;
  auto backup = MQ_TRY(write_local(container, project, folder, path, merged, keep, choice.shown_local_hash));
  SettledFile settled = settled_at(util::compute_content_hash(merged));
  settled.backup = std::move(backup);
  MQ_TRY(push_resolved(container, store, project, path, merged, settled.hash, std::nullopt));
  return settled;
}

// The answer's message: the choice's own, followed by where this device's text went.
std::string answer_message(const ConflictResolutionChoice& choice, const SettledFile& settled) {
  if (settled.message) return *settled.message;
  if (!settled.backup) return std::string(choice.resolution_message());
  return fmt::format("{}; this device's text is kept as '{}'", choice.resolution_message(), *settled.backup);
}

// What kind of conflict the three sides show, as the planner names it: without a common
// version the two copies simply differ, and "modified concurrently" would be untrue.
model::ConflictKind conflict_kind(const std::optional<std::string>& base, const std::optional<std::string>& local,
                                  const std::optional<std::string>& remote) {
  if (!base) return model::ConflictKind::DivergentCreations;
  if (!local) return model::ConflictKind::LocalDeletedRemoteModified;
  if (!remote) return model::ConflictKind::LocalModifiedRemoteDeleted;
  return model::ConflictKind::DivergentModifications;
}

}  // namespace

std::vector<DiffLine> compute_line_diff(std::string_view local_text, std::string_view remote_text) {
  const auto local = split_lines(local_text);
  const auto remote = split_lines(remote_text);
  std::vector<DiffLine> out;
  const size_t count = std::max(local.size(), remote.size());
  for (size_t index = 0; index < count; ++index) {
    const uint64_t number = index + 1;
    const bool has_local = index < local.size();
    const bool has_remote = index < remote.size();
    if (has_local && has_remote && local[index] == remote[index]) {
      out.push_back({DiffLineType::Unchanged, number, number, std::string(local[index])});
      continue;
    }
    if (has_local) out.push_back({DiffLineType::Deleted, number, std::nullopt, std::string(local[index])});
    if (has_remote) out.push_back({DiffLineType::Added, std::nullopt, number, std::string(remote[index])});
  }
  return out;
}

Result<ConflictDiff> ConflictService::get_conflict_diff(CoreServiceContainer& container, std::string_view project_id,
                                                        std::string_view relative_path) {
  auto resolved = MQ_TRY(resolve_project_provider(container, project_id));
  auto& store = resolved.second;
  const std::string path = MQ_TRY(checks::validate_relative_path(relative_path));
  const auto project = MQ_TRY(container.get_project(project_id));
  if (!project.local_path) return fail(AppError::validation("Cannot get diff for project without local folder"));
  const std::filesystem::path folder = *project.local_path;

  ConflictDiff diff;
  diff.relative_path = path;
  if (auto local = domain::read_context_file_text(folder, path)) diff.local_content = std::move(local->content);
  const auto probe = domain::probe_local_path(folder, path, UINT64_MAX);
  if (probe.kind == domain::LocalPathKind::RegularFile) diff.local_hash = probe.content_hash;
  (void)store->connect();
  const std::string key = project_store_key(project);
  if (auto manifest = store->read_manifest(key); manifest && *manifest)
    diff.remote_hash = listed_hash(**manifest, path);
  auto remote =
      diff.remote_hash ? store->read_listed_resource(key, path, *diff.remote_hash) : store->read_resource(key, path);
  if (remote) diff.remote_content = util::lossy_utf8(*remote);
  diff.reason = conflict_kind(last_synced_base(container, project.id, path), diff.local_hash, diff.remote_hash);
  diff.diff_lines = compute_line_diff(diff.local_content, diff.remote_content);
  return diff;
}

Result<ConflictResolutionAnswer> ConflictService::resolve_project_conflict(CoreServiceContainer& container,
                                                                           std::string_view project_id,
                                                                           std::string_view relative_path,
                                                                           const ConflictResolutionChoice& choice) {
  const auto project = MQ_TRY(container.get_project(project_id));
  std::unique_ptr<provider::StorageProvider> store;
  if (project.storage_connection_id) {
    if (auto built = create_storage_provider(container, *project.storage_connection_id)) store = std::move(*built);
  }
  return resolve_conflict(container, project_id, relative_path, choice, store.get());
}

Result<ConflictResolutionAnswer> ConflictService::resolve_conflict(CoreServiceContainer& container,
                                                                   std::string_view project_id,
                                                                   std::string_view relative_path,
                                                                   const ConflictResolutionChoice& choice,
                                                                   provider::StorageProvider* store) {
  const std::string path = MQ_TRY(checks::validate_relative_path(relative_path));
  auto guard = container.begin_project_sync_when_free(project_id);
  if (!guard) return ConflictResolutionAnswer(wait_outlasted_commit_result(project_id));
  const auto project = MQ_TRY(container.get_project(project_id));
  if (!project.local_path) {
    return fail(AppError::validation("Cannot resolve conflict for project without local directory"));
  }
  if (store == nullptr) {
    return fail(ErrorCode::ProviderError,
                "No usable storage provider for this project: the conflict cannot be resolved until one is configured");
  }
  const SettledFile settled = MQ_TRY(apply_choice(container, *store, project, *project.local_path, path, choice));

  auto state =
      MQ_TRY(model::FileState::create(project_id, path, settled.hash, settled.base, std::nullopt, util::now_utc()));
  MQ_TRY_VOID(container.with_database([&](storage::Database& db) -> VoidResult {
    // The base recorded here belongs to the project's current store.
    MQ_TRY(bind_file_states_to_store(db, project));
    MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
    (void)storage::PendingQueueRepository::remove_for_path(db, project_id, path);
    return {};
  }));
  ConflictResolutionResult result{std::string(project_id),
                                  path,
                                  settled.hash,
                                  std::string(choice.name()),
                                  model::SyncActivityStatus::Success,
                                  answer_message(choice, settled),
                                  settled.backup};
  return ConflictResolutionAnswer(std::move(result));
}

}  // namespace mq::service
