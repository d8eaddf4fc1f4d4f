#include "core/model/canonical_sync_state.h"

#include "core/model/json_writer.h"

namespace mq::model {

void to_json(json::Json& out, const CanonicalFileState& state) {
  out = json::Json::object();
  out["projectId"] = state.project_id;
  out["relativePath"] = state.relative_path;
  out["resourceType"] = state.resource_type.to_json_value();
  json::put_present(out, "localHash", state.local_hash);
  json::put_present(out, "baseHash", state.base_hash);
  json::put_present(out, "remoteHash", state.remote_hash);
  out["status"] = state.status;
  json::put_present(out, "sizeBytes", state.size_bytes);
  json::put_present(out, "localModifiedAt", state.local_modified_at);
  json::put_present(out, "lastSyncedAt", state.last_synced_at);
  if (state.provider_metadata) out["providerMetadata"] = state.provider_metadata->to_json_value();
  json::put_present(out, "errorMessage", state.error_message);
}

void to_json(json::Json& out, const CanonicalSyncState& state) {
  out = json::Json::object();
  out["projectId"] = state.project_id;
  out["overallStatus"] = state.overall_status;
  out["items"] = json::Json(state.items);
  out["pendingPushCount"] = state.pending_push_count;
  out["pendingPullCount"] = state.pending_pull_count;
  out["conflictCount"] = state.conflict_count;
  json::put_present(out, "lastSyncedAt", state.last_synced_at);
  json::put_present(out, "activeProvider", state.active_provider);
  json::put_present(out, "errorMessage", state.error_message);
  json::put_present(out, "tooLargeToWatch", state.too_large_to_watch);
}

}  // namespace mq::model
