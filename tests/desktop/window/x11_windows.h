#pragma once

#include <optional>
#include <string>

struct _XDisplay;

namespace mq::testing {

// An X window id (Xlib's Window), kept apart from Xlib's macros.
using XWindowId = unsigned long;

// The test's own connection to the X display the application runs on: finds the top-level
// window by its title, tells whether it is mapped, asks it to close as a window manager would
// (WM_DELETE_WINDOW), and presses keys on it as the keyboard would (XTEST): the key names the
// X server gives them, which the web view sees, not those a WebDriver key action makes up.
class X11Windows {
 public:
  X11Windows();
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  [[nodiscard]] std::optional<XWindowId> find(const std::string& title);
  [[nodiscard]] bool is_mapped(XWindowId window);
  void request_close(XWindowId window);
  // Gives the window the input focus, then presses the keys of `combination` (X key names
  // joined by "+", held in order and let go in reverse: "Shift_L+Tab", "Return"); false when a
  // name has no key on the keyboard map or the display has no XTEST.
  bool press_keys(XWindowId window, const std::string& combination);

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace mq::testing
