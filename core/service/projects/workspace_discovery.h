#pragma once

#include "core/model/cloud_manifest.h"
#include "core/model/project.h"
#include "core/provider/traits.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mq::service {

class CoreServiceContainer;

// One workspace key and what reading its manifest gave (an error, no manifest, a manifest).
using WorkspaceManifest = std::pair<std::string, Result<std::optional<model::CloudManifest>>>;

[[nodiscard]] WorkspaceManifest read_workspace_manifest(provider::StorageProvider& store, std::string_view key);

// Makes every workspace the store holds a local project: merged into the project of the same
// identity (or id), else a new cloud-only project; every file its manifest lists gets a
// resource row and its folder a tracked entry, so the remote files are known before anything
// is downloaded. Uses the given connection, else the active one (without one, nothing is
// asked). The store is never called with the database lock held. Returns every project.
[[nodiscard]] Result<std::vector<model::Project>> discover_remote_workspaces(
    CoreServiceContainer& container, const std::optional<std::string>& connection_id);

}  // namespace mq::service
