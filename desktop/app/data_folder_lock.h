#pragma once

#include "core/result.h"
#include "core/util/file_lock.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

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

// The environment entry through which a restarting application tells the process it starts
// which process it replaces: its own process id.
inline constexpr const char* kRestartedFromVariable = "MARROWQUILL_RESTARTED_FROM";

// How long a restarted process waits for the process it replaces to end.
inline constexpr std::chrono::seconds kRestartHandOverWait{20};

// The process id the entry names: a positive decimal number and nothing else; none otherwise.
[[nodiscard]] std::optional<pid_t> parse_restarted_from(std::string_view text);

// As lock_data_folder, for the process a restart started: the process it replaces keeps the
// folder until it has ended, so while the folder is held this one waits for that end, at most
// `limit`, and then takes the folder. Refused as lock_data_folder refuses when the folder is
// still held then.
[[nodiscard]] Result<util::ExclusiveFileLock> lock_data_folder_after(const std::filesystem::path& data_dir,
                                                                     pid_t previous, std::chrono::milliseconds limit);

}  // namespace mq::desktop
