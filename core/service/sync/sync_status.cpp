/*
 * Works out how each file of a project stands between its base, local and remote hashes, and rolls
 * those answers up into one state for the project. A state starts from the snapshot of the three
 * views; queued changes, decisions, file states and the conflicts of the last halted pass are then
 * read from the database and laid over it path by path. Each path is classified by its hashes,
 * corrected by an active decision, and marked as an error when it cannot be carried. The totals
 * and the overall status come last, since they are counted from the finished items.
 */
#include "core/service/sync/sync_status.h"

#include "core/checks/validation.h"
#include "core/domain/synced_file.h"
#include "core/service/sync/sync_run_result.h"
#include "core/service/sync/sync_snapshot.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/strict_json.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace mq::service {

namespace {

using model::FileSyncStatus;

// Bounds how many queued changes one state asks for. A path whose change is not among them is
// classified as having none pending.
constexpr std::uint32_t kStatusPendingLimit = 1000;

// Two absent hashes do not count as the same. A file that is gone therefore never matches a
// decision or a remote copy that has no hash either.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b;
}

// With no base there is nothing to tell which side moved, so two differing copies are a conflict
// at once, while equal ones count as synced. A file only on this device is a pending push if a
// change is queued for it, and local only otherwise.
FileSyncStatus status_without_base(const std::optional<std::string>& local, const std::optional<std::string>& remote,
                                   bool pending) {
  if (!local) return remote ? FileSyncStatus::RemoteChanges : FileSyncStatus::Synced;
  if (!remote) return pending ? FileSyncStatus::LocalChanges : FileSyncStatus::LocalOnly;
  return *local == *remote ? FileSyncStatus::Synced : FileSyncStatus::Conflict;
}

// Called when the file on disk still has the base hash, so only the queue can speak for a local
// edit. With base A and remote B, the result is remote changes when nothing is queued and a
// conflict when something is.
FileSyncStatus status_with_unchanged_local(const std::string& base, const std::optional<std::string>& remote,
                                           bool pending) {
  if (remote && *remote == base) return pending ? FileSyncStatus::LocalChanges : FileSyncStatus::Synced;
  // Remote gone or changed: a pending local edit on top of it is a conflict.
  return pending ? FileSyncStatus::Conflict : FileSyncStatus::RemoteChanges;
}

// The local hash may be absent here, which means the file was deleted on this device. With base A,
// no local file and remote still A, that is a local change to push; with remote B it is a
// conflict. If both sides moved from A to the same B, the path is synced although the base is out
// of date.
FileSyncStatus status_with_changed_local(const std::string& base, const std::optional<std::string>& local,
                                         const std::optional<std::string>& remote) {
  if (!remote) return FileSyncStatus::Conflict;
  if (*remote == base) return FileSyncStatus::LocalChanges;
  return same(local, remote) ? FileSyncStatus::Synced : FileSyncStatus::Conflict;
}

using HashIndex = std::map<std::string, std::optional<std::string>, std::less<>>;

// If a path occurs twice, the later entry wins.
HashIndex index_hashes(const std::vector<domain::SyncSnapshotEntry>& entries) {
  HashIndex index;
  for (const auto& entry : entries) index.insert_or_assign(entry.relative_path, entry.content_hash);
  return index;
}

// A path missing from the view and a path listed without a hash give the same answer, so callers
// see both as absent.
std::optional<std::string> hash_in(const HashIndex& index, const std::string& path) {
  const auto found = index.find(path);
  return found == index.end() ? std::nullopt : found->second;
}

// A decision holds only for the content it was made about. Say the user kept a file with hash A
// local only: once it is edited to B, or a change is queued, the hashes decide again. Keeping the
// remote copy only likewise ends when the remote hash changes or the file appears on disk.
FileSyncStatus apply_decision(FileSyncStatus status, const model::ReconciliationDecision* decision,
                              const std::optional<std::string>& local, const std::optional<std::string>& remote,
                              bool pending) {
  if (decision == nullptr || !decision->is_active) return status;
  if (decision->decision_type == model::ReconciliationDecisionType::KeepLocalOnly &&
      same(decision->local_hash, local) && !pending) {
    return FileSyncStatus::LocalOnly;
  }
  if (decision->decision_type == model::ReconciliationDecisionType::KeepRemoteOnly &&
      same(decision->remote_hash, remote) && !local) {
    return FileSyncStatus::Synced;
  }
  return status;
}

// The order of the checks is the ranking: one conflict outweighs any number of pending pushes, and
// a push outweighs a pull. The state must already hold its items and its counts, because both are
// read here.
FileSyncStatus overall_status(bool has_error, bool syncing, bool offline, const model::CanonicalSyncState& state) {
  if (has_error) return FileSyncStatus::Error;
  if (syncing) return FileSyncStatus::Syncing;
  if (offline) return FileSyncStatus::Offline;
  if (state.conflict_count > 0) return FileSyncStatus::Conflict;
  // A tracked file that no pass can carry keeps the project from reading as synced.
  if (std::any_of(state.items.begin(), state.items.end(),
                  [](const auto& item) { return item.status == FileSyncStatus::Error; })) {
    return FileSyncStatus::Error;
  }
  if (state.pending_push_count > 0) return FileSyncStatus::LocalChanges;
  if (state.pending_pull_count > 0) return FileSyncStatus::RemoteChanges;
  // A project without items passes this test and reads as synced. One item that is local only is
  // enough to make the whole project local only.
  const bool all_synced = std::all_of(state.items.begin(), state.items.end(),
                                      [](const auto& item) { return item.status == FileSyncStatus::Synced; });
  return all_synced ? FileSyncStatus::Synced : FileSyncStatus::LocalOnly;
}

// The remote hash a pass last found for a conflicted path, and when it halted on it.
struct SeenConflict {
  // Absent when the pass found no remote copy, which is a finding in itself and not a missing
  // value.
  std::optional<std::string> remote_hash;
  util::Timestamp seen_at;
};
using SeenConflicts = std::map<std::string, SeenConflict, std::less<>>;

// The rows that colour the snapshot's paths; the decisions and pending changes are optional.
struct StatusRows {
  std::unordered_set<std::string> pending_paths;
  std::vector<model::FileState> file_states;
  std::vector<model::ReconciliationDecision> decisions;
  SeenConflicts conflicts;
};

// When the project's latest activity is a halt on conflicts, the remote hashes that pass met.
// Without them a state built without the manifest shows a conflicted local edit as a plain
// pending push, and the user pushes into a conflict. Unreadable details count as none.
SeenConflicts read_seen_conflicts(storage::Database& db, const std::string& project_id) {
  SeenConflicts seen;
  // Only the newest activity is asked for, so a later one with another status makes the earlier
  // conflicts drop out.
  auto latest = storage::SyncActivityRepository::list_for_project(db, project_id, 1);
  if (!latest || latest->empty() || latest->front().status != model::SyncActivityStatus::Conflict) return seen;
  const auto& activity = latest->front();
  if (!activity.details_json) return seen;
  const auto document = util::parse_strict_json_document(*activity.details_json);
  if (!document || !document->value.is_array()) return seen;
  for (const auto& conflict : document->value) {
    // A malformed entry is passed over alone; the others in the list still count.
    if (!conflict.is_object()) continue;
    const auto path = conflict.find("relativePath");
    const auto remote = conflict.find("remoteHash");
    if (path == conflict.end() || !path->is_string() || remote == conflict.end()) continue;
    std::optional<std::string> remote_hash;
    // A string must be a valid hash, and null stands for a remote copy that is gone. Anything else
    // says nothing about the remote side, so the path is skipped and keeps its base.
    if (remote->is_string()) {
      remote_hash = remote->get<std::string>();
      // Stored text is outside input too: a hash that is none leaves the base standing.
      if (!checks::validate_sha256_hash(*remote_hash)) continue;
    } else if (!remote->is_null()) {
      continue;
    }
    seen.insert_or_assign(path->get<std::string>(), SeenConflict{std::move(remote_hash), activity.created_at});
  }
  return seen;
}

Result<StatusRows> read_status_rows(storage::Database& db, const std::string& project_id) {
  StatusRows rows;
  if (auto pending = storage::PendingQueueRepository::list_pending(db, project_id, kStatusPendingLimit)) {
    for (auto& change : *pending) rows.pending_paths.insert(std::move(change.relative_path));
  }
  // Unlike the reads around it, a failure here ends the whole read, as the sync times and provider
  // metadata come from these rows.
  rows.file_states = MQ_TRY(storage::FileStateRepository::list_for_project(db, project_id));
  if (auto decisions = storage::ReconciliationDecisionRepository::list_active_for_project(db, project_id)) {
    rows.decisions = std::move(*decisions);
  }
  rows.conflicts = read_seen_conflicts(db, project_id);
  return rows;
}

// The remote side of a path for a state built without the manifest: the base, except where
// the last pass halted on a conflict that nothing recorded since (a resolution or a pass
// writes the file state's sync time) has settled.
std::optional<std::string> remote_without_manifest(const StatusRows& rows, const model::FileState* state,
                                                   const std::string& path, std::optional<std::string> base_remote) {
  // A conflict seen at 10:00 is settled by a sync time of 10:05, but not by 09:50 or by 10:00
  // itself. With base A, local B and a seen remote C, returning C makes the path a conflict;
  // returning the base A would make it a plain local change.
  const auto conflict = rows.conflicts.find(path);
  if (conflict == rows.conflicts.end()) return base_remote;
  if (state != nullptr && state->last_sync_timestamp && *state->last_sync_timestamp > conflict->second.seen_at) {
    return base_remote;
  }
  return conflict->second.remote_hash;
}

using SizeIndex = std::map<std::string, uint64_t, std::less<>>;

SizeIndex index_sizes(const std::vector<domain::SyncSnapshotEntry>& entries) {
  SizeIndex index;
  for (const auto& entry : entries) {
    // An entry without a size stays out of the index, so the size limit is not applied to it and
    // its item carries no size.
    if (entry.size_bytes) index.insert_or_assign(entry.relative_path, *entry.size_bytes);
  }
  return index;
}

// A file no pass will carry, as the explorer and the inspector show it.
void mark_not_synced(model::CanonicalFileState& item, std::string message) {
  // Replaces the status worked out from the hashes but leaves the hashes in place. An item marked
  // this way adds to none of the push, pull and conflict counts.
  item.status = FileSyncStatus::Error;
  item.error_message = std::move(message);
}

}  // namespace

// Syncing comes before offline, and both come before the hashes are looked at. After that the base
// picks the rule: no base, a local file equal to it, or a local file that differs from it or is
// gone.
FileSyncStatus classify_file_sync_status(const std::optional<std::string>& base_hash,
                                         const std::optional<std::string>& local_hash,
                                         const std::optional<std::string>& remote_hash, bool has_pending_change,
                                         bool syncing, bool offline) {
  if (syncing) return FileSyncStatus::Syncing;
  if (offline) return FileSyncStatus::Offline;
  if (!base_hash) return status_without_base(local_hash, remote_hash, has_pending_change);
  if (same(local_hash, base_hash)) return status_with_unchanged_local(*base_hash, remote_hash, has_pending_change);
  return status_with_changed_local(*base_hash, local_hash, remote_hash);
}

// Keeps the path in the form the validation returns, not as it was passed in. The status is only a
// starting value, which the caller replaces once the hashes are known.
Result<model::CanonicalFileState> create_canonical_file_state(std::string_view project_id,
                                                              std::string_view relative_path,
                                                              model::ContextResourceType resource_type) {
  MQ_TRY_VOID(checks::validate_uuid(project_id, "Project ID"));
  auto path = MQ_TRY(checks::validate_relative_path(relative_path));
  model::CanonicalFileState state;
  state.project_id = std::string(project_id);
  state.relative_path = std::move(path);
  state.resource_type = std::move(resource_type);
  state.status = FileSyncStatus::LocalOnly;
  return state;
}

VoidResult validate_canonical_file_state(const model::CanonicalFileState& state) {
  MQ_TRY_VOID(checks::validate_uuid(state.project_id, "Project ID"));
  MQ_TRY(checks::validate_relative_path(state.relative_path));
  // Goes over pointers so that the optional hashes are not copied. An absent hash is valid; one
  // that is present must be a SHA-256 hash.
  for (const auto* hash : {&state.local_hash, &state.base_hash, &state.remote_hash}) {
    if (*hash) MQ_TRY_VOID(checks::validate_sha256_hash(**hash));
  }
  return {};
}

// One invalid item fails the whole state, so no totals are returned for a list that was only
// partly checked. Items that are synced, local only or in error are not counted, but still weigh
// on the overall status.
Result<model::CanonicalSyncState> create_canonical_sync_state(std::string_view project_id,
                                                              std::vector<model::CanonicalFileState> items,
                                                              bool syncing, bool offline,
                                                              std::optional<std::string> active_provider,
                                                              std::optional<std::string> error_message) {
  MQ_TRY_VOID(checks::validate_uuid(project_id, "Project ID"));
  model::CanonicalSyncState state;
  for (const auto& item : items) {
    MQ_TRY_VOID(validate_canonical_file_state(item));
    state.pending_push_count += item.status == FileSyncStatus::LocalChanges ? 1 : 0;
    state.pending_pull_count += item.status == FileSyncStatus::RemoteChanges ? 1 : 0;
    state.conflict_count += item.status == FileSyncStatus::Conflict ? 1 : 0;
    // The project takes the newest sync time among its items; items that were never synchronised
    // are ignored.
    if (item.last_synced_at && (!state.last_synced_at || *item.last_synced_at > *state.last_synced_at)) {
      state.last_synced_at = item.last_synced_at;
    }
  }
  state.project_id = std::string(project_id);
  // The items move in before the overall status is worked out, because that step reads them from
  // the state. The error message moves only after it has been tested for presence.
  state.items = std::move(items);
  state.overall_status = overall_status(error_message.has_value(), syncing, offline, state);
  state.active_provider = std::move(active_provider);
  state.error_message = std::move(error_message);
  return state;
}

Result<model::CanonicalSyncState> build_canonical_sync_state(CoreServiceContainer& container,
                                                             const model::Project& project,
                                                             const std::optional<model::CloudManifest>& manifest,
                                                             bool syncing, bool offline,
                                                             const std::optional<std::string>& active_provider,
                                                             const std::optional<std::string>& error_message) {
  // Must run before the rows are read below: it removes stale rows and takes the database lock
  // itself. No remote revision is passed, and only hashes are kept, since nothing is uploaded from
  // here.
  const auto snapshot = MQ_TRY(reconcile_sync_snapshots(container, project, manifest, std::nullopt));
  const HashIndex base = index_hashes(snapshot.base_entries);
  const HashIndex local = index_hashes(snapshot.local_entries);
  const HashIndex remote = index_hashes(snapshot.remote_entries);
  const SizeIndex local_sizes = index_sizes(snapshot.local_entries);
  std::set<std::string, std::less<>> paths;
  // A path needs an item even if just one side holds it, such as a file deleted here but still in
  // the base. The set drops duplicates and keeps the items in path order.
  for (const HashIndex* side : {&base, &local, &remote}) {
    for (const auto& [path, hash] : *side) paths.insert(path);
  }
  const std::set<std::string, std::less<>> unreadable(snapshot.unreadable_paths.begin(),
                                                      snapshot.unreadable_paths.end());
  // The snapshot leaves these paths out of all three views, so without this step they would vanish
  // from the state instead of being shown as not synced.
  paths.insert(unreadable.begin(), unreadable.end());

  const auto rows =
      MQ_TRY(container.with_database([&](storage::Database& db) { return read_status_rows(db, project.id); }));
  // Keys and pointers refer into the rows, which must stay alive and unchanged for as long as
  // these maps are used.
  std::unordered_map<std::string_view, const model::FileState*> states;
  for (const auto& state : rows.file_states) states.insert_or_assign(state.relative_path, &state);
  std::unordered_map<std::string_view, const model::ReconciliationDecision*> decisions;
  for (const auto& decision : rows.decisions) decisions.insert_or_assign(decision.relative_path, &decision);

  std::vector<model::CanonicalFileState> items;
  items.reserve(paths.size());
  std::vector<model::SkippedFile> not_synced;
  for (const std::string& path : paths) {
    const auto found_state = states.find(path);
    const model::FileState* file_state = found_state == states.end() ? nullptr : found_state->second;
    const auto local_hash = hash_in(local, path);
    const auto base_hash = hash_in(base, path);
    // Without a manifest the remote view is a copy of the base, so the conflicts of the last
    // halted pass are the only sign that the store differs.
    const auto remote_hash =
        manifest ? hash_in(remote, path) : remote_without_manifest(rows, file_state, path, hash_in(remote, path));
    // A path no side holds (a queued change whose file is gone, never synchronised) is no
    // file of the project, and reporting it "synced" would claim a copy that does not exist.
    if (!local_hash && !base_hash && !remote_hash && !unreadable.contains(path)) continue;
    const bool pending = rows.pending_paths.contains(path);
    const auto decision = decisions.find(path);
    FileSyncStatus status = classify_file_sync_status(base_hash, local_hash, remote_hash, pending, syncing, offline);
    status = apply_decision(status, decision == decisions.end() ? nullptr : decision->second, local_hash, remote_hash,
                            pending);

    auto item = MQ_TRY(create_canonical_file_state(project.id, path, model::ContextResourceType::file()));
    item.local_hash = local_hash;
    item.base_hash = base_hash;
    item.remote_hash = remote_hash;
    item.status = status;
    const auto size = local_sizes.find(path);
    if (size != local_sizes.end()) item.size_bytes = size->second;
    // During a run or while offline, the item keeps its status and gets no mark. Otherwise
    // unreadable is tested first, as such a path has no entry in the local view and so no size. A
    // file of exactly the limit is still carried; one byte more is not.
    if (!syncing && !offline) {
      if (unreadable.contains(path)) {
        mark_not_synced(item, "Not synced — cannot be read here; the store's copy is kept");
        not_synced.push_back(unreadable_file(path));
      } else if (size != local_sizes.end() && size->second > domain::kSyncedFileMaxBytes) {
        mark_not_synced(item, fmt::format("Not synced — too large ({}, limit {})", format_file_size(size->second),
                                          format_size_limit(domain::kSyncedFileMaxBytes)));
        not_synced.push_back(too_large_file(path, size->second, domain::kSyncedFileMaxBytes));
      }
    }
    if (const auto state = states.find(path); state != states.end()) {
      item.last_synced_at = state->second->last_sync_timestamp;
      if (state->second->provider_metadata_json) {
        // Metadata that cannot be parsed leaves the item without it and does not fail the state.
        if (auto metadata = model::ProviderMetadata::from_json(*state->second->provider_metadata_json)) {
          item.provider_metadata = std::move(*metadata);
        }
      }
    }
    items.push_back(std::move(item));
  }
  // The summary of skipped files is added only after this call, so it does not count as a project
  // error when the overall status is chosen: a conflict still ranks above the skipped files. A
  // message given by the caller is kept.
  auto state = MQ_TRY(
      create_canonical_sync_state(project.id, std::move(items), syncing, offline, active_provider, error_message));
  // The same sentence the pass's result and activity carry, for the project's card.
  if (!state.error_message && !not_synced.empty()) state.error_message = skipped_files_summary(not_synced);
  return state;
}

Result<model::CanonicalSyncState> get_canonical_sync_state(CoreServiceContainer& container,
                                                           std::string_view project_id) {
  // Read before the database lock: a run that starts or ends meanwhile shows next time.
  const bool syncing = container.is_project_syncing(project_id);
  bool paused = false;
  if (auto project = container.get_project(project_id)) {
    // A pause whose end has passed no longer counts, even if the time is still stored.
    paused = project->paused_until && *project->paused_until > util::now_utc();
  }
  const auto project = MQ_TRY(container.get_project(project_id));
  // The pause goes in as the offline flag, so a paused project reads as offline unless a run is
  // active. No manifest is given, so the remote side rests on the base and the last seen
  // conflicts.
  auto state =
      MQ_TRY(build_canonical_sync_state(container, project, std::nullopt, syncing, paused, std::nullopt, std::nullopt));
  state.too_large_to_watch = container.too_large_to_watch(project.id);
  return state;
}

}  // namespace mq::service
