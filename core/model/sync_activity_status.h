#pragma once

#include "core/model/enum_words.h"
#include "core/model/result.h"

#include <string_view>

namespace mq::model {

// The outcome of an activity row, a synchronisation, a restore and a conflict resolution.
enum class SyncActivityStatus { Success, Conflict, Failed, InProgress, AlreadySyncing };
MQ_ENUM_WORDS(SyncActivityStatus, "success", "conflict", "failed", "in_progress", "already_syncing")

// Reads the database word leniently: trimmed, lower-cased, and the spellings without the
// underscore ("inprogress", "alreadysyncing") accepted too.
[[nodiscard]] Result<SyncActivityStatus> parse_sync_activity_status(std::string_view text);

}  // namespace mq::model
