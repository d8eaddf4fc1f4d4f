#include "core/util/file_ops.h"

#include "core/util/ascii.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace mq::util {

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempFile::release() {
  close_descriptor();
  path_.clear();
}

void TempFile::close_descriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TempFile::discard() {
  close_descriptor();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

SysResult<TempFile> FileOps::create_temp_file(const std::filesystem::path& folder, std::string_view prefix) {
  // mkostemp draws the six characters from A-Z, a-z and 0-9, opens with O_EXCL and mode
  // 0600, and tries fresh names while a name is taken.
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_system_error());
  return TempFile(fd, std::filesystem::path(pattern));
}

SysResult<void> FileOps::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

bool is_temp_file_name(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kRandomCharacters = 6;
  if (name.size() != prefix.size() + kRandomCharacters || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

bool is_regular_file_older_than(const std::filesystem::path& path, std::chrono::seconds age) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto written =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - written > age;
}

SysResult<void> flush_to_disk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return {};
}

namespace {

// Opens without following a final link and without waiting on a FIFO, flushes, closes.
SysResult<void> flush_opened(const std::filesystem::path& path, int extra_flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | extra_flags);
  if (fd < 0) return std::unexpected(last_system_error());
  auto flushed = flush_to_disk(fd);
  ::close(fd);
  return flushed;
}

}  // namespace

SysResult<void> FileOps::sync(int fd) {
  return flush_to_disk(fd);
}

SysResult<void> FileOps::sync_path(const std::filesystem::path& path) {
  return flush_opened(path, 0);
}

SysResult<void> FileOps::sync_folder(const std::filesystem::path& folder) {
  auto flushed = flush_opened(folder.empty() ? std::filesystem::path(".") : folder, O_DIRECTORY);
  if (!flushed && flushed.error() == std::errc::invalid_argument) return {};
  return flushed;
}

SysResult<void> FileOps::sync_file_system(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY);
  if (fd < 0) return std::unexpected(last_system_error());
  const int rc = ::syncfs(fd);
  const auto error = last_system_error();
  ::close(fd);
  if (rc != 0) return std::unexpected(error);
  return {};
}

SysResult<void> FileOps::set_permissions(int fd, std::filesystem::perms perms) {
  if (::fchmod(fd, static_cast<mode_t>(perms)) != 0) return std::unexpected(last_system_error());
  return {};
}

SysResult<void> FileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

SysResult<void> FileOps::rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

SysResult<void> FileOps::exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

SysResult<void> FileOps::remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

void FileOps::sleep_for(std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
}

bool FileOps::folds_name_case(const std::filesystem::path& folder, std::string_view prefix) {
  auto probe = create_temp_file(folder, prefix);
  if (!probe) return true;
  struct stat made {};
  if (::fstat(probe->fd(), &made) != 0) return true;
  std::string upper = probe->path().filename().string();
  for (char& c : upper) c = ascii_upper(c);
  struct stat other {};
  const bool same_entry =
      ::lstat((folder / upper).c_str(), &other) == 0 && other.st_dev == made.st_dev && other.st_ino == made.st_ino;
  // Dropping the probe removes it.
  return same_entry;
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace mq::util
