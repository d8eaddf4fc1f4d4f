/*
 * Gives one process at a time the use of a data folder through a lock file inside it. A normal
 * start tries once and fails if the lock is held; a start that follows a restart gives the
 * previous process a limited time to end, then tries once more.
 */
#include "desktop/app/data_folder_lock.h"

#include "core/logging/logger.h"
#include "core/util/running_process.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <charconv>

namespace mq::desktop {
namespace {

// The lock, or none while another process holds it.
Result<std::optional<util::ExclusiveFileLock>> take(const std::filesystem::path& data_dir) {
  // Two outcomes stay apart here: an error means the lock could not be tried, while an empty
  // optional means another process holds it.
  auto lock = util::ExclusiveFileLock::try_acquire(data_dir / kDataFolderLockFileName);
  if (!lock) {
    return fail(ErrorCode::ConfigError, fmt::format("Could not lock the data folder '{}'", util::path_text(data_dir)),
                lock.error().message());
  }
  return std::move(*lock);
}

AppError held_elsewhere(const std::filesystem::path& data_dir) {
  return AppError(ErrorCode::ConfigError,
                  fmt::format("Marrowquill is already running on the data folder '{}'; quit it (or wait for the "
                              "command that uses it to end) and try again",
                              util::path_text(data_dir)));
}

}  // namespace

Result<util::ExclusiveFileLock> lock_data_folder(const std::filesystem::path& data_dir) {
  auto lock = MQ_TRY(take(data_dir));
  if (!lock) return fail(held_elsewhere(data_dir));
  return std::move(*lock);
}

// The whole text must be one positive number that fits pid_t; "12 " stops at the blank and is
// refused, as is a number too large.
std::optional<pid_t> parse_restarted_from(std::string_view text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // Anything but digits (a blank, "0x", a second number) is left unread; "-7" is no pid.
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

Result<util::ExclusiveFileLock> lock_data_folder_after(const std::filesystem::path& data_dir, pid_t previous,
                                                       std::chrono::milliseconds limit) {
  // If the previous process has already let go, there is no wait and no log line.
  if (auto lock = MQ_TRY(take(data_dir))) return std::move(*lock);
  logging::logger("marrowquill_desktop_lib::data_folder_lock")
      .info(
          "Waiting for the previous Marrowquill process {}, which restarted into this one, to end before "
          "opening the data folder (at most {} s)",
          previous, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  (void)util::wait_for_process_end(previous, limit);
  // The outcome of the wait is ignored because this second attempt decides: the lock may be free
  // after a timeout, or taken by a third process after a normal end.
  if (auto lock = MQ_TRY(take(data_dir))) return std::move(*lock);
  return fail(held_elsewhere(data_dir));
}

}  // namespace mq::desktop
