#pragma once

#include "core/model/sync_plan.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

inline constexpr std::string_view kPreviewRowMetadata = R"({"origin":"cloud_preview","preview":true})";

class RemotePreviewService {
 public:
  // Records the incoming remote changes as preview rows without touching the local folder,
  // the file states or the store; under the project's sync guard.
  [[nodiscard]] static Result<model::CommitResult> ingest_remote_preview_only(CoreServiceContainer& container,
                                                                              std::string_view project_id);

  // Writes the selected incoming downloads and local deletions to the folder (every one of
  // them without a list; an empty list is refused), then advances exactly their bookkeeping;
  // pushes nothing. Under the project's sync guard.
  [[nodiscard]] static Result<model::CommitResult> apply_remote_preview_to_disk(
      CoreServiceContainer& container, std::string_view project_id,
      const std::optional<std::vector<std::string>>& relative_paths);
};

}  // namespace mq::service
