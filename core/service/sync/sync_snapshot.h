#pragma once

#include "core/domain/sync_planner.h"
#include "core/model/cloud_manifest.h"
#include "core/model/project.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/manifest_lineage.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mq::service {

// The three views of a project's files side by side, as the planner and the per-file status
// take them.
struct LocalSyncSnapshot {
  // One per file state with a base hash, in ascending path order.
  std::vector<domain::SyncSnapshotEntry> base_entries;
  // The local view, ascending byte order of the path.
  std::vector<domain::SyncSnapshotEntry> local_entries;
  // The manifest's resources, or a copy of the base without a manifest.
  std::vector<domain::SyncSnapshotEntry> remote_entries;
  std::optional<std::string> base_remote_version;
  // Paths where something stands on disk that the scan could not read (unreadable, a link
  // where a synced file was, ...). They are left out of all three views, so this pass takes
  // no action on them: counting them as deleted would delete the remote copy.
  std::vector<std::string> unreadable_paths;
  // With SnapshotBytes::KeepChanged: the bytes the scan read of each file whose content is
  // neither its base nor the store's copy, as hashed, so that an upload sends them without
  // reading the file again.
  domain::ScannedBytes::Files changed_files;
  // The writer's temporary names the scan met in each folder it read, so that a look for the
  // writer's leftovers lists only the folders it did not read.
  std::optional<domain::ScannedFolderNames> writer_temporaries;
  // How the manifest stands to the one this device last wrote or confirmed, and the bases it
  // made the base view take in place of the recorded ones (manifest_lineage.h).
  LineageJudgement lineage;
};

// Whether a snapshot keeps the bytes it read of the changed files (a pass that may upload them)
// or only their hashes (a preview, a status).
enum class SnapshotBytes { HashesOnly, KeepChanged };

// Where the time of one snapshot went; the database lock is what the watcher's flush and every
// command wait behind.
struct SnapshotStats {
  std::chrono::nanoseconds database_lock_held{};
  std::chrono::nanoseconds total{};
};

// Builds the snapshot of a project with a bound folder. Rows are read (and stale build-folder
// rows removed) under the database lock, with what the device knows of the manifest's lineage; the lock is released for
// the scan and every hash of the folder, then taken again only for the row clean-up found by the scan. Manifest paths
// are looked at on disk too, so a local file the scan leaves out (untracked, a secret name, a
// symbolic link) is not taken for absent.
[[nodiscard]] Result<LocalSyncSnapshot> reconcile_sync_snapshots(
    CoreServiceContainer& container, const model::Project& project, const std::optional<model::CloudManifest>& manifest,
    const std::optional<std::string>& current_remote_version, SnapshotStats* stats = nullptr,
    SnapshotBytes bytes = SnapshotBytes::HashesOnly);

// The planner's request from a snapshot and the revision the caller just read. It views the
// snapshot's entries, so the snapshot must outlive it.
[[nodiscard]] domain::SyncPlanRequestView plan_request_from_snapshot(
    const std::string& project_id, const LocalSyncSnapshot& snapshot,
    const std::optional<std::string>& current_remote_version);

}  // namespace mq::service
