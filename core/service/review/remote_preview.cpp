/*
 * Turns what the store holds and this device lacks into either preview rows or real files. Both
 * entry points take the project's sync guard, then build a fresh plan from the store's manifest
 * and the local snapshot, so neither relies on a plan from an earlier call. Ingesting changes only
 * database rows. Applying narrows the plan to the user's selection, changes the disk, and then
 * records in one commit just what the disk step reports as done. Files that were refused or left
 * alone travel along as skipped files and shape the message and status of the answer.
 */
#include "core/service/review/remote_preview.h"

#include "core/checks/validation.h"
#include "core/domain/sync_path_policy.h"
#include "core/domain/sync_planner.h"
#include "core/domain/synced_file.h"
#include "core/logging/logger.h"
#include "core/model/cloud_manifest.h"
#include "core/model/conflict.h"
#include "core/model/context_resource.h"
#include "core/model/context_resource_type.h"
#include "core/model/file_state.h"
#include "core/service/app/conflict_notice.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/context/context_enrolment.h"
#include "core/service/sync/kept_copy.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_run_result.h"
#include "core/service/sync/sync_snapshot.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/content_hash.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>

namespace mq::service {
namespace {

using model::CommitResult;
using model::SyncActivityStatus;

const logging::Logger& preview_log() {
  static const logging::Logger logger = logging::logger("marrowquill_core::service::remote_preview");
  return logger;
}

// Everything one call needs from planning. The store is kept because the file contents are read
// from it later, and the snapshot because its base version fills in for downloads without a
// version of their own and is reported in the answer.
struct IncomingPlan {
  model::Project project;
  std::unique_ptr<provider::StorageProvider> store;
  LocalSyncSnapshot snapshot;
  model::SyncPlan plan;
};

// The plan of what the store brings in, filtered by the user's keep-one-side decisions exactly
// as the sync pass filters it: a download the user chose to keep remote-only is not offered
// again here either.
Result<IncomingPlan> plan_incoming(CoreServiceContainer& container, std::string_view project_id,
                                   std::string_view no_folder_message) {
  auto [project, store] = MQ_TRY(resolve_project_provider(container, project_id));
  // An empty message means the caller can do without a local folder. A caller that goes on to
  // write must pass a text, because write_selection dereferences local_path without checking it
  // again. The test comes before connecting, so a project without a folder is turned away without
  // contacting the store.
  if (!project.local_path && !no_folder_message.empty())
    return fail(AppError::validation(std::string(no_folder_message)));
  MQ_TRY_VOID(store->connect());
  const auto manifest = MQ_TRY(model::described_manifest_read(store->read_manifest(project_store_key(project))));
  auto snapshot = MQ_TRY(reconcile_sync_snapshots(container, project, manifest, std::nullopt));
  auto plan = MQ_TRY(domain::build_sync_plan(
      plan_request_from_snapshot(project.id, snapshot, snapshot.base_remote_version), domain::kDefaultPlannerOptions));
  auto decisions = container.with_database([&](storage::Database& db) {
    return storage::ReconciliationDecisionRepository::list_active_for_project(db, project.id);
  });
  // The decisions edit the plan in place, so this has to come before the plan is moved into the
  // result; both entry points then see the same filtered lists.
  if (decisions) domain::apply_reconciliation_decisions(plan, *decisions, domain::kDefaultPlannerOptions);
  return IncomingPlan{std::move(project), std::move(store), std::move(snapshot), std::move(plan)};
}

// Sets just the fields that success and conflict answers share; the caller adds its own file
// lists, conflicts and version.
CommitResult make_result(std::string_view project_id, SyncActivityStatus status, std::string message) {
  CommitResult result;
  result.project_id = std::string(project_id);
  result.status = status;
  result.message = std::move(message);
  return result;
}

// The files the store holds that the path rules never write here (a manifest listing
// ".git/hooks/..." or ".env"): neither offered nor written, and named in the answer, as a
// sync pass names them, so that it never reads as everything taken in.
std::vector<model::SkippedFile> refused_store_files(const model::SyncPlan& plan) {
  std::vector<model::SkippedFile> refused;
  for (const auto& path : plan.refused_downloads) {
    // The plan carries the refused path without its reason, so the path rules are asked again to
    // get the words for the answer. A path they give no refusal for is not listed.
    if (const auto refusal = domain::sync_path_refusal(path)) {
      refused.push_back(refused_download_file(path, domain::describe_sync_path_refusal(*refusal)));
    }
  }
  return refused;
}

// An empty list is an error and not a shorthand for everything: the caller expresses "take all" by
// passing no list. One invalid path fails the whole selection.
Result<std::set<std::string, std::less<>>> selection_set(const std::vector<std::string>& relative_paths) {
  if (relative_paths.empty()) {
    return fail(AppError::validation("No files selected to apply to local disk. Explicit selection is required."));
  }
  std::set<std::string, std::less<>> selected;
  for (const auto& given : relative_paths) {
    // Uniqueness is tested on the validated form, so two spellings that validate to the same path
    // count as duplicates, while the message quotes the path as it was given.
    if (!selected.insert(MQ_TRY(checks::validate_relative_path(given))).second) {
      return fail(AppError::validation(
          fmt::format("Duplicate path selected: '{}'. Each selected path must be unique.", given)));
    }
  }
  return selected;
}

// Serves planned downloads and planned deletions alike, needing only a relative_path, and keeps
// the plan's order. A selected path that matches nothing is silently absent here;
// apply_remote_preview_to_disk checks for that itself.
template <typename Planned>
std::vector<Planned> selected_of(const std::vector<Planned>& planned, const std::set<std::string, std::less<>>& paths) {
  std::vector<Planned> out;
  for (const auto& item : planned)
    if (paths.contains(item.relative_path)) out.push_back(item);
  return out;
}

// Each file handled ends up in one of these lists. Only written and removed lead to row changes,
// so a path in left keeps its old bookkeeping and can be planned again.
struct DiskOutcome {
  std::vector<model::PlannedDownload> written;
  std::vector<std::string> removed;
  // The selected files left as they are because they changed here since the review.
  std::vector<model::SkippedFile> left;
};

// Files first, rows after: a failure here leaves every row as it was, and the next plan sees
// a written file as equal to the store's copy.
Result<DiskOutcome> write_selection(CoreServiceContainer& container, const IncomingPlan& incoming,
                                    const std::vector<model::PlannedDownload>& downloads,
                                    const std::vector<model::PlannedLocalDeletion>& deletions) {
  const std::filesystem::path root = *incoming.project.local_path;
  const std::string key = project_store_key(incoming.project);
  DiskOutcome outcome;
  for (const auto& download : downloads) {
    const std::string bytes =
        MQ_TRY(incoming.store->read_listed_resource(key, download.relative_path, download.remote_hash));
    // The manifest hash is later recorded as the file's synchronised state, so bytes that do not
    // match it must not reach the disk. A mismatch ends the whole call: files written earlier in
    // the loop stay on disk, but no rows are recorded for them.
    if (!domain::content_hashes_match(util::compute_content_hash(bytes), download.remote_hash)) {
      return fail(ErrorCode::ProviderError,
                  fmt::format("The store's copy of '{}' does not match its manifest entry", download.relative_path));
    }
    // The base hash tells the writer which local content it may replace. An error from the writer
    // ends the call, whereas a returned skip means this one file was left alone and the loop goes
    // on.
    auto skipped =
        MQ_TRY(domain::write_synced_file(root, download.relative_path, bytes, download.base_hash, container.file_ops(),
                                         domain::WriteFlush::Own, domain::StagedBytes::StoresCopy));
    if (skipped) {
      preview_log().warn("Not applying '{}': {}", download.relative_path, skipped->reason);
      // When the writer reports a copy it kept, that copy is registered so the user can find it.
      if (skipped->kept_copy) {
        make_kept_copy_visible(container, incoming.project, download.relative_path, *skipped->kept_copy);
      }
      outcome.left.push_back(changed_here_file(download.relative_path));
      continue;
    }
    outcome.written.push_back(download);
  }
  // Deletions start only after every download has gone through, so a failed fetch or write in the
  // loop above means nothing has been deleted yet.
  for (const auto& deletion : deletions) {
    auto skipped =
        domain::delete_synced_file(root, deletion.relative_path, deletion.base_hash.value_or(""), container.file_ops());
    // A file that is still there is not reported as removed, and its rows stay.
    if (!skipped) {
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to delete local file '{}': {}", deletion.relative_path, skipped.error().message));
    }
    // Two layers are unpacked here: the outer result was the I/O failure handled above, the inner
    // optional is the reason the file was deliberately left in place.
    if (*skipped) {
      preview_log().warn("Not deleting local '{}': {}", deletion.relative_path, (*skipped)->reason);
      if ((*skipped)->kept_copy) {
        make_kept_copy_visible(container, incoming.project, deletion.relative_path, *(*skipped)->kept_copy);
      }
      outcome.left.push_back(changed_here_file(deletion.relative_path));
      continue;
    }
    outcome.removed.push_back(deletion.relative_path);
  }
  return outcome;
}

// Takes the outcome and not the plan, so a file skipped on disk cannot be marked as synchronised.
// An error while building a row or saving a file state leaves the commit's callback early.
VoidResult record_applied(CoreServiceContainer& container, const IncomingPlan& incoming, const DiskOutcome& outcome) {
  const std::string& project_id = incoming.project.id;
  return container.with_database([&](storage::Database& db) {
    return storage::in_one_commit(db, "applied_incoming", [&]() -> VoidResult {
      for (const auto& download : outcome.written) {
        // The same hash is passed twice because the disk now holds exactly the store's copy,
        // checked before it was written. A download without its own version id takes the
        // snapshot's base version.
        auto state = MQ_TRY(model::FileState::create(
            project_id, download.relative_path, download.remote_hash, download.remote_hash,
            download.remote_version_id ? download.remote_version_id : incoming.snapshot.base_remote_version,
            util::now_utc()));
        MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
        (void)storage::PendingQueueRepository::remove_for_path(db, project_id, download.relative_path);
        const auto size =
            download.size_bytes ? std::optional<int64_t>(static_cast<int64_t>(*download.size_bytes)) : std::nullopt;
        // No metadata is given, where ingesting passes kPreviewRowMetadata: this file is really on
        // disk now.
        auto row = MQ_TRY(model::ContextResource::create(
            project_id, download.relative_path, model::ContextResourceType::parse_or_file(download.relative_path),
            download.remote_hash, size, std::nullopt));
        (void)storage::ContextResourceRepository::upsert(db, row);
        // Accepted once, the file is this device's to synchronise from now on, also when no
        // selection of its own covers it.
        (void)track_path_once(db, project_id, download.relative_path);
      }
      // A removed file loses its state, queue entry and resource row together, so no leftover row
      // still speaks for a file that is gone.
      for (const auto& path : outcome.removed) {
        (void)storage::FileStateRepository::remove(db, project_id, path);
        (void)storage::PendingQueueRepository::remove_for_path(db, project_id, path);
        (void)storage::ContextResourceRepository::remove(db, project_id, path);
      }
      return {};
    });
  });
}

}  // namespace

Result<CommitResult> RemotePreviewService::ingest_remote_preview_only(CoreServiceContainer& container,
                                                                      std::string_view project_id) {
  // The guard is held until the method returns, so planning and row changes happen under the same
  // hold. If it cannot be had in time, the caller gets an ordinary result saying so, not an error.
  auto guard = container.begin_project_sync_when_free(project_id);
  if (!guard) return wait_outlasted_commit_result(project_id);
  // The empty message lets a project without a local folder through, since nothing below writes to
  // disk.
  const auto incoming = MQ_TRY(plan_incoming(container, project_id, ""));
  const std::string& id = incoming.project.id;
  std::vector<std::string> ingested;
  MQ_TRY_VOID(container.with_database([&](storage::Database& db) {
    return storage::in_one_commit(db, "ingested_previews", [&]() -> VoidResult {
      for (const auto& download : incoming.plan.downloads) {
        (void)storage::PendingQueueRepository::remove_for_path(db, id, download.relative_path);
        const auto size =
            download.size_bytes ? std::optional<int64_t>(static_cast<int64_t>(*download.size_bytes)) : std::nullopt;
        // The metadata marks the row as a preview. No file state is written beside it, because the
        // local file has not changed and must not be taken for synchronised.
        auto row = MQ_TRY(model::ContextResource::create(
            id, download.relative_path, model::ContextResourceType::parse_or_file(download.relative_path),
            download.remote_hash, size, std::string(kPreviewRowMetadata)));
        (void)storage::ContextResourceRepository::upsert(db, row);
        ingested.push_back(row.relative_path);
      }
      // Only the rows go; the local file stays where it is. These paths are not added to ingested,
      // so with 3 downloads and 2 deletions the message counts 3.
      for (const auto& deletion : incoming.plan.local_deletions) {
        (void)storage::PendingQueueRepository::remove_for_path(db, id, deletion.relative_path);
        (void)storage::ContextResourceRepository::remove(db, id, deletion.relative_path);
      }
      // For these paths just the queued entry is dropped: they get no preview row, and their file
      // state is not advanced here.
      for (const auto& advance : incoming.plan.advance_base)
        (void)storage::PendingQueueRepository::remove_for_path(db, id, advance.relative_path);
      return {};
    });
  }));
  const auto refused = refused_store_files(incoming.plan);
  std::string message = with_skipped_files(
      fmt::format("Ingested {} change(s) into App Preview Mode (local disk untouched)", ingested.size()), refused);
  const SyncActivityStatus status = status_with_skipped(refused);
  (void)container.record_sync_activity(id, status, message, std::nullopt);
  // The message is moved only now, after the activity record has used it.
  CommitResult result = make_result(project_id, status, std::move(message));
  result.committed_files = std::move(ingested);
  result.skipped_files = refused;
  // A conflicted path is neither ingested nor touched, but the answer says so: an empty list
  // would tell the caller that everything incoming is now in preview.
  result.conflicts = incoming.plan.conflicts;
  result.new_remote_version = incoming.snapshot.base_remote_version;
  return result;
}

Result<CommitResult> RemotePreviewService::apply_remote_preview_to_disk(
    CoreServiceContainer& container, std::string_view project_id,
    const std::optional<std::vector<std::string>>& relative_paths) {
  auto guard = container.begin_project_sync_when_free(project_id);
  if (!guard) return wait_outlasted_commit_result(project_id);
  const auto incoming = MQ_TRY(plan_incoming(
      container, project_id, "Cannot apply remote preview: workspace has no local folder binding on this device."));
  const model::SyncPlan& plan = incoming.plan;
  const std::string& id = incoming.project.id;
  // One conflict anywhere in the plan stops the call before any file is touched, even if the
  // selection names only other paths. Ingesting, by contrast, carries on and lists the conflicts
  // in its answer.
  if (!plan.conflicts.empty()) {
    const std::string display_name = incoming.project.display_name();
    (void)container.record_sync_activity(
        id, SyncActivityStatus::Conflict,
        fmt::format("Sync halted: {} conflict(s) detected with remote for '{}'", plan.conflicts.size(), display_name),
        model::conflicts_to_json(plan.conflicts).value_or(""));
    notify_sync_conflict(container, incoming.project, plan.conflicts);
    CommitResult halted = make_result(project_id, SyncActivityStatus::Conflict,
                                      "Cannot apply remote preview: conflicts detected with local changes");
    halted.conflicts = plan.conflicts;
    return halted;
  }
  // Without a list every incoming change of the plan is taken.
  auto downloads = plan.downloads;
  auto deletions = plan.local_deletions;
  if (relative_paths) {
    // The selection is matched against the plan built just now, not the one the user looked at, so
    // a path may have dropped out in between.
    const auto selected = MQ_TRY(selection_set(*relative_paths));
    downloads = selected_of(plan.downloads, selected);
    deletions = selected_of(plan.local_deletions, selected);
    // Every selected path is checked before the first write. With a.md and b.md selected and only
    // a.md still in the plan, the call fails naming b.md, and a.md is not written either.
    for (const auto& path : selected) {
      const auto matches = [&](const auto& item) { return item.relative_path == path; };
      if (std::ranges::none_of(downloads, matches) && std::ranges::none_of(deletions, matches)) {
        return fail(AppError::validation(
            fmt::format("Selected path '{}' does not match any pending remote update or is stale.", path)));
      }
    }
  }
  auto outcome = MQ_TRY(write_selection(container, incoming, downloads, deletions));
  MQ_TRY_VOID(record_applied(container, incoming, outcome));
  // Refused store files join the list only after the rows are recorded, and whatever the selection
  // was, since the user could not have picked them from the plan's downloads.
  std::ranges::move(refused_store_files(plan), std::back_inserter(outcome.left));

  // Counts real disk changes only: 2 files written, 1 removed and 1 left alone give 3, with the
  // fourth named as skipped.
  const uint64_t count = outcome.written.size() + outcome.removed.size();
  // A selected file left as it is, or one the store holds that is never written here, is named,
  // so the answer never reads as all applied.
  std::string message =
      with_skipped_files(fmt::format("Applied {} remote preview change(s) to local disk", count), outcome.left);
  const SyncActivityStatus status = status_with_skipped(outcome.left);
  (void)container.record_sync_activity(id, status, message, std::nullopt);
  CommitResult result = make_result(project_id, status, std::move(message));
  result.skipped_files = outcome.left;
  for (const auto& download : outcome.written) result.committed_files.push_back(download.relative_path);
  result.deleted_files = outcome.removed;
  result.new_remote_version = incoming.snapshot.base_remote_version;
  result.operations_count = count;
  return result;
}

}  // namespace mq::service
