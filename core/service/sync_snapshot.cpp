/*
 * Turns a local snapshot into the planner's request, and answers reconciliation with an
 * InternalError result.
 */
#include "core/service/sync_snapshot.h"

namespace mq::service {

Result<LocalSyncSnapshot> reconcile_sync_snapshots(CoreServiceContainer&, const model::Project&,
                                                   const std::optional<model::CloudManifest>&,
                                                   const std::optional<std::string>&, SnapshotStats*) {
  return fail(ErrorCode::InternalError, "not built yet");
}

// Only the current remote version comes from the caller; the base version comes from the snapshot,
// so the two may differ. The designated initialisers must keep the member order of
// SyncPlanRequest.
domain::SyncPlanRequest plan_request_from_snapshot(const std::string& project_id, const LocalSyncSnapshot& snapshot,
                                                   const std::optional<std::string>& current_remote_version) {
  return domain::SyncPlanRequest{
      .project_id = project_id,
      .base_entries = snapshot.base_entries,
      .local_entries = snapshot.local_entries,
      .remote_entries = snapshot.remote_entries,
      .base_remote_version = snapshot.base_remote_version,
      .current_remote_version = current_remote_version,
  };
}

}  // namespace mq::service
