#pragma once

#include "core/util/numbered_name.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mq::desktop {

// True for the address of data the application's own page made ("blob:" followed by the
// page's origin and a slash): the one kind of download the window saves.
[[nodiscard]] bool is_page_blob(std::string_view uri, std::string_view app_origin);

// The name a download suggests, reduced to a plain file name: its last path part only,
// control characters as "_", and "download" for a name that is empty or only dots.
[[nodiscard]] std::string download_file_name(std::string_view suggested);

// The longest file name a Linux file system takes, in bytes.
inline constexpr size_t kMaxDownloadNameBytes = util::kMaxFileNameBytes;

// Where a download is saved in the folder: under its file name or, while something of that
// name exists there, with " (1)", " (2)", ... before the extension, so no file is replaced.
// A name longer than kMaxDownloadNameBytes has its stem shortened, on a whole UTF-8
// character, so the name with its number and extension fits. Fails, with the reason, when
// the folder cannot be searched (anything but "no such file" when a name is looked up).
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_destination(
    const std::filesystem::path& folder, std::string_view suggested);

}  // namespace mq::desktop
