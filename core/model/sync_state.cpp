#include "core/model/sync_state.h"

#include "core/model/json_writer.h"

namespace mq::model {

json::ReadResult<NetworkState> read_network_state(const json::Json& value) {
  return json::read_word<NetworkState>(value, kNetworkStateWords);
}

void to_json(json::Json& out, const WatcherHealth& health) {
  out = json::Json::object();
  out["state"] = health.state;
  out["watchedProjectsCount"] = health.watched_projects_count;
  out["lastEventAt"] = json::time_value(health.last_event_at);
  out["lastError"] = json::nullable(health.last_error);
  out["pendingQueueCount"] = health.pending_queue_count;
}

void to_json(json::Json& out, const ProjectSyncSummary& summary) {
  out = json::Json::object();
  out["projectId"] = summary.project_id;
  out["projectName"] = summary.project_name;
  out["canonicalIdentity"] = json::nullable(summary.canonical_identity);
  out["state"] = summary.state;
  out["pendingChangesCount"] = summary.pending_changes_count;
  out["isPaused"] = summary.is_paused;
  out["lastSyncAt"] = json::time_value(summary.last_sync_at);
  out["rowStatus"] = summary.row_status;
  out["statusText"] = summary.status_text;
}

void to_json(json::Json& out, const TrayMenuState& state) {
  out = json::Json::object();
  out["aggregateState"] = state.aggregate_state;
  out["statusLabel"] = state.status_label;
  out["totalPendingChanges"] = state.total_pending_changes;
  out["totalConflicts"] = state.total_conflicts;
  out["projects"] = json::Json(state.projects);
  out["isPaused"] = state.is_paused;
  out["isOffline"] = state.is_offline;
  out["projectCount"] = state.project_count;
}

void to_json(json::Json& out, const ProjectSyncState& state) {
  out = json::Json::object();
  out["projectId"] = state.project_id;
  out["syncEnabled"] = state.sync_enabled;
  out["isPaused"] = state.is_paused;
  out["pausedUntil"] = json::time_value(state.paused_until);
  out["remainingPauseSeconds"] = json::nullable(state.remaining_pause_seconds);
  out["syncPolicy"] = state.sync_policy.to_json_value();
  out["networkState"] = state.network_state;
  out["consecutiveFailures"] = state.consecutive_failures;
  out["nextRetryAt"] = json::time_value(state.next_retry_at);
  out["pendingChangesCount"] = state.pending_changes_count;
  out["lastSyncAt"] = json::time_value(state.last_sync_at);
}

}  // namespace mq::model
