#pragma once

#include "core/model/conflict.h"
#include "core/model/sync_plan.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mq::service {

using model::ConflictDiff;
using model::ConflictResolutionChoice;
using model::ConflictResolutionResult;
using model::DiffLine;
using model::DiffLineType;

// Line k of one side against line k of the other: no alignment search, so the page can show
// both files side by side line for line. CR LF counts as a line break.
[[nodiscard]] std::vector<DiffLine> compute_line_diff(std::string_view local_text, std::string_view remote_text);

// A resolution either ran, or found its project busy and answered as the other
// synchronisation-type operations do.
using ConflictResolutionAnswer = std::variant<ConflictResolutionResult, model::CommitResult>;

class ConflictService {
 public:
  // Both sides of one file and their line comparison; writes nothing.
  [[nodiscard]] static Result<ConflictDiff> get_conflict_diff(CoreServiceContainer& container,
                                                              std::string_view project_id,
                                                              std::string_view relative_path);

  // Builds the store of the project's own connection (none when it has none or it cannot be
  // built), then resolves.
  [[nodiscard]] static Result<ConflictResolutionAnswer> resolve_project_conflict(
      CoreServiceContainer& container, std::string_view project_id, std::string_view relative_path,
      const ConflictResolutionChoice& choice);

  // Settles the file under the project's sync guard. Without a store nothing is written: a
  // file recorded as synchronised while the store still holds the other version would be
  // overwritten by that version at the next pass. The resolved file and the updated manifest
  // go out in one batch, manifest last, before anything is recorded.
  [[nodiscard]] static Result<ConflictResolutionAnswer> resolve_conflict(CoreServiceContainer& container,
                                                                         std::string_view project_id,
                                                                         std::string_view relative_path,
                                                                         const ConflictResolutionChoice& choice,
                                                                         provider::StorageProvider* store);
};

}  // namespace mq::service
