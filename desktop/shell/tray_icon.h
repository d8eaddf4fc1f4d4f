#pragma once

#include "desktop/shell/app_indicator_library.h"
#include "desktop/tray/tray_events.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace mq::desktop::shell {

// The tray item's identity and the text the desktop shows for it.
inline constexpr std::string_view kTrayId = "marrowquill-tray";
inline constexpr std::string_view kTrayTitle = "Marrowquill \u2014 AI Context Sync";

// The rows of the built menu the tray writes again: each action row's item by its id, and the
// row under the header that tells what the last action row did (hidden until one has).
struct TrayRowWidgets {
  std::map<std::string, GtkWidget*, std::less<>> items;
  GtkWidget* outcome = nullptr;
};

// The tray icon and its menu, built once at start-up and kept for the life of the process.
// The menu's rows are never added or taken away; its rows act on what exists when they are
// chosen. Once an action row's task has ended, the header and the project rows show the state
// read after it, and the row under the header says what the action did. Main thread only.
class TrayIcon {
 public:
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Builds the menu from the container's tray summary (a substitute when it cannot be read),
  // writes the icon image into the private runtime folder and hands both to the indicator
  // library. Nothing, with a warning logged, when the icon cannot be decoded or written or
  // the library is missing: the application then runs with its window alone.
  [[nodiscard]] static std::unique_ptr<TrayIcon> build(TrayContext context, std::span<const std::uint8_t> icon_png);

  // Whether the desktop shows the icon now: the indicator is registered with a tray host.
  // Without a host the library keeps the indicator all the same, with nowhere to show it.
  [[nodiscard]] bool shown() const;

 private:
  explicit TrayIcon(TrayContext context) : context_(std::move(context)) {}

  // The toolkit menu of the rows; each action row calls the menu-event handler with its id.
  void build_menu();

  TrayContext context_;
  // Shared with the tasks' outcomes, which reach it only while the tray still has it.
  std::shared_ptr<TrayRowWidgets> widgets_ = std::make_shared<TrayRowWidgets>();
  std::shared_ptr<AppIndicatorLibrary> library_;
  GtkWidget* menu_ = nullptr;
  GObject* indicator_ = nullptr;
};

// Where the tray's image is written: a folder of this user's own under the runtime folder.
[[nodiscard]] std::filesystem::path tray_icon_folder();

}  // namespace mq::desktop::shell
