#pragma once

#include "core/model/canonical_sync_state.h"
#include "core/model/cloud_manifest.h"
#include "core/model/context_resource_type.h"
#include "core/model/file_sync_status.h"
#include "core/model/project.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// One file's status from its base, local and remote hashes (exact byte comparison), whether
// it has a pending change, and the project's syncing and offline flags. Pure.
[[nodiscard]] model::FileSyncStatus classify_file_sync_status(const std::optional<std::string>& base_hash,
                                                              const std::optional<std::string>& local_hash,
                                                              const std::optional<std::string>& remote_hash,
                                                              bool has_pending_change, bool syncing, bool offline);

// A checked entry: normalised path, status local_only, nothing else set.
[[nodiscard]] Result<model::CanonicalFileState> create_canonical_file_state(std::string_view project_id,
                                                                            std::string_view relative_path,
                                                                            model::ContextResourceType resource_type);

// Project id, path, then the local, base and remote hashes, first failure returned.
[[nodiscard]] VoidResult validate_canonical_file_state(const model::CanonicalFileState& state);

// Validates every item, counts pushes, pulls and conflicts and derives the overall status.
[[nodiscard]] Result<model::CanonicalSyncState> create_canonical_sync_state(
    std::string_view project_id, std::vector<model::CanonicalFileState> items, bool syncing, bool offline,
    std::optional<std::string> active_provider, std::optional<std::string> error_message);

// Snapshot (no current revision), then one entry per path with the decisions applied.
[[nodiscard]] Result<model::CanonicalSyncState> build_canonical_sync_state(
    CoreServiceContainer& container, const model::Project& project, const std::optional<model::CloudManifest>& manifest,
    bool syncing, bool offline, const std::optional<std::string>& active_provider,
    const std::optional<std::string>& error_message);

// The page's state of a project: syncing while it holds its sync guard, offline while paused,
// no manifest, so the remote side repeats the base.
[[nodiscard]] Result<model::CanonicalSyncState> get_canonical_sync_state(CoreServiceContainer& container,
                                                                         std::string_view project_id);

}  // namespace mq::service
