#include "core/domain/file_writer.h"

#include "core/domain/path_safety.h"
#include "core/domain/validation.h"
#include "core/util/unicode.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempFilePrefix = ".tmp_quill_";

using util::path_text;

std::optional<struct stat> stat_following_links(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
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

VoidResult prepare_parent_folder(const fs::path& parent, std::string_view relative) {
  std::error_code error;
  if (fs::exists(parent, error)) return {};
  fs::create_directories(parent, error);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to create parent directory for '{}': {}", relative, error.message()));
  }
  return {};
}

// Content, flush and permissions into the temporary file; the caller renames it.
VoidResult fill_temp_file(const util::TempFile& temp_file, std::string_view content,
                          std::optional<fs::perms> kept_permissions, std::string_view relative, util::FileOps& ops) {
  if (auto written = ops.write_all(temp_file.fd(), content); !written) {
    return fail(ErrorCode::IoError, fmt::format("Failed to write content to temporary file for '{}': {} at path \"{}\"",
                                                relative, written.error().message(), path_text(temp_file.path())));
  }
  if (auto synced = ops.sync(temp_file.fd()); !synced) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to sync temporary file to disk for '{}': {}", relative, synced.error().message()));
  }
  if (kept_permissions) {
    // The new content is already safe on disk; losing the old bits is not worth failing for.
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

VoidResult persist_with_retry(util::TempFile temp_file, const fs::path& target, int retries,
                              std::chrono::milliseconds first_wait, util::FileOps& ops) {
  const std::error_code error = retry_lock_errors([&] { return ops.rename(temp_file.path(), target); }, "persisting to",
                                                  target, retries, first_wait, ops);
  if (error) {
    // Dropping temp_file removes it.
    return fail(ErrorCode::IoError, fmt::format("Failed to atomically persist temporary file to '{}': {}",
                                                path_text(target), error.message()));
  }
  temp_file.release();
  // The rename is only durable once the folder that holds the new entry is flushed.
  if (auto flushed = ops.sync_folder(target.parent_path()); !flushed) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to sync folder of '{}' to disk: {}", path_text(target), flushed.error().message()));
  }
  return {};
}

VoidResult delete_with_retry(const fs::path& path, int retries, std::chrono::milliseconds first_wait,
                             util::FileOps& ops) {
  const std::error_code error =
      retry_lock_errors([&] { return ops.remove_file(path); }, "deleting", path, retries, first_wait, ops);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to delete file '{}' from disk: {}", path_text(path), error.message()));
  }
  return {};
}

Result<std::string> replace_file_atomically(const fs::path& root, std::string_view relative_path,
                                            std::string_view content, util::FileOps& ops) {
  const fs::path target = MQ_TRY(safe_join_under_root(root, relative_path));
  const std::string relative = MQ_TRY(validate_relative_path(relative_path));

  std::optional<fs::perms> kept_permissions;
  if (const auto existing = stat_following_links(target)) {
    if (S_ISDIR(existing->st_mode)) {
      return fail(AppError::validation(fmt::format("Target path is a directory, not a file: '{}'", relative)));
    }
    kept_permissions = static_cast<fs::perms>(existing->st_mode & 07777);
  }

  const fs::path parent = target.has_parent_path() ? target.parent_path() : root;
  MQ_TRY_VOID(prepare_parent_folder(parent, relative));

  auto temp_file = ops.create_temp_file(parent, kTempFilePrefix);
  if (!temp_file) {
    return fail(ErrorCode::IoError, fmt::format("Failed to create temporary file for atomic write of '{}': {}",
                                                relative, temp_file.error().message()));
  }
  MQ_TRY_VOID(fill_temp_file(*temp_file, content, kept_permissions, relative, ops));
  MQ_TRY_VOID(persist_with_retry(std::move(*temp_file), target, kFileLockRetries, kFileLockFirstWait, ops));
  return relative;
}

VoidResult delete_file_safely(const fs::path& root, std::string_view relative_path, util::FileOps& ops) {
  const fs::path target = MQ_TRY(safe_join_under_root(root, relative_path));
  const std::string relative = MQ_TRY(validate_relative_path(relative_path));

  const auto existing = stat_following_links(target);
  if (!existing) return fail(AppError::not_found(fmt::format("Context file to delete not found: '{}'", relative)));
  if (S_ISDIR(existing->st_mode)) {
    return fail(AppError::validation(
        fmt::format("Target path is a directory; safe file delete only deletes files: '{}'", relative)));
  }

  // safe_join_under_root resolves links; deleting its result would delete the file a link
  // points to instead of the link.
  const std::optional<fs::path> link = MQ_TRY(project_entry_link(root, relative_path, relative));
  return delete_with_retry(link.value_or(target), kFileLockRetries, kFileLockFirstWait, ops);
}

}  // namespace mq::domain
