#pragma once

#include "core/model/json_reader.h"
#include "core/model/remote_ingest_policy.h"
#include "core/model/sync_policy.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// A registered project, or a workspace known only from the remote store (no local folder).
struct Project {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> canonical_identity;
  std::optional<std::string> local_path;
  std::optional<std::string> storage_connection_id;
  SyncPolicy sync_policy = SyncPolicy::manual();
  bool sync_enabled = false;
  std::optional<util::Timestamp> paused_until;
  RemoteIngestPolicy remote_ingest_policy = RemoteIngestPolicy::PromptAlways;
  util::Timestamp created_at{};
  util::Timestamp updated_at{};

  // A registered folder: fresh id, the trimmed path (VALIDATION_ERROR "Project local_path
  // cannot be empty" when blank), manual policy, enabled, prompt-always, created and updated
  // now. Given texts are trimmed; a blank one stays present as an empty text.
  [[nodiscard]] static Result<Project> new_local(const std::optional<std::string>& canonical_identity,
                                                 std::string_view local_path,
                                                 const std::optional<std::string>& storage_connection_id);
  // A workspace known only from the remote store: as new_local, without a local folder.
  [[nodiscard]] static Project new_cloud_only(const std::optional<std::string>& name,
                                              std::string_view canonical_identity,
                                              const std::optional<std::string>& storage_connection_id);

  // The name shown to the user: the name when not blank, else the local folder's last
  // component, else the last segment of the canonical identity, else "Workspace".
  [[nodiscard]] std::string display_name() const;

  // Run before a project row is inserted or updated: the id is a UUID, a present local path
  // is not blank, a present storage connection id is a UUID. Name and identity are free.
  [[nodiscard]] VoidResult validate() const;

  // "name" is left out when absent; the other absent optionals are written as null.
  [[nodiscard]] json::Json to_json_value() const;

  bool operator==(const Project&) const = default;
};

// The project's local folder; absent when there is no project or it has no folder.
[[nodiscard]] std::optional<std::string> project_local_path(std::optional<Project> project);
// The project, or NOT_FOUND "Project not found with ID '{id}'".
[[nodiscard]] Result<Project> project_or_not_found(std::optional<Project> project, std::string_view project_id);

}  // namespace mq::model
