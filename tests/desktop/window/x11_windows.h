#pragma once

#include <optional>
#include <string>

struct _XDisplay;

namespace mq::testing {

// An X window id (Xlib's Window), kept apart from Xlib's macros.
using XWindowId = unsigned long;

// The test's own connection to the X display the application runs on: finds the top-level
// window by its title, tells whether it is mapped, and asks it to close as a window manager
// would (WM_DELETE_WINDOW).
class X11Windows {
 public:
  X11Windows();
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  [[nodiscard]] std::optional<XWindowId> find(const std::string& title);
  [[nodiscard]] bool is_mapped(XWindowId window);
  void request_close(XWindowId window);

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace mq::testing
