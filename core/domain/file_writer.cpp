#include "core/domain/file_writer.h"

#include "core/checks/validation.h"
#include "core/domain/checked_folder.h"
#include "core/domain/hashing.h"
#include "core/domain/path_safety.h"
#include "core/domain/synced_file.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempFilePrefix = kWriterTempPrefix;
// Enough names to step past any run of copies kept in the same second.
constexpr int kCopyNameAttempts = 100;

using util::path_text;

// What stands at the name in the held folder: following a final link, or not.
std::optional<struct stat> stat_entry(const util::FolderEntry& entry, bool follow_link) {
  struct stat info {};
  if (::fstatat(entry.folder(), entry.name(), &info, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

bool is_symbolic_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Runs the attempt until it succeeds, fails with an error that is not a lock error, or the
// retries are used up; waits double after each lock error. Gives the last error.
template <typename Attempt>
std::error_code retry_lock_errors(Attempt&& attempt, std::string_view action, const fs::path& path, int retries,
                                  std::chrono::milliseconds first_wait, util::FileOps& ops) {
  std::chrono::milliseconds wait = first_wait;
  for (int attempt_number = 0;; ++attempt_number) {
    const util::SysResult<void> outcome = attempt();
    if (outcome) return {};
    if (attempt_number >= retries || !is_file_lock_error(outcome.error())) return outcome.error();
    spdlog::warn("File lock encountered {} '{}' (attempt {}/{}), retrying in {}ms...", action, path_text(path),
                 attempt_number + 1, retries, wait.count());
    ops.sleep_for(wait);
    wait *= 2;
  }
}

// The folder a write goes into, made where it is missing and held from here on.
Result<CheckedFolder> hold_for_writing(const fs::path& root, const fs::path& folder, std::string_view relative) {
  auto held = hold_checked_folder(root, folder, root);
  if (!held) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to create parent directory for '{}': {}", relative, held.error().message()));
  }
  return std::move(*held);
}

// Content, flush (unless the batch flushes it) and permissions into the temporary file; the
// caller renames it.
VoidResult fill_temp_file(const util::TempFile& temp_file, std::string_view content,
                          std::optional<fs::perms> kept_permissions, std::string_view relative, util::FileOps& ops,
                          WriteFlush flush = WriteFlush::Own) {
  if (auto written = ops.write_all(temp_file.fd(), content); !written) {
    return fail(ErrorCode::IoError, fmt::format("Failed to write content to temporary file for '{}': {} at path \"{}\"",
                                                relative, written.error().message(), path_text(temp_file.path())));
  }
  // Its times alone then stand for the content (a scan right after this write need not read
  // it), and any later save gives the file another modification time.
  util::seal_modification_time(temp_file.fd());
  if (flush == WriteFlush::Own) {
    if (auto synced = ops.sync(temp_file.fd()); !synced) {
      return fail(ErrorCode::IoError, fmt::format("Failed to sync temporary file to disk for '{}': {}", relative,
                                                  synced.error().message()));
    }
  }
  if (kept_permissions) {
    // The new content is already written; losing the old bits is not worth failing for.
    if (auto changed = ops.set_permissions(temp_file.fd(), *kept_permissions); !changed) {
      spdlog::warn("Failed to preserve existing file permissions for '{}': {}", relative, changed.error().message());
    }
  }
  return {};
}

// The entry the relative path names inside the project, before its last component is
// resolved: a symbolic link there is what the user asked to delete. Its folder must still
// lie inside the root, since unlinking acts on that folder.
Result<std::optional<fs::path>> project_entry_link(const fs::path& root, std::string_view given_path,
                                                   const std::string& relative) {
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return std::optional<fs::path>();
  const fs::path given(given_path);
  const fs::path entry = given.is_absolute() ? given : canonical_root / relative;
  if (!is_symbolic_link(entry)) return std::optional<fs::path>();
  const fs::path folder = fs::canonical(entry.parent_path(), error);
  if (error) {
    return fail(ErrorCode::SecurityViolation, fmt::format("Failed to canonicalize ancestor path {}: {}",
                                                          path_text(entry.parent_path()), error.message()));
  }
  const fs::path relative_folder = folder.lexically_relative(canonical_root);
  if (relative_folder.empty() || *relative_folder.begin() == "..") {
    return fail(ErrorCode::SecurityViolation, fmt::format("Resolved ancestor directory '{}' escapes project root '{}'",
                                                          path_text(folder), path_text(canonical_root)));
  }
  return std::optional<fs::path>(folder / entry.filename());
}

}  // namespace

bool is_file_lock_error(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return false;
  switch (error.value()) {
    case EPERM:
    case EACCES:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

namespace {

// The rename of persist_with_retry, without the flush of the folder.
VoidResult rename_with_retry(util::TempFile temp_file, const util::FolderEntry& target, int retries,
                             std::chrono::milliseconds first_wait, util::FileOps& ops) {
  const std::error_code error = retry_lock_errors([&] { return ops.rename(temp_file.entry(), target); },
                                                  "persisting to", target.path(), retries, first_wait, ops);
  if (error) {
    // Dropping temp_file removes it.
    return fail(ErrorCode::IoError, fmt::format("Failed to atomically persist temporary file to '{}': {}",
                                                path_text(target.path()), error.message()));
  }
  temp_file.release();
  return {};
}

// The rename, then the flush of the folder that holds the new entry: only then is the rename
// durable.
VoidResult persist_in(util::TempFile temp_file, const util::FolderEntry& target, const util::FolderEntry& folder,
                      int retries, std::chrono::milliseconds first_wait, util::FileOps& ops) {
  MQ_TRY_VOID(rename_with_retry(std::move(temp_file), target, retries, first_wait, ops));
  if (auto flushed = ops.sync_folder(folder); !flushed) {
    return fail(ErrorCode::IoError, fmt::format("Failed to sync folder of '{}' to disk: {}", path_text(target.path()),
                                                flushed.error().message()));
  }
  return {};
}

}  // namespace

VoidResult persist_with_retry(util::TempFile temp_file, const fs::path& target, int retries,
                              std::chrono::milliseconds first_wait, util::FileOps& ops) {
  return persist_in(std::move(temp_file), target, target.parent_path(), retries, first_wait, ops);
}

VoidResult delete_with_retry(const util::FolderEntry& entry, int retries, std::chrono::milliseconds first_wait,
                             util::FileOps& ops) {
  const std::error_code error =
      retry_lock_errors([&] { return ops.remove_file(entry); }, "deleting", entry.path(), retries, first_wait, ops);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to delete file '{}' from disk: {}", path_text(entry.path()), error.message()));
  }
  return {};
}

Result<std::string> replace_file_atomically(const fs::path& root, std::string_view relative_path,
                                            std::string_view content, util::FileOps& ops) {
  const fs::path target = MQ_TRY(safe_join_under_root(root, relative_path));
  const std::string relative = MQ_TRY(checks::validate_relative_path(relative_path));

  // Checked above; from here on every call goes through the folder held.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : root;
  const CheckedFolder folder = MQ_TRY(hold_for_writing(root, parent, relative));
  const util::FolderEntry entry = folder.entry(target.filename().string());

  std::optional<fs::perms> kept_permissions;
  if (const auto existing = stat_entry(entry, true)) {
    if (S_ISDIR(existing->st_mode)) {
      return fail(AppError::validation(fmt::format("Target path is a directory, not a file: '{}'", relative)));
    }
    kept_permissions = static_cast<fs::perms>(existing->st_mode & 07777);
  }

  auto temp_file = ops.create_temp_file(folder.self(), kTempFilePrefix);
  if (!temp_file) {
    return fail(ErrorCode::IoError, fmt::format("Failed to create temporary file for atomic write of '{}': {}",
                                                relative, temp_file.error().message()));
  }
  MQ_TRY_VOID(fill_temp_file(*temp_file, content, kept_permissions, relative, ops));
  MQ_TRY_VOID(persist_in(std::move(*temp_file), entry, folder.self(), kFileLockRetries, kFileLockFirstWait, ops));
  return relative;
}

VoidResult delete_file_safely(const fs::path& root, std::string_view relative_path, util::FileOps& ops) {
  const fs::path target = MQ_TRY(safe_join_under_root(root, relative_path));
  const std::string relative = MQ_TRY(checks::validate_relative_path(relative_path));

  const auto existing = stat_entry(target, true);
  if (!existing) return fail(AppError::not_found(fmt::format("Context file to delete not found: '{}'", relative)));
  if (S_ISDIR(existing->st_mode)) {
    return fail(AppError::validation(
        fmt::format("Target path is a directory; safe file delete only deletes files: '{}'", relative)));
  }

  // safe_join_under_root resolves links; deleting its result would delete the file a link
  // points to instead of the link.
  const std::optional<fs::path> link = MQ_TRY(project_entry_link(root, relative_path, relative));
  const fs::path doomed = link.value_or(target);
  // Removed from the folder checked, held: never from one a link put in its place meanwhile.
  auto folder = hold_checked_folder(root, doomed.parent_path());
  if (!folder) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to delete file '{}' from disk: {}", path_text(doomed), folder.error().message()));
  }
  return delete_with_retry(folder->entry(doomed.filename().string()), kFileLockRetries, kFileLockFirstWait, ops);
}

namespace {

// A staged or moved-aside entry beside a project file, in the folder held, with its name
// relative to the root.
struct SideEntry {
  util::FolderEntry entry;
  std::string relative;
};

bool holds(const util::FolderEntry& entry, std::string_view hash) {
  const auto found = guarded_file_hash(entry);
  return found && content_hashes_match(*found, hash);
}

std::string relative_sibling(const std::string& relative, std::string_view sibling_name) {
  const auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string(sibling_name)
                                    : relative.substr(0, slash + 1) + std::string(sibling_name);
}

AppError side_error(std::string_view what, std::string_view relative, const std::error_code& error) {
  return AppError(ErrorCode::IoError, fmt::format("Failed to {} '{}': {}", what, relative, error.message()));
}

GuardedChange skipped(std::string reason, std::optional<std::string> kept_copy = std::nullopt) {
  return GuardedChange{std::move(reason), std::move(kept_copy)};
}

// The path as the checks resolved it, and its folder held from then on: every call of a
// guarded change goes through that folder, never through the path again.
struct Target {
  std::string relative;
  std::string name;
  fs::path path;
  fs::path folder;
  std::optional<CheckedFolder> held;

  [[nodiscard]] util::FolderEntry entry() const { return held->entry(name); }
};

// Keeps the entry under a free conflict-copy name beside the file; its relative path.
Result<std::string> keep_as_copy(const SideEntry& entry, const Target& target, util::FileOps& ops) {
  const auto now = util::now_utc();
  for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
    const std::string copy = conflict_copy_name(target.relative, now, attempt);
    auto moved = ops.rename_noreplace(entry.entry, target.held->entry(fs::path(copy).filename().string()));
    if (moved) return copy;
    if (moved.error() != std::errc::file_exists)
      return fail(side_error("keep a conflict copy of", target.relative, moved.error()));
  }
  return fail(AppError(ErrorCode::IoError,
                       fmt::format("Failed to keep a conflict copy of '{}': every name is taken", target.relative)));
}

// A free private name beside the target for a file moved aside.
Result<SideEntry> reserve_side_name(const Target& target, util::FileOps& ops) {
  auto reserved = ops.create_temp_file(target.held->self(), kTempFilePrefix);
  if (!reserved) return fail(side_error("prepare the removal of", target.relative, reserved.error()));
  SideEntry entry{target.held->entry(reserved->name()), relative_sibling(target.relative, reserved->name())};
  // Dropping the reservation frees the random name; the move that follows refuses to replace
  // anything that takes it meanwhile.
  return entry;
}

// A save met under the name, kept beside it as a conflict copy. The copy is made before the
// answer is built, so a failure returns before any of the answer's parts exist.
Result<GuardedChange> skipped_keeping_copy(std::string reason, const SideEntry& aside, const Target& target,
                                           util::FileOps& ops) {
  auto copy = MQ_TRY(keep_as_copy(aside, target, ops));
  return skipped(std::move(reason), std::move(copy));
}

// The entry itself (a link at the end of the path is not followed), in its folder resolved
// under the root; the folder is not held yet.
Result<Target> resolve_target(const fs::path& root, std::string_view relative_path) {
  Target target;
  target.relative = MQ_TRY(checks::validate_relative_path(relative_path));
  const fs::path relative(target.relative);
  if (relative.has_parent_path()) {
    target.folder = MQ_TRY(safe_join_under_root(root, relative.parent_path()));
  } else {
    std::error_code error;
    target.folder = fs::canonical(root, error);
    if (error) return fail(side_error("resolve the project folder of", target.relative, error));
  }
  target.name = relative.filename().string();
  target.path = target.folder / target.name;
  return target;
}

// The target's folder held as it stands: none when it is gone (or never was), so a deletion has
// nothing to do; an error for anything else in the way.
Result<bool> hold_standing_folder(const fs::path& root, Target& target) {
  auto held = hold_checked_folder(root, target.folder);
  if (!held) {
    if (held.error() == std::errc::no_such_file_or_directory) return false;
    return fail(side_error("reach the folder of", target.relative, held.error()));
  }
  target.held.emplace(std::move(*held));
  return true;
}

bool cannot_exchange(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::not_supported;
}

// A file system that cannot swap entries (exFAT or NTFS through FUSE, older NFS and CIFS): the
// file at the name is moved aside to a private name first, never replaced, and checked there;
// the staged content then goes in only while the name is free. A save that lands before the move
// goes back to its name (beside it when the name was taken again); one that makes the file anew
// while the old one is aside keeps the name, and the staged content gives way. For that moment,
// one hash of the file long, the name stands empty.
Result<GuardedChange> replace_by_moving_aside(const Target& target, util::TempFile staged,
                                              const std::string& expected_hash, util::FileOps& ops) {
  const std::string changed = fmt::format("'{}' changed after the snapshot", target.relative);
  const SideEntry aside = MQ_TRY(reserve_side_name(target, ops));
  if (auto moved = ops.rename_noreplace(target.entry(), aside.entry); !moved) {
    if (moved.error() == std::errc::no_such_file_or_directory) {
      return skipped(fmt::format("'{}' was removed after the snapshot", target.relative));
    }
    return fail(side_error("move aside the old content of", target.relative, moved.error()));
  }
  if (!holds(aside.entry, expected_hash)) {
    if (ops.rename_noreplace(aside.entry, target.entry())) return skipped(changed);
    return skipped_keeping_copy(changed, aside, target, ops);
  }
  if (auto placed = ops.rename_noreplace(staged.entry(), target.entry()); !placed) {
    if (placed.error() == std::errc::file_exists) {
      // A save made the file anew meanwhile: the old content, the one expected, goes.
      (void)ops.remove_file(aside.entry);
      return skipped(changed);
    }
    // The old content goes back rather than leave the name empty.
    if (!ops.rename_noreplace(aside.entry, target.entry())) MQ_TRY(keep_as_copy(aside, target, ops));
    return fail(side_error("move in", target.relative, placed.error()));
  }
  staged.release();
  (void)ops.remove_file(aside.entry);
  return GuardedChange{};
}

// The staged content is at the target and `aside` holds what stood there, which is not the
// expected file: a save that landed while the content was staged. It goes back to its name;
// when the path was written yet again after the swap, the newest save stays there and this one
// is kept as a conflict copy. Only the staged bytes are ever removed.
Result<GuardedChange> put_back_after_swap(const Target& target, const SideEntry& aside, const std::string& staged_hash,
                                          util::FileOps& ops) {
  const std::string changed = fmt::format("'{}' changed after the snapshot", target.relative);
  auto swapped = ops.exchange(aside.entry, target.entry());
  if (!swapped) {
    // The path was removed after the swap (or cannot be swapped again): the save goes back
    // unless a new file took the name, and is kept beside it then, never left under a private
    // name.
    auto moved = ops.rename_noreplace(aside.entry, target.entry());
    if (moved) return skipped(changed);
    return skipped_keeping_copy(changed, aside, target, ops);
  }
  if (holds(aside.entry, staged_hash)) {
    (void)ops.remove_file(aside.entry);
    return skipped(changed);
  }
  // Written again after the swap: that newest save goes back to the name, the earlier one is
  // kept beside it.
  if (auto again = ops.exchange(aside.entry, target.entry()); !again) {
    return skipped_keeping_copy(changed, aside, target, ops);
  }
  if (holds(aside.entry, staged_hash)) {
    (void)ops.remove_file(aside.entry);
    return skipped(changed);
  }
  return skipped_keeping_copy(changed, aside, target, ops);
}

Result<GuardedChange> move_in_new_file(const Target& target, util::TempFile staged, util::FileOps& ops) {
  auto moved = ops.rename_noreplace(staged.entry(), target.entry());
  if (!moved) {
    if (moved.error() == std::errc::file_exists) {
      return skipped(fmt::format("'{}' was created after the snapshot", target.relative));
    }
    return fail(side_error("move in", target.relative, moved.error()));
  }
  staged.release();
  return GuardedChange{};
}

}  // namespace

bool is_writer_temporary_name(std::string_view file_name) {
  return util::is_temp_file_name(file_name, kWriterTempPrefix) || is_writer_store_copy_name(file_name);
}

bool is_writer_store_copy_name(std::string_view file_name) {
  return util::is_temp_file_name(file_name, kWriterStoreCopyPrefix);
}

std::string fit_file_name(std::string_view users_part, std::string_view tail) {
  const std::size_t room = tail.size() < kMaxFileNameBytes ? kMaxFileNameBytes - tail.size() : 0;
  std::string name(util::whole_character_prefix(users_part, room));
  name += util::whole_character_prefix(tail, kMaxFileNameBytes - name.size());
  return name;
}

std::string conflict_copy_name(std::string_view relative_path, util::Timestamp at, int attempt) {
  const fs::path path{std::string(relative_path)};
  const std::string name = path.filename().string();
  const auto seconds =
      std::chrono::sys_seconds(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()));
  const std::string suffix = attempt == 0 ? std::string() : fmt::format("-{}", attempt + 1);
  const std::string marker = fmt::format(".conflict-{:%Y%m%d-%H%M%S}{}", seconds, suffix);
  // A leading dot names the file, not an extension (".cursorrules"); an extension so long that
  // no letter of the stem would be left counts as part of the stem.
  const auto dot = name.rfind('.');
  const bool has_extension =
      dot != std::string::npos && dot > 0 && marker.size() + (name.size() - dot) < kMaxFileNameBytes;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  const std::string folder = path.has_parent_path() ? path.parent_path().generic_string() + "/" : std::string();
  return folder + fit_file_name(stem, marker + extension);
}

std::optional<std::string> guarded_file_hash(const util::FolderEntry& entry) {
  auto file = util::ReadableFile::open_at(entry.folder(), entry.name(), util::FinalLink::Refuse);
  if (!file) return std::nullopt;
  auto bytes = file->read_at_most(kSyncedFileMaxBytes + 1);
  if (!bytes) return std::nullopt;
  if (bytes->size() <= kSyncedFileMaxBytes) return util::compute_content_hash(*bytes);
  // A longer file is hashed whole, in blocks: a file at the size limit that a save made longer
  // still begins with the bytes expected, and a look at those alone would give the save away as
  // the old file.
  if (::lseek(file->fd(), 0, SEEK_SET) != 0) return std::nullopt;
  FileDigester digester;
  auto digest = digester.digest(*file, entry.path());
  if (!digest) return std::nullopt;
  return std::move(digest->hash);
}

Result<GuardedChange> replace_file_if_unchanged(const fs::path& root, std::string_view relative_path,
                                                std::string_view content,
                                                const std::optional<std::string>& expected_hash, util::FileOps& ops,
                                                WriteFlush flush, StagedBytes staged_bytes) {
  Target target = MQ_TRY(resolve_target(root, relative_path));
  target.held.emplace(MQ_TRY(hold_for_writing(root, target.folder, target.relative)));
  std::optional<fs::perms> kept_permissions;
  if (const auto existing = stat_entry(target.entry(), true)) {
    if (S_ISDIR(existing->st_mode)) {
      return fail(AppError::validation(fmt::format("Target path is a directory, not a file: '{}'", target.relative)));
    }
    kept_permissions = static_cast<fs::perms>(existing->st_mode & 07777);
  }
  auto staged = ops.create_temp_file(
      target.held->self(), staged_bytes == StagedBytes::StoresCopy ? kWriterStoreCopyPrefix : kTempFilePrefix);
  if (!staged) {
    return fail(ErrorCode::IoError, fmt::format("Failed to create temporary file for atomic write of '{}': {}",
                                                target.relative, staged.error().message()));
  }
  MQ_TRY_VOID(fill_temp_file(*staged, content, kept_permissions, target.relative, ops, flush));

  GuardedChange change;
  if (!expected_hash) {
    change = MQ_TRY(move_in_new_file(target, std::move(*staged), ops));
  } else if (auto swapped = ops.exchange(staged->entry(), target.entry()); !swapped) {
    if (cannot_exchange(swapped.error())) {
      spdlog::debug("Replacing '{}' by moving the old file aside: the file system cannot swap entries",
                    path_text(target.path));
      change = MQ_TRY(replace_by_moving_aside(target, std::move(*staged), *expected_hash, ops));
    } else if (swapped.error() == std::errc::no_such_file_or_directory) {
      return skipped(fmt::format("'{}' was removed after the snapshot", target.relative));
    } else {
      return fail(side_error("swap in the new content of", target.relative, swapped.error()));
    }
  } else {
    // From here the staged name holds what stood at the target.
    const SideEntry aside{target.held->entry(staged->name()), relative_sibling(target.relative, staged->name())};
    staged->release();
    if (holds(aside.entry, *expected_hash)) {
      (void)ops.remove_file(aside.entry);
    } else {
      change = MQ_TRY(put_back_after_swap(target, aside, util::compute_content_hash(content), ops));
    }
  }
  // A save put back or kept beside the file is made durable at once, whoever flushes the rest.
  if (flush == WriteFlush::Batch && !change.skipped_reason) return change;
  if (auto flushed = ops.sync_folder(target.held->self()); !flushed) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to sync folder of '{}' to disk: {}", target.relative, flushed.error().message()));
  }
  return change;
}

namespace {

// The deletion itself: the entry is moved to a private name beside it, and removed there only
// when `still_expected` says the moved entry is the one meant; otherwise it goes back, or is kept
// as a conflict copy when the path has been written again meanwhile.
template <typename Check>
Result<GuardedChange> delete_checked_aside(const Target& target, Check&& still_expected, util::FileOps& ops) {
  const SideEntry aside = MQ_TRY(reserve_side_name(target, ops));
  auto moved = ops.rename_noreplace(target.entry(), aside.entry);
  if (!moved) {
    if (moved.error() == std::errc::no_such_file_or_directory) return GuardedChange{};
    return fail(side_error("delete", target.relative, moved.error()));
  }
  GuardedChange change;
  if (still_expected(aside.entry)) {
    if (auto removed = ops.remove_file(aside.entry); !removed) {
      // The file is still there under its private name: it goes back rather than vanish.
      (void)ops.rename_noreplace(aside.entry, target.entry());
      return fail(side_error("delete", target.relative, removed.error()));
    }
  } else {
    const std::string changed = fmt::format("'{}' changed after the snapshot", target.relative);
    auto back = ops.rename_noreplace(aside.entry, target.entry());
    change = back ? skipped(changed) : MQ_TRY(skipped_keeping_copy(changed, aside, target, ops));
  }
  if (auto flushed = ops.sync_folder(target.held->self()); !flushed) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to sync folder of '{}' to disk: {}", target.relative, flushed.error().message()));
  }
  return change;
}

// Where a symbolic link points (its own text); none for anything that is no link.
std::optional<std::string> link_destination(const util::FolderEntry& entry) {
  std::string destination(4096, '\0');
  const ssize_t got = ::readlinkat(entry.folder(), entry.name(), destination.data(), destination.size());
  if (got < 0 || static_cast<std::size_t>(got) >= destination.size()) return std::nullopt;
  destination.resize(static_cast<std::size_t>(got));
  return destination;
}

}  // namespace

Result<GuardedChange> delete_file_if_unchanged(const fs::path& root, std::string_view relative_path,
                                               std::string_view expected_hash, util::FileOps& ops) {
  Target target = MQ_TRY(resolve_target(root, relative_path));
  if (!MQ_TRY(hold_standing_folder(root, target))) return GuardedChange{};
  const auto info = stat_entry(target.entry(), false);
  if (!info) return GuardedChange{};
  if (S_ISDIR(info->st_mode)) {
    return fail(AppError::validation(
        fmt::format("Target path is a directory; safe file delete only deletes files: '{}'", target.relative)));
  }
  return delete_checked_aside(
      target, [&](const util::FolderEntry& aside) { return holds(aside, expected_hash); }, ops);
}

Result<GuardedChange> delete_link_if_unchanged(const fs::path& root, std::string_view relative_path,
                                               util::FileOps& ops) {
  Target target = MQ_TRY(resolve_target(root, relative_path));
  if (!MQ_TRY(hold_standing_folder(root, target))) return GuardedChange{};
  if (!stat_entry(target.entry(), false)) return GuardedChange{};
  const auto destination = link_destination(target.entry());
  if (!destination) return skipped(fmt::format("'{}' is no longer a symbolic link", target.relative));
  return delete_checked_aside(
      target, [&](const util::FolderEntry& aside) { return link_destination(aside) == destination; }, ops);
}

Result<std::string> link_target_in_project(const fs::path& root, std::string_view relative_path) {
  const std::string relative = MQ_TRY(checks::validate_relative_path(relative_path));
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return fail(side_error("resolve the project folder of", relative, error));
  const fs::path destination = fs::canonical(canonical_root / relative, error);
  if (error) return fail(side_error("follow the symbolic link", relative, error));
  const fs::path below = destination.lexically_relative(canonical_root);
  if (below.empty() || below == "." || *below.begin() == "..") {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("The symbolic link '{}' leads out of the project folder to '{}'", relative,
                            path_text(destination)));
  }
  return checks::validate_relative_path(util::lossy_utf8(below.generic_string()));
}

}  // namespace mq::domain
