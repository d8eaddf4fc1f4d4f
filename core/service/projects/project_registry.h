#pragma once

#include "core/model/project.h"
#include "core/model/remote_ingest_policy.h"
#include "core/model/sync_policy.h"
#include "core/result.h"
#include "core/service/projects/project_discovery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

class CoreServiceContainer;

// The rows of the projects table and the change watcher kept in step with them. The table has
// no unique constraint on local path or identity: the checks here, made under the same
// database lock as the write, are the only guard against two rows for one folder or one
// repository. Paths are stored canonical, so two spellings of one folder meet as one path.
// The watcher lock is taken inside the database lock, and a watcher failure never undoes or
// fails the database step.
struct ProjectService {
  [[nodiscard]] static Result<model::Project> get_project(CoreServiceContainer& container, std::string_view project_id);
  // Oldest first.
  [[nodiscard]] static Result<std::vector<model::Project>> list_projects(CoreServiceContainer& container);

  // A new project for the folder, or the cloud-only workspace of the folder's git identity
  // bound to it. The connection defaults to the most recently updated active one.
  [[nodiscard]] static Result<model::Project> register_project(CoreServiceContainer& container,
                                                               std::string_view local_path,
                                                               const std::optional<std::string>& storage_connection_id,
                                                               const std::optional<model::SyncPolicy>& sync_policy);
  // Gives a workspace (usually cloud-only) a local folder of a matching identity.
  [[nodiscard]] static Result<model::Project> bind_local_folder(CoreServiceContainer& container,
                                                                std::string_view project_id,
                                                                std::string_view local_path);
  // Moves a project to another folder of a matching identity.
  [[nodiscard]] static Result<model::Project> relink_project(CoreServiceContainer& container,
                                                             std::string_view project_id,
                                                             std::string_view new_local_path);
  // Deletes the project row; its dependent rows go with it.
  [[nodiscard]] static VoidResult remove_project(CoreServiceContainer& container, std::string_view project_id);

  [[nodiscard]] static Result<model::Project> set_project_ingest_policy(CoreServiceContainer& container,
                                                                        std::string_view project_id,
                                                                        model::RemoteIngestPolicy policy);
  // Every project; returns the number of rows changed.
  [[nodiscard]] static Result<std::uint64_t> set_global_ingest_policy(CoreServiceContainer& container,
                                                                      model::RemoteIngestPolicy policy);

  // The git folders at or below the root (up to max_depth levels, 3 by default), each marked
  // whether it is already registered. Reads the project list under the lock, walks without it.
  [[nodiscard]] static Result<std::vector<DiscoveredProject>> scan_projects(CoreServiceContainer& container,
                                                                            std::string_view root_path,
                                                                            std::optional<std::uint32_t> max_depth);
};

// The canonical text of the folder register_project would store for the path, checked as it
// checks it, with its refusals word for word.
[[nodiscard]] Result<std::string> registrable_folder(std::string_view local_path);

}  // namespace mq::service
