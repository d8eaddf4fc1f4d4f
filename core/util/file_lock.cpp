/*
 * Ties an flock(2) lock to the lifetime of one descriptor: try_acquire opens the file and locks
 * it, and closing the descriptor gives the lock up while the file stays on disk. An fd_ of -1
 * marks a moved-from object, which closes nothing.
 */
#include "core/util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace mq::util {

SysResult<std::optional<ExclusiveFileLock>> ExclusiveFileLock::try_acquire(const FolderEntry& file) {
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO put in its place is refused, never waited on.
  const int fd = ::openat(file.folder(), file.name(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(last_system_error());
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Kept before close, which may overwrite errno.
    const auto error = last_system_error();
    ::close(fd);
    if (error == std::errc::operation_would_block) return std::optional<ExclusiveFileLock>();
    return std::unexpected(error);
  }
  return std::optional<ExclusiveFileLock>(ExclusiveFileLock(fd));
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far goes first; otherwise its descriptor would leak and stay locked.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace mq::util
