#pragma once

#include "core/model/enum_words.h"
#include "core/result.h"

#include <string_view>

namespace mq::model {

// The outcome of an activity row, a synchronisation, a restore and a conflict resolution.
// Warning: the run did its work but left files out (too large, unreadable, changed meanwhile),
// so the copies are not all in step; never a success. Added last, so the earlier words keep
// their ordinals, and an older build reads the stored word as a success.
enum class SyncActivityStatus { Success, Conflict, Failed, InProgress, AlreadySyncing, Warning };
MQ_ENUM_WORDS(SyncActivityStatus, "success", "conflict", "failed", "in_progress", "already_syncing", "warning")

// Reads the database word leniently: trimmed, lower-cased, and the spellings without the
// underscore ("inprogress", "alreadysyncing") accepted too.
[[nodiscard]] Result<SyncActivityStatus> parse_sync_activity_status(std::string_view text);

}  // namespace mq::model
