/*
 * Puts new content in place of an executable through a temporary file in the same folder and a
 * final rename. The target is checked when the temporary file is created and again just before it
 * is installed, and the caller writes the content between those two steps. Refusals of the target
 * are validation errors, while failed creation, writing, permission changes and flushing are
 * reported as I/O errors. Finding the program's own file relies on the APPIMAGE variable.
 */
#include "desktop/updater/appimage_replacement.h"

#include "core/domain/file_writer.h"
#include "core/util/unicode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>

namespace mq::desktop::updater {
namespace {

namespace fs = std::filesystem;
using util::path_text;

AppError unsuitable_target(std::string message) {
  return AppError::validation(std::move(message));
}

// AT_EACCESS asks for the effective user and group, the ones file operations use, where plain
// access() would ask for the real ones. With several mode bits all must be granted.
bool writable_by_this_process(const fs::path& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The permission bits a replacement gets: the old ones without set-id and sticky bits, plus
// execute for whoever may read.
fs::perms executable_permissions(mode_t old_mode) {
  // The mask drops set-user-id, set-group-id and sticky, which lie above the nine permission bits.
  const mode_t bits = old_mode & 0777;
  // Each read bit sits two places above its execute bit. For 0640 the read bits are 0440, shifted
  // 0110, giving 0750.
  return static_cast<fs::perms>(bits | ((bits & 0444) >> 2));
}

// The path APPIMAGE holds, when it is set to text that is not empty.
std::optional<fs::path> appimage_variable() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr || *value == '\0' || !util::is_valid_utf8(value)) return std::nullopt;
  return fs::path(value);
}

AppError replacement_write_failure(std::string_view step, const fs::path& target, const std::error_code& error) {
  return AppError(ErrorCode::IoError,
                  fmt::format("Could not {} the update beside '{}': {}", step, path_text(target), error.message()));
}

}  // namespace

Result<fs::path> locate_running_appimage() {
  const auto named = appimage_variable();
  if (!named) {
    return fail(
        unsuitable_target("In-app updates need the AppImage this program runs from, and APPIMAGE does not name one"));
  }
  return check_replaceable_file(*named);
}

std::optional<fs::path> running_appimage_file() {
  const auto named = appimage_variable();
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted here although
  // check_replaceable_file refuses it. The test for a missing value must stay first, since the
  // later ones dereference it.
  if (!named || !named->is_absolute() || ::stat(named->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return named;
}

Result<fs::path> check_replaceable_file(const fs::path& path) {
  if (!path.is_absolute()) {
    return fail(unsuitable_target(fmt::format("The AppImage path '{}' is not absolute", path_text(path))));
  }
  struct stat info {};
  // lstat describes the path itself; with stat the symbolic link test below could not be true.
  if (::lstat(path.c_str(), &info) != 0) {
    const std::error_code error = util::last_system_error();
    return fail(
        unsuitable_target(fmt::format("The AppImage '{}' cannot be found: {}", path_text(path), error.message())));
  }
  // A rename onto a link would replace the link and leave the file it points to unchanged.
  if (S_ISLNK(info.st_mode)) {
    return fail(unsuitable_target(fmt::format(
        "The AppImage '{}' is a symbolic link; only a regular file can be replaced in place", path_text(path))));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(unsuitable_target(fmt::format("The AppImage '{}' is not a regular file", path_text(path))));
  }
  if (!writable_by_this_process(path, W_OK)) {
    return fail(unsuitable_target(fmt::format("The AppImage '{}' is not writable by this user", path_text(path))));
  }
  // Creating the temporary file and renaming it change entries of the folder, so the folder needs
  // write and search permission whatever the file's own mode is.
  if (!writable_by_this_process(path.parent_path(), W_OK | X_OK)) {
    return fail(unsuitable_target(
        fmt::format("The folder of the AppImage '{}' is not writable by this user", path_text(path))));
  }
  return path;
}

Result<util::TempFile> create_replacement_file(const fs::path& target, util::FileOps& ops) {
  const fs::path checked = MQ_TRY(check_replaceable_file(target));
  // For "/opt/App.AppImage" the prefix is ".App.AppImage.update-". Using the target's own folder
  // matters because a rename cannot cross file systems.
  const std::string prefix = fmt::format(".{}.update-", path_text(checked.filename()));
  auto temp_file = ops.create_temp_file(checked.parent_path(), prefix);
  if (!temp_file) {
    return fail(ErrorCode::IoError, fmt::format("Could not create the update file beside '{}': {}", path_text(checked),
                                                temp_file.error().message()));
  }
  return std::move(*temp_file);
}

VoidResult install_replacement(util::TempFile file, const fs::path& target, util::FileOps& ops) {
  // Checked again: the target may have changed while the content was being written.
  const fs::path checked = MQ_TRY(check_replaceable_file(target));
  struct stat info {};
  if (::lstat(checked.c_str(), &info) != 0) return fail(AppError::from_io_error(util::last_system_error()));
  // Done through the descriptor before the rename, so the target's name does not refer to a file
  // that lacks its execute bits.
  if (auto changed = ops.set_permissions(file.fd(), executable_permissions(info.st_mode)); !changed) {
    return fail(replacement_write_failure("set the permissions of", checked, changed.error()));
  }
  // The flush has to come before the rename; otherwise a crash could leave the new name pointing
  // at content that had not reached the disk.
  if (auto synced = ops.sync(file.fd()); !synced)
    return fail(replacement_write_failure("flush", checked, synced.error()));
  return domain::persist_with_retry(std::move(file), checked, domain::kFileLockRetries, domain::kFileLockFirstWait,
                                    ops);
}

VoidResult replace_executable(const fs::path& target, std::string_view content, util::FileOps& ops) {
  // Dropping the file on any early return removes it.
  util::TempFile file = MQ_TRY(create_replacement_file(target, ops));
  if (auto written = ops.write_all(file.fd(), content); !written) {
    return fail(replacement_write_failure("write", target, written.error()));
  }
  return install_replacement(std::move(file), target, ops);
}

}  // namespace mq::desktop::updater
