#pragma once

#include "core/model/file_state.h"
#include "core/storage/db.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mq::storage {

// Statements on file_states. Stateless: the caller holds the database lock.
struct FileStateRepository {
  [[nodiscard]] static Result<std::optional<model::FileState>> find(Database& db, std::string_view project_id,
                                                                    std::string_view relative_path);
  // Ordered by relative_path in byte order.
  [[nodiscard]] static Result<std::vector<model::FileState>> list_for_project(Database& db,
                                                                              std::string_view project_id);
  // Inserts, or replaces the six mutable columns of the row of the same project and path.
  [[nodiscard]] static VoidResult upsert(Database& db, const model::FileState& state);
  [[nodiscard]] static Result<bool> remove(Database& db, std::string_view project_id, std::string_view relative_path);
};

// Empties the snapshot of a whole project; returns the number of rows removed.
[[nodiscard]] Result<std::int64_t> delete_project_file_states(Database& db, std::string_view project_id);

}  // namespace mq::storage
