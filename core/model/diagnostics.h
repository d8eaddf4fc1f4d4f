#pragma once

#include "core/model/pending_change.h"
#include "core/model/sync_activity.h"
#include "core/model/sync_state.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mq::model {

struct SystemInfo {
  std::string app_name;
  std::string app_version;
  std::optional<std::string> commit_hash;
  std::string os_type;
  std::string os_version;
  std::string platform_arch;
  std::string device_id;
  std::string data_dir;
  uint64_t uptime_seconds = 0;
};
void to_json(json::Json& out, const SystemInfo& info);

struct DatabaseDiagnostics {
  bool is_connected = false;
  std::string db_path{};
  uint64_t file_size_bytes = 0;
  uint32_t schema_version = 0;
  bool integrity_ok = false;
  std::string integrity_message{};
  // Table name to row count; the keys are the tables' own snake_case names.
  std::map<std::string, int64_t> table_counts{};
  std::optional<std::string> last_backup_path{};
};
void to_json(json::Json& out, const DatabaseDiagnostics& diagnostics);

struct ProviderDiagnostics {
  bool has_active_connection = false;
  // The provider type's text form ("github", "google_drive", ...).
  std::optional<std::string> provider_type;
  std::optional<std::string> account_name;
  std::optional<std::string> destination_path;
  bool is_connected = false;
  std::optional<std::string> last_error;
  std::optional<uint32_t> rate_limit_remaining;
  std::optional<std::string> rate_limit_reset;
};
void to_json(json::Json& out, const ProviderDiagnostics& diagnostics);

struct ProjectSummary {
  std::string id;
  std::string name;
  std::optional<std::string> canonical_identity;
  std::string local_path;
  // The summary text of the project's policy, such as "Interval { seconds: 300 }".
  std::string sync_policy;
  bool sync_enabled = false;
  bool is_paused = false;
  uint64_t tracked_context_count = 0;
  uint64_t file_state_count = 0;
  uint64_t pending_change_count = 0;
};
void to_json(json::Json& out, const ProjectSummary& summary);

// A pending change with the name of its project, as the diagnostics show it.
struct PendingChangeView {
  std::string id;
  std::string project_id;
  std::string project_name;
  std::string relative_path;
  ChangeType change_type = ChangeType::Modify;
  util::Timestamp detected_at;
  uint32_t retry_count = 0;
  PendingChangeStatus status = PendingChangeStatus::Pending;

  [[nodiscard]] static PendingChangeView of(const PendingChange& change, std::string project_name);
};
// "changeType" is the summary word ("Create", "Modify", "Delete").
void to_json(json::Json& out, const PendingChangeView& view);

struct DiagnosticsBundle {
  util::Timestamp generated_at;
  SystemInfo system;
  DatabaseDiagnostics database;
  WatcherHealth watcher;
  ProviderDiagnostics provider;
  std::vector<ProjectSummary> projects;
  std::vector<PendingChangeView> pending_changes;
  std::vector<SyncActivity> recent_activities;
  std::vector<std::string> sanitized_logs;
};
void to_json(json::Json& out, const DiagnosticsBundle& bundle);
// The export's form: the same keys in the same order, indented by two blanks per level.
[[nodiscard]] std::string to_pretty_text(const DiagnosticsBundle& bundle);

}  // namespace mq::model
