#pragma once

#include "core/model/sync_state.h"
#include "core/service/core_service_container.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mq::desktop {

// One row of the tray menu as the toolkit menu is built from it. Action rows carry the id
// the menu-event handler acts on; a separator has neither id nor text; a submenu holds its
// own rows.
struct TrayMenuRow {
  enum class Kind { Item, Separator, Submenu };

  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = false;
  std::vector<TrayMenuRow> children;

  bool operator==(const TrayMenuRow&) const = default;
};

// At most this many projects get a row; the rest are left out without a "more" row.
inline constexpr std::size_t kTrayProjectRowLimit = 5;

// The row ids the menu-event handler knows.
namespace tray_row {
inline constexpr std::string_view kHeader = "tray_header";
inline constexpr std::string_view kProjectPrefix = "proj_";
inline constexpr std::string_view kSyncNow = "sync_now";
inline constexpr std::string_view kSyncPush = "sync_push";
inline constexpr std::string_view kSyncPull = "sync_pull";
inline constexpr std::string_view kPause15Minutes = "pause_15m";
inline constexpr std::string_view kPauseOneHour = "pause_1h";
inline constexpr std::string_view kPauseIndefinite = "pause_indefinite";
inline constexpr std::string_view kResumeSync = "resume_sync";
inline constexpr std::string_view kOpenApp = "open_app";
inline constexpr std::string_view kOpenSettings = "open_settings";
inline constexpr std::string_view kQuit = "quit";
}  // namespace tray_row

// The status a project row shows in parentheses: "⏸ Paused" when the summary says paused,
// else the words the core gave the row from the project's per-file sync state ("✓ Synced"
// only when every file's copies agree).
[[nodiscard]] std::string tray_project_status(const model::ProjectSyncSummary& project);

// The rows top to bottom: the header, up to five project rows (then a separator only when
// there was one), the three sync rows, the "Pause Sync" submenu, the window rows and Quit.
// Texts are literal: an underscore in a project name is shown as it is.
[[nodiscard]] std::vector<TrayMenuRow> tray_menu_rows(const model::TrayMenuState& state);

// What the menu shows when the state cannot be read: "Marrowquill" as the status, no projects.
[[nodiscard]] model::TrayMenuState substitute_tray_menu_state();

// The state the menu is built from: the container's tray summary, or the substitute when it
// cannot be read (a failure the menu does not report).
[[nodiscard]] model::TrayMenuState tray_menu_state_or_substitute(service::CoreServiceContainer& container);

}  // namespace mq::desktop
