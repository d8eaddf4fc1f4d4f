#pragma once

#include "core/model/project.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/sync_snapshot.h"

namespace mq::service {

// Settles the writer's leftovers in the folders of every path the snapshot knows (where the
// writer puts them); a leftover found then is a killed process's, however young: every write of
// this program in a project folder holds the project's sync guard or the database lock (held
// here) for as long as its temporary files live, and the data folder is this process's alone.
// - One that holds nothing, or bytes the snapshot knows (the file's, its base, the store's, or
//   any other file's), goes.
// - One moved aside from a file whose name now stands empty while the store still lists it (a
//   replacement killed on a file system that cannot swap entries) goes back to that name.
// - Any other may be the only copy of a user's last save: it becomes a conflict copy beside the
//   file it was written for, tracked so that it synchronises like any other conflict copy, and
//   the user is told in the history and by a notice. When nothing tells which file that was, the
//   copy is a "recovered-save" conflict copy at the project's top.
// Which file a leftover was written for: the one file of its folder whose state shows the write
// (its name empty though the base or the store has it, or the store's bytes in place while the
// base is another), else the only file of its folder. Best effort: it never fails the pass, and
// a leftover it cannot settle stays for the next look. Gives whether it changed any file of the
// project (put one back or made a copy): the snapshot is out of date then.
[[nodiscard]] bool settle_writer_leftovers(CoreServiceContainer& container, const model::Project& project,
                                           const LocalSyncSnapshot& snapshot);

}  // namespace mq::service
