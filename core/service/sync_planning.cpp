/*
 * Picks one string key for a project and answers the sync planning entry points. The planning
 * functions read none of their arguments and return an InternalError result, so callers must be
 * ready for the error branch.
 */
#include "core/service/sync_planning.h"

namespace mq::service {

// The canonical identity wins whenever the optional holds a value, even an empty string; the id is
// used only when it holds none. Identity "a" with id "7" gives "a", and no identity with id "7"
// gives "7".
std::string project_store_key(const model::Project& project) {
  return project.canonical_identity ? *project.canonical_identity : project.id;
}

Result<model::SyncPlan> generate_sync_plan(CoreServiceContainer&, const model::Project&,
                                           const std::optional<model::CloudManifest>&,
                                           const std::optional<std::string>&,
                                           const std::optional<model::SyncPlannerOptions>&, SnapshotStats*) {
  return fail(ErrorCode::InternalError, "not built yet");
}

Result<model::SyncPlan> generate_sync_plan_for_project(CoreServiceContainer&, std::string_view,
                                                       const std::optional<model::CloudManifest>&,
                                                       const std::optional<std::string>&,
                                                       const std::optional<model::SyncPlannerOptions>&) {
  return fail(ErrorCode::InternalError, "not built yet");
}

Result<model::SyncPlan> preview_sync_plan(CoreServiceContainer&, std::string_view,
                                          const std::optional<model::CloudManifest>&,
                                          const std::optional<std::string>&) {
  return fail(ErrorCode::InternalError, "not built yet");
}

Result<model::SyncPlan> preview_project_sync(CoreServiceContainer&, std::string_view) {
  return fail(ErrorCode::InternalError, "not built yet");
}

}  // namespace mq::service
