#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace mq::desktop::shell {

// The event that tells the page where a file it handed over was saved: {"path": "..."}.
inline constexpr std::string_view kPageDownloadSavedEvent = "page-download-saved";

// Told the path of each file saved whole; called on the main thread.
using DownloadSaved = std::function<void(const std::string& path)>;

// Files the page hands over as downloads (the diagnostics export) are saved into the user's
// Downloads folder (the home folder when none is set up) under the name the page gave, never
// over an existing file, and `saved` is told where. A download of anything but data the page
// made itself is cancelled. `saved` is kept for the life of the context.
void save_page_downloads(WebKitWebContext* context, DownloadSaved saved);

}  // namespace mq::desktop::shell
