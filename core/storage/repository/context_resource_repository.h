#pragma once

#include "core/model/context_resource.h"
#include "core/storage/db.h"

#include <optional>
#include <string_view>
#include <vector>

namespace mq::storage {

// Statements on context_resources. Stateless: the caller holds the database lock.
struct ContextResourceRepository {
  [[nodiscard]] static Result<std::optional<model::ContextResource>> find(Database& db, std::string_view project_id,
                                                                          std::string_view relative_path);
  // Ordered by relative_path in byte order.
  [[nodiscard]] static Result<std::vector<model::ContextResource>> list_for_project(Database& db,
                                                                                    std::string_view project_id);
  // Inserts, or replaces the six mutable columns of the row of the same project and path.
  [[nodiscard]] static VoidResult upsert(Database& db, const model::ContextResource& resource);
  [[nodiscard]] static Result<bool> remove(Database& db, std::string_view project_id, std::string_view relative_path);
};

}  // namespace mq::storage
