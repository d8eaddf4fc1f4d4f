#pragma once

#include "core/model/file_state.h"
#include "core/storage/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::storage {

// What a sync snapshot reads of each file state: the path, the hashes and the revision. The
// other columns it never looks at, and reading 10,000 of them would hold the lock longer.
struct FileStateSyncColumns {
  std::string relative_path;
  std::optional<std::string> current_local_hash;
  std::optional<std::string> base_hash;
  std::optional<std::string> remote_version_id;
};

// Statements on file_states. Stateless: the caller holds the database lock.
struct FileStateRepository {
  [[nodiscard]] static Result<std::optional<model::FileState>> find(Database& db, std::string_view project_id,
                                                                    std::string_view relative_path);
  // Ordered by relative_path in byte order.
  [[nodiscard]] static Result<std::vector<model::FileState>> list_for_project(Database& db,
                                                                              std::string_view project_id);
  // The same rows in the same order, only the columns a sync snapshot reads.
  [[nodiscard]] static Result<std::vector<FileStateSyncColumns>> list_sync_columns_for_project(
      Database& db, std::string_view project_id);
  // The paths with a recorded base (files synchronised before): of the given ones, looked up
  // one by one, or every one of the project.
  [[nodiscard]] static Result<std::vector<std::string>> paths_with_base_among(Database& db, std::string_view project_id,
                                                                              const std::vector<std::string>& among);
  [[nodiscard]] static Result<std::vector<std::string>> paths_with_base(Database& db, std::string_view project_id);
  // Inserts, or replaces the six mutable columns of the row of the same project and path.
  [[nodiscard]] static VoidResult upsert(Database& db, const model::FileState& state);
  [[nodiscard]] static Result<bool> remove(Database& db, std::string_view project_id, std::string_view relative_path);
};

// Empties the snapshot of a whole project; returns the number of rows removed.
[[nodiscard]] Result<std::int64_t> delete_project_file_states(Database& db, std::string_view project_id);

}  // namespace mq::storage
