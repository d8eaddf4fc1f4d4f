#pragma once

#include <webkit2/webkit2.h>

namespace mq::desktop::shell {

// Files the page hands over as downloads (the diagnostics export) are saved into the user's
// Downloads folder (the home folder when none is set up) under the name the page gave, never
// over an existing file. A download of anything but data the page made itself is cancelled.
void save_page_downloads(WebKitWebContext* context);

}  // namespace mq::desktop::shell
