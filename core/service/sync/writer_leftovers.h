#pragma once

#include "core/service/sync/sync_snapshot.h"
#include "core/util/file_ops.h"

#include <filesystem>

namespace mq::service {

// Removes the writer's leftovers from the folders of every path the snapshot knows (where the
// writer puts them) when they are empty or their bytes are ones the snapshot knows elsewhere (a
// download's staged copy of the store's file, a synchronised version moved aside); the others
// are only reported in the log, as a save moved aside by a killed write may be the only copy of
// a user's bytes. The caller holds the project's sync guard and the database lock: every write
// of this program in a project folder holds one of them for as long as its temporary files live,
// and the data folder is this process's alone, so a leftover found then is a killed process's,
// however young, and goes at the next pass. Best effort: it never fails the pass.
void remove_writer_leftovers(const std::filesystem::path& root, const LocalSyncSnapshot& snapshot, util::FileOps& ops);

}  // namespace mq::service
