#pragma once

#include "core/model/reconciliation.h"
#include "core/storage/db.h"

#include <string_view>
#include <vector>

namespace mq::storage {

// The stored per-file reconciliation choices, at most one per project and path. Stateless:
// the caller holds the database lock.
struct ReconciliationDecisionRepository {
  // Ordered by relative path in byte order.
  [[nodiscard]] static Result<std::vector<model::ReconciliationDecision>> list_for_project(Database& db,
                                                                                           std::string_view project_id);
  [[nodiscard]] static Result<std::vector<model::ReconciliationDecision>> list_active_for_project(
      Database& db, std::string_view project_id);
  [[nodiscard]] static Result<bool> remove(Database& db, std::string_view project_id, std::string_view relative_path);
  // A path that already has a decision keeps its id and created_at.
  [[nodiscard]] static VoidResult upsert(Database& db, const model::ReconciliationDecision& decision);
};

}  // namespace mq::storage
