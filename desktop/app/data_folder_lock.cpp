#include "desktop/app/data_folder_lock.h"

#include "core/util/unicode.h"

#include <fmt/format.h>

namespace mq::desktop {

Result<util::ExclusiveFileLock> lock_data_folder(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kDataFolderLockFileName;
  auto lock = util::ExclusiveFileLock::try_acquire(path);
  if (!lock) {
    return fail(ErrorCode::ConfigError, fmt::format("Could not lock the data folder '{}'", util::path_text(data_dir)),
                lock.error().message());
  }
  if (!*lock) {
    return fail(ErrorCode::ConfigError,
                fmt::format("Marrowquill is already running on the data folder '{}'; quit it (or wait for the "
                            "command that uses it to end) and try again",
                            util::path_text(data_dir)));
  }
  return std::move(**lock);
}

}  // namespace mq::desktop
