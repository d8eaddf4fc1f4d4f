#pragma once

#include "core/model/command_results.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <functional>
#include <string_view>

namespace mq::service {

// Called as each local file is about to be hashed, with its relative path (tests look at the
// database lock there).
using BeforeLocalHash = std::function<void(std::string_view relative_path)>;

// Rebuilds the project's local index (context resources, file states) from the manifest its
// store holds and drops its pending changes; the local folder is only read, for hashes. Runs
// under the project's sync guard, so it never races a sync of the same project. Every listed
// path is checked first: one that is absolute, climbs out of the folder or goes through a
// symbolic link is skipped with a warning and writes no row. The local files are hashed without
// the database lock; under it, a file whose identity, size or times changed since is hashed again.
[[nodiscard]] Result<model::ManifestRebuildResult> rebuild_project_from_cloud_manifest(
    CoreServiceContainer& container, std::string_view project_id, const BeforeLocalHash& before_hash = {});

}  // namespace mq::service
