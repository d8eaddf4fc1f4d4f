#include "core/model/sync_activity_status.h"

#include "core/util/unicode.h"

#include <fmt/format.h>

namespace mq::model {

Result<SyncActivityStatus> parse_sync_activity_status(std::string_view text) {
  const std::string word = util::to_lower_full(util::trim_white_space_view(text));
  if (word == "success") return SyncActivityStatus::Success;
  if (word == "conflict") return SyncActivityStatus::Conflict;
  if (word == "failed") return SyncActivityStatus::Failed;
  if (word == "in_progress" || word == "inprogress") return SyncActivityStatus::InProgress;
  if (word == "already_syncing" || word == "alreadysyncing") return SyncActivityStatus::AlreadySyncing;
  if (word == "warning") return SyncActivityStatus::Warning;
  return fail(AppError::validation(fmt::format("Invalid sync activity status: '{}'", word)));
}

}  // namespace mq::model
