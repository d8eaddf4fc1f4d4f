#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/util/unique_fd.h"

namespace mq::util {

// Platform calls report the raw system error, so that callers can tell a transient lock
// error (worth a retry) from a permanent one before turning it into an AppError.
template <typename T>
using SysResult = std::expected<T, std::error_code>;

[[nodiscard]] inline std::error_code last_system_error() {
  return {errno, std::system_category()};
}

// An entry a file call acts on. Named in a folder held open (its descriptor, kept open by the
// caller for the call): the call looks the name up in that folder alone, wherever the folder's
// path leads by then, so a folder of the path swapped for a link after it was checked cannot
// lead the call elsewhere. Or named by a whole path (AT_FDCWD), looked up afresh as ever. `path`
// is what messages, logs and tests call it.
class FolderEntry {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a path names an entry as it always did.
  FolderEntry(const std::filesystem::path& path) : name_(path.empty() ? "." : path.native()), path_(path) {}
  FolderEntry(int folder, std::string name, std::filesystem::path path)
      : folder_(folder), name_(std::move(name)), path_(std::move(path)) {}

  [[nodiscard]] int folder() const { return folder_; }
  [[nodiscard]] const char* name() const { return name_.c_str(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  int folder_ = AT_FDCWD;
  std::string name_;
  std::filesystem::path path_;
};

// An open, exclusively created temporary file. Dropping it closes the descriptor and removes
// the file (by its name in the folder it was made in), so a write that stops half way leaves
// nothing behind; `release` hands the file over once it has been renamed into place.
class TempFile {
 public:
  TempFile(int fd, UniqueFd folder, std::string name, std::filesystem::path path)
      : fd_(fd), folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  // The file by its name in the folder it was made in, held open as long as this object.
  [[nodiscard]] FolderEntry entry() const { return {folder_.get(), name_, path_}; }

  // The file now lives under another name: close it without removing anything.
  void release();
  // The same, keeping the file's descriptor open for the caller (a flush of many files at once).
  [[nodiscard]] UniqueFd release_descriptor();

 private:
  void close_descriptor();
  void discard();

  int fd_ = -1;
  UniqueFd folder_;
  std::string name_;
  std::filesystem::path path_;
};

// Up to this many files written together flush one by one, each before its rename; more are
// renamed without a flush of their own and then flushed together (sync_together).
inline constexpr std::size_t kOwnFlushFileLimit = 8;

// The file-system calls of the atomic writer and the safe delete. The default
// implementation makes the real calls; tests override single members to inject failures
// and to record the retry waits instead of sleeping.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Creates `<prefix>` + 6 random characters of A-Z, a-z, 0-9 in the folder, exclusively
  // (a taken name is replaced by a fresh one), open for reading and writing, mode 0600. The
  // folder is opened once and kept with the file, which is made, renamed and removed in it.
  [[nodiscard]] virtual SysResult<TempFile> create_temp_file(const FolderEntry& folder, std::string_view prefix);
  // Writes every byte, resuming after signals; a write that accepts nothing is an error.
  [[nodiscard]] virtual SysResult<void> write_all(int fd, std::string_view bytes);
  // The open file's bytes and size reach the disk: done before a rename publishes a file, so
  // that a power loss never leaves the new name on an empty or partial file.
  [[nodiscard]] virtual SysResult<void> sync(int fd);
  // The same for a file known by its path only (a copy another library wrote).
  [[nodiscard]] virtual SysResult<void> sync_path(const std::filesystem::path& path);
  // The folder's entries reach the disk: done after a rename, so that the rename itself
  // survives a power loss. A file system that cannot flush folders counts as done.
  [[nodiscard]] virtual SysResult<void> sync_folder(const FolderEntry& folder);
  // The data of each open file (its bytes and size, fdatasync(2)), then the entries of each open
  // folder, reach the disk: one flush of a batch of files renamed into place without a flush of
  // their own. Issued together: the write-back of every file is started before the first is
  // waited for, so that the flushes share the file system's journal commits. Only these files
  // and folders are waited for, never what other programs are writing to the same file system
  // (a flush of the whole file system, syncfs(2), waits for all of it). Every flush is tried; the
  // first error is returned. A folder that cannot be flushed counts as done, as in sync_folder.
  // `batch` names the flush in messages and tests.
  [[nodiscard]] virtual SysResult<void> sync_together(std::span<const int> files, std::span<const int> folders,
                                                      const std::filesystem::path& batch);
  [[nodiscard]] virtual SysResult<void> set_permissions(int fd, std::filesystem::perms perms);
  // rename(2): replaces an existing target, never follows a link at the target.
  [[nodiscard]] virtual SysResult<void> rename(const FolderEntry& from, const FolderEntry& to);
  // Moves the entry only while nothing holds the target name (EEXIST otherwise), so a file
  // created there meanwhile is never replaced: renameat2(2) with RENAME_NOREPLACE, and where
  // the file system takes no rename flags (exFAT or NTFS through FUSE, older NFS and CIFS) a
  // second name made with link(2), which never replaces, then the old one removed; where it
  // makes no links either, a look at the target right before a plain rename. The debug log
  // says which was used.
  [[nodiscard]] virtual SysResult<void> rename_noreplace(const FolderEntry& from, const FolderEntry& to);
  // renameat2(2) with RENAME_EXCHANGE: the two existing entries swap names in one step, so
  // whatever stood at either name is kept under the other (ENOENT when one is gone; EINVAL on
  // a file system that cannot swap, for which the caller has a way of its own).
  [[nodiscard]] virtual SysResult<void> exchange(const FolderEntry& first, const FolderEntry& second);
  // unlink(2): removes a file or a symbolic link itself, never what a link points to.
  [[nodiscard]] virtual SysResult<void> remove_file(const FolderEntry& entry);
  virtual void sleep_for(std::chrono::milliseconds wait);
  // Whether the folder's file system holds names that differ only in letter case as one entry,
  // asked by name: a temporary file of the prefix is made there, holding its own name, and read
  // under its name in upper case. Never by inode, which FUSE (an exFAT or NTFS stick, a network
  // share) hands out per name looked up, one file showing two. Only that name missing answers
  // false; a probe that cannot be made or tells nothing clear answers true, the careful answer,
  // under which such names are only ever kept apart.
  [[nodiscard]] virtual bool folds_name_case(const std::filesystem::path& folder, std::string_view prefix);
};

// The move of FileOps::rename_noreplace where renameat2(2) takes no flags: a second name made
// with link(2), then the old one removed; where the file system makes no links, a fresh look at
// the target right before a plain rename. On its own so that the way through links is tested on
// a file system that also takes the flags.
[[nodiscard]] SysResult<void> move_without_replacing(const FolderEntry& from, const FolderEntry& to);

// Whether files written together into the folder may be renamed into place before their flush,
// which then comes as one batch (sync_together): not through FUSE, whose drivers may order what
// they are given as they see fit (virtiofs aside), so there every file flushes its own before
// its rename.
[[nodiscard]] bool flushes_file_system_at_once(const std::filesystem::path& folder);
// Whether the folder is on a FUSE file system (statfs(2) says so).
[[nodiscard]] bool through_fuse(const std::filesystem::path& folder);

// Whether `count` files written together into the folder flush as one batch: more than
// kOwnFlushFileLimit, on a file system where that is done (flushes_file_system_at_once).
[[nodiscard]] bool flush_as_batch(std::size_t count, const std::filesystem::path& folder);

// Whether a file name has exactly the shape create_temp_file gives it: the prefix and six
// characters of A-Z, a-z, 0-9, nothing before or after.
[[nodiscard]] bool is_temp_file_name(std::string_view name, std::string_view prefix);

// Whether the entry is a regular file (a link is never one) whose content was last written
// longer than `age` ago.
[[nodiscard]] bool is_regular_file_older_than(const std::filesystem::path& path, std::chrono::seconds age);

// Sets the open file's modification time one nanosecond before the one its last write gave it
// (the change time moves on to now): its modification time then lies before its change time, so
// on a file system whose times follow every change, whatever writes it later gives it another
// modification time however soon, and its times alone stand for the bytes written (a scan need
// not read them again). Best effort: a file system that keeps no such times is left as it is.
void seal_modification_time(int fd);

// fsync(2), resumed after signals: the one flush behind every durable write.
[[nodiscard]] SysResult<void> flush_to_disk(int fd);

// The real calls. Stateless, so one shared instance serves every thread.
[[nodiscard]] FileOps& system_file_ops();

}  // namespace mq::util
