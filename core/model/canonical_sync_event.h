/*
 * Models each kind of synchronisation event as its own struct and holds exactly one of them in a
 * variant, so an event cannot carry fields of another kind. The event name is derived from the
 * variant and not stored, which leaves no second value to keep in step.
 */
#pragma once

#include "core/model/conflict.h"
#include "core/model/file_sync_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mq::model {

// A synchronisation event for the page: {"eventType": name, "payload": {fields}}.
struct CanonicalSyncEvent {
  struct StatusChanged {
    std::string project_id;
    std::optional<std::string> relative_path;
    FileSyncStatus old_status = FileSyncStatus::LocalOnly;
    FileSyncStatus new_status = FileSyncStatus::LocalOnly;
  };
  struct SyncStarted {
    std::string project_id;
    // Names the store the run uses.
    std::string provider_type;
  };
  struct SyncProgress {
    std::string project_id;
    std::string phase;
    std::optional<std::string> current_item;
    uint64_t completed = 0;
    uint64_t total = 0;
  };
  struct SyncCompleted {
    std::string project_id;
    uint64_t committed_count = 0;
    uint64_t deleted_count = 0;
    std::optional<std::string> new_remote_version;
  };
  struct SyncConflictDetected {
    std::string project_id;
    std::vector<PlannedConflict> conflicts;
  };
  struct SyncError {
    std::string project_id;
    std::string error_code;
    std::string error_message;
  };

  // The order of the alternatives matters, since event_type looks the name up by index. A
  // default-constructed event holds an empty StatusChanged.
  std::variant<StatusChanged, SyncStarted, SyncProgress, SyncCompleted, SyncConflictDetected, SyncError> value;

  // "statusChanged", "syncStarted", ...
  [[nodiscard]] std::string_view event_type() const;
};
void to_json(json::Json& out, const CanonicalSyncEvent& event);

}  // namespace mq::model
