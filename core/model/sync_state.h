#pragma once

#include "core/model/enum_words.h"
#include "core/model/sync_policy.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mq::model {

// The state of a project, and the aggregate state of all projects in the tray.
enum class ProjectSyncStatus { Synced, Syncing, Pending, Conflict, Offline, Paused, Error };
MQ_ENUM_WORDS(ProjectSyncStatus, "synced", "syncing", "pending", "conflict", "offline", "paused", "error")

// What a project's tray row says of it, most urgent first. Only Synced claims that the file's
// bytes here, the last synced base and the store's copy agree for every file of the project.
enum class TrayRowStatus {
  Synced,
  Syncing,
  Paused,
  Conflict,
  LastSyncFailed,
  AwaitingReview,
  FilesNotSynced,
  LocalChanges,
  RemoteChanges,
  NotYetSynced,
  NotOnDevice,
  Unreadable
};
MQ_ENUM_WORDS(TrayRowStatus, "synced", "syncing", "paused", "conflict", "last_sync_failed", "awaiting_review",
              "files_not_synced", "local_changes", "remote_changes", "not_yet_synced", "not_on_device", "unreadable")

enum class NetworkState { Online, Offline };
MQ_ENUM_WORDS(NetworkState, "online", "offline")
// The argument "state": exactly "online" or "offline".
[[nodiscard]] json::ReadResult<NetworkState> read_network_state(const json::Json& value);

enum class WatcherState { Active, Degraded, Error, Stopped };
MQ_ENUM_WORDS(WatcherState, "active", "degraded", "error", "stopped")

// A snapshot of the file watcher.
struct WatcherHealth {
  WatcherState state = WatcherState::Stopped;
  uint64_t watched_projects_count = 0;
  std::optional<util::Timestamp> last_event_at;
  std::optional<std::string> last_error;
  uint64_t pending_queue_count = 0;

  bool operator==(const WatcherHealth&) const = default;
};
void to_json(json::Json& out, const WatcherHealth& health);

// One project's row in the tray summary. `state` is the coarse class the overall status is
// counted from; `row_status` and `status_text` say what is true of the project.
struct ProjectSyncSummary {
  std::string project_id{};
  std::string project_name{};
  std::optional<std::string> canonical_identity{};
  ProjectSyncStatus state = ProjectSyncStatus::Synced;
  // The files with changes here to push.
  uint64_t pending_changes_count = 0;
  bool is_paused = false;
  std::optional<util::Timestamp> last_sync_at{};
  TrayRowStatus row_status = TrayRowStatus::Synced;
  std::string status_text{};
};
void to_json(json::Json& out, const ProjectSyncSummary& summary);

struct TrayMenuState {
  ProjectSyncStatus aggregate_state = ProjectSyncStatus::Synced;
  std::string status_label;
  uint64_t total_pending_changes = 0;
  uint64_t total_conflicts = 0;
  std::vector<ProjectSyncSummary> projects;
  bool is_paused = false;
  bool is_offline = false;
  uint64_t project_count = 0;
};
void to_json(json::Json& out, const TrayMenuState& state);

// The scheduling state of one project.
struct ProjectSyncState {
  std::string project_id;
  bool sync_enabled = false;
  bool is_paused = false;
  std::optional<util::Timestamp> paused_until;
  std::optional<int64_t> remaining_pause_seconds;
  SyncPolicy sync_policy;
  NetworkState network_state = NetworkState::Online;
  uint32_t consecutive_failures = 0;
  std::optional<util::Timestamp> next_retry_at;
  uint64_t pending_changes_count = 0;
  std::optional<util::Timestamp> last_sync_at;
};
void to_json(json::Json& out, const ProjectSyncState& state);

}  // namespace mq::model
