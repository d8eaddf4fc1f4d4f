#pragma once

#include "core/model/tracked_context.h"
#include "core/storage/db.h"

#include <string_view>
#include <vector>

namespace mq::storage {

// Statements on tracked_contexts. Stateless: the caller holds the database lock.
struct TrackedContextRepository {
  // Ordered by relative_path in byte order.
  [[nodiscard]] static Result<std::vector<model::TrackedContext>> list_for_project(Database& db,
                                                                                   std::string_view project_id);
  // Adds a row; a path already present gets a second row (the table has no uniqueness).
  [[nodiscard]] static VoidResult insert(Database& db, const model::TrackedContext& context);
  // Sets the flag on every row of the record's project and path, or inserts the record when
  // the path has none.
  [[nodiscard]] static VoidResult set_active(Database& db, const model::TrackedContext& context);
};

}  // namespace mq::storage
