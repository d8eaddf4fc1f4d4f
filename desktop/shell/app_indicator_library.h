#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

namespace mq::desktop::shell {

// Names the tray library is looked for under, in order; the variable below replaces them.
inline constexpr const char* kAyatanaIndicatorLibrary = "libayatana-appindicator3.so.1";
inline constexpr const char* kLegacyIndicatorLibrary = "libappindicator3.so.1";
// When set, the only library name tried (so a run without the library can be staged).
inline constexpr const char* kTrayLibraryVariable = "MARROWQUILL_TRAY_LIBRARY";

// The appindicator library, opened at run time: the program starts and runs windowed on a
// desktop that lacks it. The indicator exports its menu over D-Bus to the desktop's
// StatusNotifier host. Main thread only; kept open for the life of the process.
class AppIndicatorLibrary {
 public:
  // The first library that opens and has every function used here; else the loader's error
  // for the last name tried.
  [[nodiscard]] static std::expected<std::shared_ptr<AppIndicatorLibrary>, std::string> open();

  AppIndicatorLibrary(const AppIndicatorLibrary&) = delete;
  AppIndicatorLibrary& operator=(const AppIndicatorLibrary&) = delete;

  // A new indicator (an application-status item) whose icon is the named image of the theme
  // folder; null when the library refuses.
  [[nodiscard]] GObject* create(const std::string& id, const std::string& icon_name,
                                const std::string& icon_folder) const;
  void set_title(GObject* indicator, const std::string& title) const;
  // Hands the menu to the indicator, which exports it and keeps a reference to it.
  void set_menu(GObject* indicator, GtkMenu* menu) const;
  void activate(GObject* indicator) const;

 private:
  using NewWithPath = GObject* (*)(const char* id, const char* icon_name, int category, const char* icon_theme_path);
  using SetStatus = void (*)(GObject* indicator, int status);
  using SetMenu = void (*)(GObject* indicator, GtkMenu* menu);
  using SetTitle = void (*)(GObject* indicator, const char* title);

  AppIndicatorLibrary() = default;
  // Looks up every function; the name of the first one missing on failure.
  std::expected<void, std::string> bind();

  void* handle_ = nullptr;
  NewWithPath new_with_path_ = nullptr;
  SetStatus set_status_ = nullptr;
  SetMenu set_menu_ = nullptr;
  SetTitle set_title_ = nullptr;
};

}  // namespace mq::desktop::shell
