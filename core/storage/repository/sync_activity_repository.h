#pragma once

#include "core/model/sync_activity.h"
#include "core/storage/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::storage {

// The rows kept of one project (and of the rows of no project): every failed pass writes one,
// so a store that fails every minute would otherwise grow the log without end.
inline constexpr std::uint32_t kActivityRowsKeptPerProject = 5000;

// The activity log. Stateless: the caller holds the database lock.
struct SyncActivityRepository {
  // Inserts the row, then removes the rows of its project recorded first, past the count kept.
  [[nodiscard]] static VoidResult insert(Database& db, const model::SyncActivity& activity,
                                         std::uint32_t rows_kept_per_project = kActivityRowsKeptPerProject);
  // Newest first, at most the limit.
  [[nodiscard]] static Result<std::vector<model::SyncActivity>> list_recent(Database& db, std::uint32_t limit);
  [[nodiscard]] static Result<std::vector<model::SyncActivity>> list_for_project(Database& db,
                                                                                 std::string_view project_id,
                                                                                 std::uint32_t limit);
  // With a project id only that project's rows; without, every row (also those of deleted
  // projects). Returns the number removed.
  [[nodiscard]] static Result<std::int64_t> clear(Database& db, const std::optional<std::string>& project_id);
};

}  // namespace mq::storage
