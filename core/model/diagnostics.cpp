/*
 * Turns a diagnostics snapshot into JSON, both as a value and as indented text. The bundle's
 * writer is the root: assigning a part or a list of parts to a key calls the to_json overload for
 * that type, and to_pretty_text dumps the value so built, so a key added to one of these writers
 * shows up in both forms. PendingChangeView::of prepares one kind of entry beforehand, by pairing
 * a stored change with its project's name. The writers gather and check no figures themselves;
 * they write what the structs hold.
 */
#include "core/model/diagnostics.h"

#include "core/model/json_writer.h"

namespace mq::model {

void to_json(json::Json& out, const SystemInfo& info) {
  out = json::Json::object();
  out["appName"] = info.app_name;
  out["appVersion"] = info.app_version;
  out["commitHash"] = json::nullable(info.commit_hash);
  out["osType"] = info.os_type;
  out["osVersion"] = info.os_version;
  out["platformArch"] = info.platform_arch;
  out["deviceId"] = info.device_id;
  out["dataDir"] = info.data_dir;
  out["uptimeSeconds"] = info.uptime_seconds;
}

void to_json(json::Json& out, const DatabaseDiagnostics& diagnostics) {
  out = json::Json::object();
  out["isConnected"] = diagnostics.is_connected;
  out["dbPath"] = diagnostics.db_path;
  out["fileSizeBytes"] = diagnostics.file_size_bytes;
  out["schemaVersion"] = diagnostics.schema_version;
  out["integrityOk"] = diagnostics.integrity_ok;
  out["integrityMessage"] = diagnostics.integrity_message;
  // Starting from an object keeps "tableCounts" an empty object, not null, when there are no
  // tables. The table names go in unchanged as keys, so unlike the fixed keys they are not turned
  // into camelCase.
  json::Json counts = json::Json::object();
  for (const auto& [table, count] : diagnostics.table_counts) counts[table] = count;
  out["tableCounts"] = std::move(counts);
  out["lastBackupPath"] = json::nullable(diagnostics.last_backup_path);
}

void to_json(json::Json& out, const ProviderDiagnostics& diagnostics) {
  out = json::Json::object();
  out["hasActiveConnection"] = diagnostics.has_active_connection;
  out["providerType"] = json::nullable(diagnostics.provider_type);
  out["accountName"] = json::nullable(diagnostics.account_name);
  out["destinationPath"] = json::nullable(diagnostics.destination_path);
  out["isConnected"] = diagnostics.is_connected;
  out["lastError"] = json::nullable(diagnostics.last_error);
  out["rateLimitRemaining"] = json::nullable(diagnostics.rate_limit_remaining);
  out["rateLimitReset"] = json::nullable(diagnostics.rate_limit_reset);
}

void to_json(json::Json& out, const ProjectSummary& summary) {
  out = json::Json::object();
  out["id"] = summary.id;
  out["name"] = summary.name;
  out["canonicalIdentity"] = json::nullable(summary.canonical_identity);
  out["localPath"] = summary.local_path;
  out["syncPolicy"] = summary.sync_policy;
  out["syncEnabled"] = summary.sync_enabled;
  out["isPaused"] = summary.is_paused;
  out["trackedContextCount"] = summary.tracked_context_count;
  out["fileStateCount"] = summary.file_state_count;
  out["pendingChangeCount"] = summary.pending_change_count;
}

PendingChangeView PendingChangeView::of(const PendingChange& change, std::string project_name) {
  // The values are matched to the struct's members by position, so this list must keep the
  // declaration order. project_id and project_name sit side by side as strings: swapping them
  // would still compile.
  return {change.id,          change.project_id,  std::move(project_name), change.relative_path,
          change.change_type, change.detected_at, change.retry_count,      change.status};
}

void to_json(json::Json& out, const PendingChangeView& view) {
  out = json::Json::object();
  out["id"] = view.id;
  out["projectId"] = view.project_id;
  out["projectName"] = view.project_name;
  out["relativePath"] = view.relative_path;
  out["changeType"] = change_type_summary(view.change_type);
  out["detectedAt"] = json::time_value(view.detected_at);
  out["retryCount"] = view.retry_count;
  out["status"] = view.status;
}

void to_json(json::Json& out, const DiagnosticsBundle& bundle) {
  out = json::Json::object();
  out["generatedAt"] = json::time_value(bundle.generated_at);
  out["system"] = bundle.system;
  out["database"] = bundle.database;
  out["watcher"] = bundle.watcher;
  out["provider"] = bundle.provider;
  out["projects"] = json::Json(bundle.projects);
  out["pendingChanges"] = json::Json(bundle.pending_changes);
  out["recentActivities"] = json::Json(bundle.recent_activities);
  out["sanitizedLogs"] = bundle.sanitized_logs;
}

std::string to_pretty_text(const DiagnosticsBundle& bundle) {
  // Non-ASCII text is kept as it is, not escaped. The replace handler matters for logs and paths,
  // which may hold bytes that are not valid UTF-8: these become U+FFFD, where the default strict
  // handler would throw and the whole export would be lost.
  return json::Json(bundle).dump(2, ' ', false, json::Json::error_handler_t::replace);
}

}  // namespace mq::model
