#include "core/model/sync_plan.h"

#include "core/model/json_writer.h"

namespace mq::model {

json::ReadResult<SyncPlannerOptions> read_sync_planner_options(const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct SyncPlannerOptions"));
  SyncPlannerOptions options;
  auto read = json::ObjectReader(value, {})
                  .required("maxAutoDeleteCount", json::into(options.max_auto_delete_count))
                  .required("allowBulkDeletions", json::into(options.allow_bulk_deletions))
                  .run();
  if (!read) return std::unexpected(read.error());
  return options;
}

SyncPlanSummary summarize_plan(const SyncPlan& plan, const SyncPlannerOptions& options) {
  SyncPlanSummary summary;
  summary.upload_count = plan.uploads.size();
  summary.download_count = plan.downloads.size();
  summary.remote_delete_count = plan.remote_deletions.size();
  summary.local_delete_count = plan.local_deletions.size();
  summary.advance_base_count = plan.advance_base.size();
  summary.conflict_count = plan.conflicts.size();
  summary.unchanged_count = plan.unchanged_count;
  summary.total_actions = summary.upload_count + summary.download_count + summary.remote_delete_count +
                          summary.local_delete_count + summary.advance_base_count;
  const uint64_t deletions = summary.remote_delete_count + summary.local_delete_count;
  summary.deletion_threshold_exceeded = deletions > options.max_auto_delete_count && !options.allow_bulk_deletions;
  summary.is_clean = plan.conflicts.empty();
  summary.requires_confirmation = !summary.is_clean || summary.deletion_threshold_exceeded;
  summary.stale_remote_detected = plan.stale_remote_detected;
  return summary;
}

void to_json(json::Json& out, const PlannedUpload& upload) {
  out = json::Json::object();
  out["relativePath"] = upload.relative_path;
  out["localHash"] = upload.local_hash;
  out["baseHash"] = json::nullable(upload.base_hash);
  out["expectedRemoteVersion"] = json::nullable(upload.expected_remote_version);
  out["sizeBytes"] = json::nullable(upload.size_bytes);
}

void to_json(json::Json& out, const PlannedDownload& download) {
  out = json::Json::object();
  out["relativePath"] = download.relative_path;
  out["remoteHash"] = download.remote_hash;
  out["baseHash"] = json::nullable(download.base_hash);
  out["remoteVersionId"] = json::nullable(download.remote_version_id);
  out["sizeBytes"] = json::nullable(download.size_bytes);
  json::put_present(out, "origin", download.origin);
}

void to_json(json::Json& out, const PlannedRemoteDeletion& deletion) {
  out = json::Json::object();
  out["relativePath"] = deletion.relative_path;
  out["baseHash"] = json::nullable(deletion.base_hash);
  out["expectedRemoteVersion"] = json::nullable(deletion.expected_remote_version);
}

void to_json(json::Json& out, const PlannedLocalDeletion& deletion) {
  out = json::Json::object();
  out["relativePath"] = deletion.relative_path;
  out["baseHash"] = json::nullable(deletion.base_hash);
}

void to_json(json::Json& out, const PlannedBaseAdvance& advance) {
  out = json::Json::object();
  out["relativePath"] = advance.relative_path;
  out["newBaseHash"] = json::nullable(advance.new_base_hash);
  out["remoteVersionId"] = json::nullable(advance.remote_version_id);
}

void to_json(json::Json& out, const DetectedMove& move) {
  out = json::Json::object();
  out["oldPath"] = move.old_path;
  out["newPath"] = move.new_path;
  out["contentHash"] = move.content_hash;
  out["sizeBytes"] = json::nullable(move.size_bytes);
  out["isRemoteMove"] = move.is_remote_move;
}

void to_json(json::Json& out, const SyncPlanSummary& summary) {
  out = json::Json::object();
  out["uploadCount"] = summary.upload_count;
  out["downloadCount"] = summary.download_count;
  out["remoteDeleteCount"] = summary.remote_delete_count;
  out["localDeleteCount"] = summary.local_delete_count;
  out["advanceBaseCount"] = summary.advance_base_count;
  out["conflictCount"] = summary.conflict_count;
  out["unchangedCount"] = summary.unchanged_count;
  out["totalActions"] = summary.total_actions;
  out["requiresConfirmation"] = summary.requires_confirmation;
  out["deletionThresholdExceeded"] = summary.deletion_threshold_exceeded;
  out["staleRemoteDetected"] = summary.stale_remote_detected;
  out["isClean"] = summary.is_clean;
}

void to_json(json::Json& out, const SyncPlan& plan) {
  out = json::Json::object();
  out["projectId"] = plan.project_id;
  out["baseRemoteVersion"] = json::nullable(plan.base_remote_version);
  out["currentRemoteVersion"] = json::nullable(plan.current_remote_version);
  out["staleRemoteDetected"] = plan.stale_remote_detected;
  out["uploads"] = json::Json(plan.uploads);
  out["downloads"] = json::Json(plan.downloads);
  out["remoteDeletions"] = json::Json(plan.remote_deletions);
  out["localDeletions"] = json::Json(plan.local_deletions);
  out["advanceBase"] = json::Json(plan.advance_base);
  out["conflicts"] = json::Json(plan.conflicts);
  out["detectedMoves"] = json::Json(plan.detected_moves);
  out["unchangedCount"] = plan.unchanged_count;
  out["summary"] = plan.summary;
  out["createdAt"] = json::time_value(plan.created_at);
  if (plan.remote_read_error) out["remoteReadError"] = plan.remote_read_error->to_json_value();
}

void to_json(json::Json& out, const CommitResult& result) {
  out = json::Json::object();
  out["projectId"] = result.project_id;
  out["status"] = result.status;
  out["committedFiles"] = result.committed_files;
  out["deletedFiles"] = result.deleted_files;
  out["conflicts"] = json::Json(result.conflicts);
  out["newRemoteVersion"] = json::nullable(result.new_remote_version);
  out["operationsCount"] = result.operations_count;
  out["message"] = result.message;
  if (!result.skipped_files.empty()) out["skippedFiles"] = json::Json(result.skipped_files);
}

void to_json(json::Json& out, const SkippedFile& skipped) {
  out = json::Json::object();
  out["relativePath"] = skipped.relative_path;
  out["reason"] = skipped.reason;
  out["sizeBytes"] = json::nullable(skipped.size_bytes);
  out["message"] = skipped.message;
}

Result<std::string> paths_to_json(const std::vector<std::string>& paths) {
  return json::to_compact_text(json::Json(paths));
}

}  // namespace mq::model
