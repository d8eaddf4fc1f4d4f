#pragma once

#include "core/model/project.h"
#include "core/model/sync_plan.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// Full synchronisations of projects. Every entry point blocks while it talks to the store;
// callers run it on a worker thread.
class SyncService {
 public:
  // The one entry point of a full synchronisation: takes the project's guard (a busy project
  // gets the "already_syncing" result at once), resolves its store, announces the run, runs
  // one pass, records the outcome for the scheduler, wakes it and reports the outcome as a
  // sync event. The pass's result or error comes back unchanged.
  [[nodiscard]] static Result<model::CommitResult> sync_project(CoreServiceContainer& container,
                                                                std::string_view project_id,
                                                                const std::optional<std::string>& trigger);

  // One pass over a resolved project and its (not yet connected) store: plan three ways,
  // then halt (conflicts, too many deletions, changes awaiting review) or apply and push one
  // batch with the manifest last. A push that lost the race with another device
  // (STALE_REMOTE_ERROR: the store's manifest is no longer the one planned on) is planned again
  // on what the store then holds, a few times, before the error is returned. The caller holds
  // the project's guard.
  [[nodiscard]] static Result<model::CommitResult> run_sync_pass(const std::optional<std::string>& trigger,
                                                                 CoreServiceContainer& container,
                                                                 const model::Project& project,
                                                                 provider::StorageProvider& store);

  // With a project: that project as a manual sync. Without: every project, one after another,
  // as an automatic sync; a project whose run fails is left out of the list.
  [[nodiscard]] static Result<std::vector<model::CommitResult>> trigger_immediate_sync(
      CoreServiceContainer& container, const std::optional<std::string>& project_id);
  // Both directions run the same two-way synchronisation; they differ in the trigger only.
  [[nodiscard]] static Result<model::CommitResult> sync_project_to_remote(
      CoreServiceContainer& container, std::string_view project_id,
      const std::optional<std::string>& custom_commit_msg);
  [[nodiscard]] static Result<model::CommitResult> sync_project_from_remote(CoreServiceContainer& container,
                                                                            std::string_view project_id);
};

}  // namespace mq::service
