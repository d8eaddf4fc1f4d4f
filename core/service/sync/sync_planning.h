#pragma once

#include "core/model/cloud_manifest.h"
#include "core/model/project.h"
#include "core/model/sync_plan.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/sync_snapshot.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::service {

// The key a project's files and manifest live under in its store: the canonical identity
// when it has one, else the project id.
[[nodiscard]] std::string project_store_key(const model::Project& project);

// Snapshot, plan (default options when none are given), then the reconciliation-decision
// filter. A failed read of the decisions leaves the plan unfiltered.
[[nodiscard]] Result<model::SyncPlan> generate_sync_plan(CoreServiceContainer& container, const model::Project& project,
                                                         const std::optional<model::CloudManifest>& manifest,
                                                         const std::optional<std::string>& current_remote_version,
                                                         const std::optional<model::SyncPlannerOptions>& options,
                                                         SnapshotStats* stats = nullptr);

// The same for a project given by id (NOT_FOUND "Project not found with ID '{}'").
[[nodiscard]] Result<model::SyncPlan> generate_sync_plan_for_project(
    CoreServiceContainer& container, std::string_view project_id, const std::optional<model::CloudManifest>& manifest,
    const std::optional<std::string>& current_remote_version, const std::optional<model::SyncPlannerOptions>& options);

// generate_sync_plan_for_project with the default options.
[[nodiscard]] Result<model::SyncPlan> preview_sync_plan(CoreServiceContainer& container, std::string_view project_id,
                                                        const std::optional<model::CloudManifest>& manifest,
                                                        const std::optional<std::string>& current_remote_version);

// Reads the project's manifest from its store (without the database lock), then previews the
// plan. A store that cannot be built or read still gives a plan, of this device's changes
// alone, with the store's error in `remote_read_error`.
[[nodiscard]] Result<model::SyncPlan> preview_project_sync(CoreServiceContainer& container,
                                                           std::string_view project_id);

}  // namespace mq::service
