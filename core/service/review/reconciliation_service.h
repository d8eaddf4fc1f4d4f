#pragma once

#include "core/model/reconciliation.h"
#include "core/model/sync_plan.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <string_view>
#include <vector>

namespace mq::service {

class ReconciliationService {
 public:
  // Carries out the user's per-file answers in order under the project's sync guard. Deletions
  // and moves go out in one push closed by the manifest; their rows change only once that push
  // succeeded, so a failed push leaves every file findable by the next pass.
  [[nodiscard]] static Result<model::CommitResult> resolve_reconciliation_items(
      CoreServiceContainer& container, std::string_view project_id,
      const std::vector<model::ReconciliationResolutionItem>& items);
};

}  // namespace mq::service
