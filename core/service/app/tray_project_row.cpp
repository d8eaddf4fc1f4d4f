/*
 * Decides what one project's tray row says, from facts the caller has already collected; nothing
 * here touches the database or the disk. The latest activity is first reduced to an outcome, which
 * joins the other facts in choosing a status and a count. That status is then turned separately
 * into the words for the menu and into the coarse class that the overall status is counted from,
 * so a new status needs a place in both switches.
 */
#include "core/service/app/tray_project_row.h"

#include "core/service/sync/sync_pass.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::service {
namespace {

using model::FileSyncStatus;
using model::ProjectSyncStatus;
using model::TrayRowStatus;

// Counted from the items themselves, whereas the push and pull numbers are taken from the state's
// own tallies.
uint64_t files_not_synced(const model::CanonicalSyncState& files) {
  return static_cast<uint64_t>(
      std::ranges::count_if(files.items, [](const auto& item) { return item.status == FileSyncStatus::Error; }));
}

// The per-file state's overall status, once conflicts and the last pass are accounted for.
TrayRow row_of_files(const model::CanonicalSyncState& files) {
  switch (files.overall_status) {
    case FileSyncStatus::Error:
      return {TrayRowStatus::FilesNotSynced, files_not_synced(files)};
    case FileSyncStatus::LocalChanges:
      return {TrayRowStatus::LocalChanges, files.pending_push_count};
    case FileSyncStatus::RemoteChanges:
      return {TrayRowStatus::RemoteChanges, files.pending_pull_count};
    case FileSyncStatus::Synced:
      return files.last_synced_at ? TrayRow{TrayRowStatus::Synced, 0} : TrayRow{TrayRowStatus::NotYetSynced, 0};
    // Takes every other file status. A conflict does not get this far, since tray_project_row
    // returns it earlier.
    default:
      return {TrayRowStatus::NotYetSynced, 0};
  }
}

// Only exactly 1 takes the singular: 0 gives "0 files not synced", 1 gives "1 file not synced".
std::string counted(uint64_t count, std::string_view one, std::string_view many) {
  return count == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", count, many);
}

}  // namespace

LastPassOutcome last_pass_outcome(const std::optional<model::SyncActivity>& latest) {
  if (!latest) return LastPassOutcome::Settled;
  if (latest->status == model::SyncActivityStatus::Failed) return LastPassOutcome::Failed;
  // A halt for review is recorded as a success and recognised only by the marker text inside its
  // summary, so the summaries have to keep containing that constant.
  if (latest->status == model::SyncActivityStatus::Success &&
      latest->summary.find(kAwaitingUserReview) != std::string::npos) {
    return LastPassOutcome::AwaitingReview;
  }
  return LastPassOutcome::Settled;
}

TrayRow tray_project_row(const TrayRowFacts& facts) {
  if (facts.paused) return {TrayRowStatus::Paused, 0};
  // Tested before the null check on the files, or a project without a folder would read as one
  // whose folder cannot be read.
  if (!facts.on_this_device) return {TrayRowStatus::NotOnDevice, 0};
  // A conflict shows through a pass: the pass halts on it.
  if (facts.files != nullptr &&
      (facts.files->overall_status == FileSyncStatus::Conflict || facts.files->conflict_count > 0)) {
    // Either test above is enough on its own, so the count can be 0 when only the overall status
    // reports the conflict.
    return {TrayRowStatus::Conflict, facts.files->conflict_count};
  }
  // Comes before the null check, so a folder that cannot be read during a pass still shows as
  // syncing.
  if (facts.syncing) return {TrayRowStatus::Syncing, 0};
  if (facts.files == nullptr) return {TrayRowStatus::Unreadable, 0};
  const auto& files = *facts.files;
  // From here the last pass outranks the files: after a failure, 5 files waiting to be pushed show
  // as "Last sync failed" with a count of 0.
  if (facts.last_pass == LastPassOutcome::Failed) return {TrayRowStatus::LastSyncFailed, 0};
  if (facts.last_pass == LastPassOutcome::AwaitingReview) return {TrayRowStatus::AwaitingReview, 0};
  return row_of_files(files);
}

std::string tray_row_text(const TrayRow& row) {
  switch (row.status) {
    case TrayRowStatus::Synced:
      return "\u2713 Synced";
    case TrayRowStatus::Syncing:
      return "Syncing...";
    case TrayRowStatus::Paused:
      return "\u23F8 Paused";
    case TrayRowStatus::Conflict:
      return "! Conflict";
    case TrayRowStatus::LastSyncFailed:
      return "Last sync failed";
    case TrayRowStatus::AwaitingReview:
      return "Awaiting your review";
    case TrayRowStatus::FilesNotSynced:
      return counted(row.count, "file not synced", "files not synced");
    case TrayRowStatus::LocalChanges:
      return fmt::format("\u2191 {} pending", row.count);
    case TrayRowStatus::RemoteChanges:
      return fmt::format("\u2193 {} pending pull", row.count);
    case TrayRowStatus::NotYetSynced:
      return "Not yet synced";
    case TrayRowStatus::NotOnDevice:
      return "Not on this device";
    case TrayRowStatus::Unreadable:
      return "Folder cannot be read";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new status is left out.
  return "Not yet synced";
}

ProjectSyncStatus tray_row_class(TrayRowStatus status) {
  switch (status) {
    case TrayRowStatus::Synced:
      return ProjectSyncStatus::Synced;
    case TrayRowStatus::Syncing:
      return ProjectSyncStatus::Syncing;
    case TrayRowStatus::Paused:
      return ProjectSyncStatus::Paused;
    case TrayRowStatus::Conflict:
      return ProjectSyncStatus::Conflict;
    case TrayRowStatus::LastSyncFailed:
    case TrayRowStatus::FilesNotSynced:
    case TrayRowStatus::Unreadable:
      return ProjectSyncStatus::Error;
    // The Offline class here does not make the whole tray offline, which only the offline input
    // does; such a row just keeps the overall status from reaching all synced.
    case TrayRowStatus::NotOnDevice:
      return ProjectSyncStatus::Offline;
    case TrayRowStatus::AwaitingReview:
    case TrayRowStatus::LocalChanges:
    case TrayRowStatus::RemoteChanges:
    case TrayRowStatus::NotYetSynced:
      return ProjectSyncStatus::Pending;
  }
  return ProjectSyncStatus::Pending;
}

}  // namespace mq::service
