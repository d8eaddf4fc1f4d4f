#pragma once

#include <webkit2/webkit2.h>

namespace mq::desktop::shell {

// For the start-up benchmark: when MARROWQUILL_READY_FILE names a file, the first time the
// view's page has rendered its content (the element `selector` has children and a frame has
// been painted after that), the CLOCK_MONOTONIC time in nanoseconds is written to the file.
// Without the variable nothing is watched.
void watch_first_render(WebKitWebView* view, const char* selector);

}  // namespace mq::desktop::shell
