#include "core/util/file_ops.h"

#include "core/util/ascii.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <expected>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

namespace mq::util {

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::move(other.folder_)),
      name_(std::exchange(other.name_, {})),
      path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::move(other.folder_);
    name_ = std::exchange(other.name_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempFile::release() {
  close_descriptor();
  name_.clear();
  folder_.reset();
}

UniqueFd TempFile::release_descriptor() {
  UniqueFd kept(std::exchange(fd_, -1));
  release();
  return kept;
}

void TempFile::close_descriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TempFile::discard() {
  close_descriptor();
  if (!name_.empty() && folder_.valid()) ::unlinkat(folder_.get(), name_.c_str(), 0);
  name_.clear();
  folder_.reset();
}

namespace {

constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomNameCharacters = 6;
// As many fresh names as mkstemp(3) would try before it gives up.
constexpr int kTempNameAttempts = 62 * 62 * 62;

// Six characters of A-Z, a-z, 0-9 from the kernel's random source (the library's where the
// kernel has none).
std::string random_name_part() {
  unsigned char bytes[kRandomNameCharacters] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      std::random_device source;
      for (; filled < sizeof bytes; ++filled) bytes[filled] = static_cast<unsigned char>(source());
    }
  }
  std::string part;
  for (const unsigned char byte : bytes) part += kNameCharacters[byte % kNameCharacters.size()];
  return part;
}

// A new descriptor of the folder the entry names (the held folder itself for ".").
UniqueFd open_folder(const FolderEntry& folder) {
  int fd = -1;
  do {
    fd = ::openat(folder.folder(), folder.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

}  // namespace

SysResult<TempFile> FileOps::create_temp_file(const FolderEntry& folder, std::string_view prefix) {
  UniqueFd held = open_folder(folder);
  if (!held.valid()) return std::unexpected(last_system_error());
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name = std::string(prefix) + random_name_part();
    const int fd = ::openat(held.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::filesystem::path path = folder.path() / name;
      return TempFile(fd, std::move(held), std::move(name), std::move(path));
    }
    if (errno != EEXIST && errno != EINTR) return std::unexpected(last_system_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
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

// Opens the entry without following a final link and without waiting on a FIFO, flushes, closes.
SysResult<void> flush_opened(const FolderEntry& entry, int extra_flags) {
  const UniqueFd fd(
      ::openat(entry.folder(), entry.name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | extra_flags));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return flush_to_disk(fd.get());
}

std::unexpected<std::error_code> system_error(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

// The answers of a file system that takes no flags in renameat2(2).
bool rename_flags_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The answers of a file system that makes no hard links (exFAT and FAT say EPERM).
bool links_unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Whether something stands at the name. A look that finds an entry asks the driver once more by
// opening it: FUSE keeps what a name held for a while after it went (a file removed under a
// name that folds with this one stays visible under this one, for a second), and only an open
// reaches the driver. A FIFO or device is not opened: it counts as there.
SysResult<bool> entry_exists(const FolderEntry& entry) {
  struct stat info {};
  if (::fstatat(entry.folder(), entry.name(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(last_system_error());
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return true;
  const UniqueFd opened(::openat(entry.folder(), entry.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return opened.valid() || errno != ENOENT;
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The move without replacing, by a second name: link(2) makes it only while the new name is
// free and never replaces anything, so that part keeps the promise whole. The old name then
// goes only while it still is the file moved: a file that took the old name in between (a save
// over a file being moved aside) stays, and the move counts as done. The window: a save that
// lands on the old name between that look and the unlink goes with the old name.
SysResult<void> move_by_link(const FolderEntry& from, const FolderEntry& to) {
  struct stat moved {};
  struct stat source {};
  if (::fstatat(to.folder(), to.name(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_system_error());
  if (::fstatat(from.folder(), from.name(), &source, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(source, moved)) return {};
  if (::unlinkat(from.folder(), from.name(), 0) == 0) return {};
  const int error = errno;
  // Still under both names: the new one goes again, so that the call fails as a whole.
  (void)::unlinkat(to.folder(), to.name(), 0);
  return system_error(error);
}

// The move without replacing where the file system makes no links either: a look at the target
// (a fresh one, see entry_exists) right before a plain rename, both in the folders held. The
// window: an entry made at the target between the look and the rename is replaced.
SysResult<void> move_after_look(const FolderEntry& from, const FolderEntry& to) {
  const auto taken = entry_exists(to);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return system_error(EEXIST);
  if (::renameat(from.folder(), from.name(), to.folder(), to.name()) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace

void seal_modification_time(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
  if (times[1].tv_nsec > 0) {
    --times[1].tv_nsec;
  } else {
    --times[1].tv_sec;
    times[1].tv_nsec = 999'999'999;
  }
  (void)::futimens(fd, times);
}

SysResult<void> FileOps::sync(int fd) {
  return flush_to_disk(fd);
}

SysResult<void> FileOps::sync_path(const std::filesystem::path& path) {
  return flush_opened(path, 0);
}

SysResult<void> FileOps::sync_folder(const FolderEntry& folder) {
  auto flushed = flush_opened(folder, O_DIRECTORY);
  if (!flushed && flushed.error() == std::errc::invalid_argument) return {};
  return flushed;
}

SysResult<void> FileOps::sync_together(std::span<const int> files, std::span<const int> folders,
                                       const std::filesystem::path& /*batch*/) {
  // Started first, without waiting: the file system then writes them out side by side, and
  // the journal commit the first flush waits for carries the others' new blocks too.
  for (const int fd : files) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  SysResult<void> outcome;
  const auto keep_first_error = [&outcome](SysResult<void> flushed) {
    if (!flushed && outcome) outcome = std::move(flushed);
  };
  for (const int fd : files) {
    while (::fdatasync(fd) != 0) {
      if (errno == EINTR) continue;
      keep_first_error(std::unexpected(last_system_error()));
      break;
    }
  }
  for (const int fd : folders) {
    auto flushed = flush_to_disk(fd);
    if (!flushed && flushed.error() == std::errc::invalid_argument) continue;
    keep_first_error(std::move(flushed));
  }
  return outcome;
}

bool through_fuse(const std::filesystem::path& folder) {
  struct statfs info {};
  // Unknown: the careful answer.
  if (::statfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return true;
  return info.f_type == FUSE_SUPER_MAGIC;
}

bool flushes_file_system_at_once(const std::filesystem::path& folder) {
  // On FUSE, or where the file system cannot be told: every file flushes its own.
  return !through_fuse(folder);
}

bool flush_as_batch(std::size_t count, const std::filesystem::path& folder) {
  return count > kOwnFlushFileLimit && flushes_file_system_at_once(folder);
}

SysResult<void> FileOps::set_permissions(int fd, std::filesystem::perms perms) {
  if (::fchmod(fd, static_cast<mode_t>(perms)) != 0) return std::unexpected(last_system_error());
  return {};
}

SysResult<void> FileOps::rename(const FolderEntry& from, const FolderEntry& to) {
  if (::renameat(from.folder(), from.name(), to.folder(), to.name()) != 0) return std::unexpected(last_system_error());
  return {};
}

SysResult<void> FileOps::rename_noreplace(const FolderEntry& from, const FolderEntry& to) {
  if (::renameat2(from.folder(), from.name(), to.folder(), to.name(), RENAME_NOREPLACE) == 0) return {};
  if (!rename_flags_unsupported(errno)) return std::unexpected(last_system_error());
  return move_without_replacing(from, to);
}

SysResult<void> move_without_replacing(const FolderEntry& from, const FolderEntry& to) {
  if (::linkat(from.folder(), from.name(), to.folder(), to.name(), 0) == 0) {
    spdlog::debug("Moved '{}' to '{}' by a hard link and an unlink: the file system takes no rename flags",
                  from.path().string(), to.path().string());
    return move_by_link(from, to);
  }
  if (!links_unsupported(errno)) return std::unexpected(last_system_error());
  spdlog::debug(
      "Moving '{}' to '{}' after a look at the target: the file system takes neither rename flags nor hard links",
      from.path().string(), to.path().string());
  return move_after_look(from, to);
}

SysResult<void> FileOps::exchange(const FolderEntry& first, const FolderEntry& second) {
  if (::renameat2(first.folder(), first.name(), second.folder(), second.name(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

SysResult<void> FileOps::remove_file(const FolderEntry& entry) {
  if (::unlinkat(entry.folder(), entry.name(), 0) != 0) return std::unexpected(last_system_error());
  return {};
}

void FileOps::sleep_for(std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
}

namespace {

// What the folder holds under the name: at most `limit` bytes of a regular file, opened without
// following a link or waiting on a FIFO; the errno of a failed open otherwise.
std::expected<std::string, int> read_named(int folder, const std::string& name, std::size_t limit) {
  const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

bool FileOps::folds_name_case(const std::filesystem::path& folder, std::string_view prefix) {
  const UniqueFd held = open_folder(folder);
  if (!held.valid()) return true;
  // The plain calls, not an override's: the probe is no write of the caller's.
  std::optional<TempFile> probe;
  if (auto made = FileOps::create_temp_file(FolderEntry(held.get(), ".", folder), prefix)) {
    probe.emplace(std::move(*made));
  } else {
    return true;
  }
  // Its own name is its content: no other file holds those bytes by chance.
  const std::string name = probe->name();
  std::string upper = name;
  for (char& c : upper) c = ascii_upper(c);
  if (upper == name || !FileOps::write_all(probe->fd(), name)) return true;
  const auto under_upper = read_named(held.get(), upper, name.size() + 1);
  if (!under_upper && under_upper.error() == ENOENT) {
    spdlog::debug("'{}' keeps names apart that differ only in letter case", folder.string());
    return false;
  }
  // The probe's bytes under the other spelling, gone with the probe: one entry under both names.
  // Anything else (another file that happens to carry that name) tells nothing clear.
  const bool same_bytes = under_upper && *under_upper == name;
  probe.reset();
  const auto after_removal = read_named(held.get(), upper, 1);
  if (same_bytes && !after_removal && after_removal.error() == ENOENT) {
    spdlog::debug("'{}' holds names that differ only in letter case as one entry", folder.string());
  } else {
    spdlog::debug(
        "Cannot tell whether '{}' holds names that differ only in letter case as one entry: counted as "
        "if it does",
        folder.string());
  }
  return true;
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace mq::util
