#pragma once

#include "core/model/enum_words.h"

namespace mq::model {

// The synchronisation state of one file. "syncing" and "offline" take precedence over what the
// hashes say: they are reported while a run is going on or the application is offline.
enum class FileSyncStatus { LocalOnly, Synced, LocalChanges, RemoteChanges, Syncing, Conflict, Error, Offline };
MQ_ENUM_WORDS(FileSyncStatus, "local_only", "synced", "local_changes", "remote_changes", "syncing", "conflict", "error",
              "offline")

}  // namespace mq::model
