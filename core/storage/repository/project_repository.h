#pragma once

#include "core/model/project.h"
#include "core/storage/db.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::storage {

// Statements on projects. Stateless: the caller holds the database lock.
struct ProjectRepository {
  [[nodiscard]] static Result<std::optional<model::Project>> find_by_id(Database& db, std::string_view id);
  [[nodiscard]] static Result<std::optional<model::Project>> find_by_local_path(Database& db,
                                                                                std::string_view local_path);
  [[nodiscard]] static Result<std::optional<model::Project>> find_by_canonical_identity(
      Database& db, std::string_view canonical_identity);
  // Oldest first.
  [[nodiscard]] static Result<std::vector<model::Project>> list_all(Database& db);
  [[nodiscard]] static VoidResult insert(Database& db, const model::Project& project);
  // False when no row has the record's id. Never changes id or created_at.
  [[nodiscard]] static Result<bool> update(Database& db, const model::Project& project);
  // Points the project at another storage connection and sets its update time, leaving every
  // other column as it is now (a rename or a pause made meanwhile stays). False without a row.
  [[nodiscard]] static Result<bool> update_storage_connection(Database& db, std::string_view id,
                                                              std::string_view storage_connection_id,
                                                              util::Timestamp updated_at);
};

// "manual", "immediate" or "interval:<seconds>s".
[[nodiscard]] std::string sync_policy_db_text(const model::SyncPolicy& policy);
// The lenient readings of the stored texts; absent when the text names no policy (the row
// reader then falls back to manual and prompt-always).
[[nodiscard]] std::optional<model::SyncPolicy> parse_sync_policy_db_text(std::string_view text);
[[nodiscard]] std::optional<model::RemoteIngestPolicy> parse_ingest_policy_db_text(std::string_view text);

}  // namespace mq::storage
