#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace mq::util {

// Platform calls report the raw system error, so that callers can tell a transient lock
// error (worth a retry) from a permanent one before turning it into an AppError.
template <typename T>
using SysResult = std::expected<T, std::error_code>;

[[nodiscard]] inline std::error_code last_system_error() {
  return {errno, std::system_category()};
}

// An open, exclusively created temporary file. Dropping it closes the descriptor and removes
// the file, so a write that stops half way leaves nothing behind; `release` hands the file
// over once it has been renamed into place.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The file now lives under another name: close it without removing anything.
  void release();

 private:
  void close_descriptor();
  void discard();

  int fd_ = -1;
  std::filesystem::path path_;
};

// Up to this many files written together flush one by one; more share one sync_file_system,
// which also waits for whatever else is being written to that file system.
inline constexpr std::size_t kOwnFlushFileLimit = 8;

// The file-system calls of the atomic writer and the safe delete. The default
// implementation makes the real calls; tests override single members to inject failures
// and to record the retry waits instead of sleeping.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Creates `<prefix>` + 6 random characters of A-Z, a-z, 0-9 in the folder, exclusively
  // (a taken name is replaced by a fresh one), open for reading and writing, mode 0600.
  [[nodiscard]] virtual SysResult<TempFile> create_temp_file(const std::filesystem::path& folder,
                                                             std::string_view prefix);
  // Writes every byte, resuming after signals; a write that accepts nothing is an error.
  [[nodiscard]] virtual SysResult<void> write_all(int fd, std::string_view bytes);
  // The open file's bytes and size reach the disk: done before a rename publishes a file, so
  // that a power loss never leaves the new name on an empty or partial file.
  [[nodiscard]] virtual SysResult<void> sync(int fd);
  // The same for a file known by its path only (a copy another library wrote).
  [[nodiscard]] virtual SysResult<void> sync_path(const std::filesystem::path& path);
  // The folder's entries reach the disk: done after a rename, so that the rename itself
  // survives a power loss. A file system that cannot flush folders counts as done.
  [[nodiscard]] virtual SysResult<void> sync_folder(const std::filesystem::path& folder);
  // Everything written to the file system holding the folder reaches the disk, renames
  // included (syncfs(2)): one flush for a whole batch of files written without their own.
  [[nodiscard]] virtual SysResult<void> sync_file_system(const std::filesystem::path& folder);
  [[nodiscard]] virtual SysResult<void> set_permissions(int fd, std::filesystem::perms perms);
  // rename(2): replaces an existing target, never follows a link at the target.
  [[nodiscard]] virtual SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // renameat2(2) with RENAME_NOREPLACE: moves the entry only while nothing holds the target
  // name (EEXIST otherwise), so a file created there meanwhile is never replaced.
  [[nodiscard]] virtual SysResult<void> rename_noreplace(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);
  // renameat2(2) with RENAME_EXCHANGE: the two existing entries swap names in one step, so
  // whatever stood at either name is kept under the other (ENOENT when one is gone; EINVAL on
  // a file system that cannot swap).
  [[nodiscard]] virtual SysResult<void> exchange(const std::filesystem::path& first,
                                                 const std::filesystem::path& second);
  // unlink(2): removes a file or a symbolic link itself, never what a link points to.
  [[nodiscard]] virtual SysResult<void> remove_file(const std::filesystem::path& path);
  virtual void sleep_for(std::chrono::milliseconds wait);
  // Whether the folder's file system holds names that differ only in letter case as one entry:
  // a temporary file of the prefix is made there, looked up under its name in upper case and
  // removed. A probe that cannot be made answers true, the careful answer, under which such
  // names are only ever kept apart.
  [[nodiscard]] virtual bool folds_name_case(const std::filesystem::path& folder, std::string_view prefix);
};

// Whether a file name has exactly the shape create_temp_file gives it: the prefix and six
// characters of A-Z, a-z, 0-9, nothing before or after.
[[nodiscard]] bool is_temp_file_name(std::string_view name, std::string_view prefix);

// Whether the entry is a regular file (a link is never one) whose content was last written
// longer than `age` ago.
[[nodiscard]] bool is_regular_file_older_than(const std::filesystem::path& path, std::chrono::seconds age);

// fsync(2), resumed after signals: the one flush behind every durable write.
[[nodiscard]] SysResult<void> flush_to_disk(int fd);

// The real calls. Stateless, so one shared instance serves every thread.
[[nodiscard]] FileOps& system_file_ops();

}  // namespace mq::util
