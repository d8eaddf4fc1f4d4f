#pragma once

#include <filesystem>
#include <optional>

#include "core/util/file_ops.h"

namespace mq::util {

// An exclusive advisory lock (flock(2)) on a lock file, held until the object is dropped. The
// kernel releases it when the process dies, so a killed holder never leaves it taken.
class ExclusiveFileLock {
 public:
  // Creates the lock file when missing (mode 0600) and takes the lock without waiting: none
  // when another holder has it. A file named in a held folder is made in that folder.
  [[nodiscard]] static SysResult<std::optional<ExclusiveFileLock>> try_acquire(const FolderEntry& file);

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
  ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  ~ExclusiveFileLock();

  // The open lock file, for a look at its metadata while the lock is held.
  [[nodiscard]] int fd() const { return fd_; }

 private:
  explicit ExclusiveFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace mq::util
