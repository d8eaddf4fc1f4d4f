#include "x11_windows.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace mq::testing {
namespace {

// A window listed by XQueryTree can be gone by the time its name or attributes are asked for
// (the application opens and closes windows while the tests look); Xlib's default handler
// would end the test program over that. The calls report the failure through their results.
int ignore_x_error(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

}  // namespace

X11Windows::X11Windows() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  XSetErrorHandler(ignore_x_error);
}

X11Windows::~X11Windows() {
  XCloseDisplay(display_);
}

std::optional<XWindowId> X11Windows::find(const std::string& title) {
  Window root = DefaultRootWindow(display_);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<XWindowId> found;
  if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool X11Windows::is_mapped(XWindowId window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

void X11Windows::request_close(XWindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

bool X11Windows::press_keys(XWindowId window, const std::string& combination) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) == 0) return false;
  std::vector<KeyCode> keys;
  for (std::size_t start = 0; start <= combination.size();) {
    const std::size_t end = std::min(combination.find('+', start), combination.size());
    const KeySym symbol = XStringToKeysym(combination.substr(start, end - start).c_str());
    const KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
    if (key == 0) return false;
    keys.push_back(key);
    start = end + 1;
  }
  // With no window manager on the display, the window has the focus only when given it.
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  for (const KeyCode key : keys) XTestFakeKeyEvent(display_, key, True, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display_, *key, False, CurrentTime);
  XSync(display_, False);
  return true;
}

}  // namespace mq::testing
