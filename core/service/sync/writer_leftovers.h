#pragma once

#include "core/service/sync/sync_snapshot.h"
#include "core/util/file_ops.h"

#include <chrono>
#include <filesystem>

namespace mq::service {

// How long a writer's temporary file must lie untouched before a pass takes it for the leftover
// of a killed process: a write keeps one for milliseconds.
inline constexpr std::chrono::seconds kDeadWriterLeftoverAge = std::chrono::hours(1);

// Removes the writer's dead leftovers from the folders of every path the snapshot knows (where
// the writer puts them), when their bytes are ones the snapshot knows elsewhere; the others are
// only reported in the log. Best effort: it never fails the pass.
void remove_writer_leftovers(const std::filesystem::path& root, const LocalSyncSnapshot& snapshot, util::FileOps& ops);

}  // namespace mq::service
