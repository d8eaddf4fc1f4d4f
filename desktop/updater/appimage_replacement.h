#pragma once

#include "core/result.h"
#include "core/util/file_ops.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace mq::desktop::updater {

// The AppImage this program runs from, as the APPIMAGE variable names it, checked with
// check_replaceable_file. Fails when the variable is unset, empty or not text.
[[nodiscard]] Result<std::filesystem::path> locate_running_appimage();

// The AppImage file this program runs from, when APPIMAGE names an absolute path of an existing
// regular file: what a restart starts, since the mounted image this process runs from still
// holds the old version once an update has replaced the file.
[[nodiscard]] std::optional<std::filesystem::path> running_appimage_file();

// An absolute path of an existing regular file (not a symbolic link, never opened, so a FIFO
// or a device cannot block) that this process may write, in a folder it may write: what an
// in-place replacement needs. Fails with the reason otherwise.
[[nodiscard]] Result<std::filesystem::path> check_replaceable_file(const std::filesystem::path& path);

// Replaces an executable without a moment in which it is missing or half-written: the new
// content goes into a hidden temporary file beside it (".<name>.update-XXXXXX"), is flushed
// to disk, gets the old permission bits plus execute wherever read is allowed, and is renamed
// over the target; then the folder is flushed. Whatever fails, or wherever the process is
// killed, the target keeps its old content; on a failure the temporary file is removed.
[[nodiscard]] VoidResult replace_executable(const std::filesystem::path& target, std::string_view content,
                                            util::FileOps& ops = util::system_file_ops());

// The two halves of replace_executable for content written as it arrives: the hidden
// temporary file beside a replaceable target (dropping it removes it), and putting what was
// written into it in place of the target.
[[nodiscard]] Result<util::TempFile> create_replacement_file(const std::filesystem::path& target,
                                                             util::FileOps& ops = util::system_file_ops());
[[nodiscard]] VoidResult install_replacement(util::TempFile file, const std::filesystem::path& target,
                                             util::FileOps& ops = util::system_file_ops());

}  // namespace mq::desktop::updater
