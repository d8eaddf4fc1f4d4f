#pragma once

#include "core/result.h"
#include "core/util/file_lock.h"

#include <filesystem>

namespace mq::desktop {

// The lock file in the data folder that one process at a time holds while it works on the
// folder's database, watcher and scheduler: the application, or one command of the headless
// runner.
inline constexpr const char* kDataFolderLockFileName = "marrowquill.lock";

// Takes the data folder for this process, before its database is opened. Two processes on one
// folder would both watch the projects and sync them at once; a second start without a session
// bus (where no hand-over to the running instance is possible) or the runner beside the
// running application is refused with CONFIG_ERROR saying so. The kernel frees the lock when
// the holder ends, however it ends.
[[nodiscard]] Result<util::ExclusiveFileLock> lock_data_folder(const std::filesystem::path& data_dir);

}  // namespace mq::desktop
