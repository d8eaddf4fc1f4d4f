#pragma once

#include "core/model/sync_plan.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::service {

inline constexpr std::string_view kAlreadySyncingMessage = "Synchronization already in progress for this project";

// What a synchronisation-type operation answers at once when its project is busy: status
// already_syncing, nothing written. A result, not an error.
[[nodiscard]] model::CommitResult busy_commit_result(std::string_view project_id);

// "[Manual Sync All]", "[Manual Sync]" or "[Auto Sync]" for the trigger words (ASCII case
// ignored, single spaces accepted for the underscores); none for anything else.
[[nodiscard]] std::optional<std::string> sync_trigger_label(const std::optional<std::string>& trigger);

// The label, one space and the summary; the summary alone without a label.
[[nodiscard]] std::string with_trigger_label(const std::optional<std::string>& label, std::string_view summary);

}  // namespace mq::service
