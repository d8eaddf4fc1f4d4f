/*
 * Turns the sync state into a plain list of menu rows, with no toolkit call. The state comes from
 * the service container or, when that read fails, from a fixed substitute, so a caller can build a
 * menu either way. Rows that act carry an id from tray_row, while the header and project rows are
 * disabled and only inform.
 */
#include "desktop/tray/tray_menu.h"

#include "core/service/app/tray_menu_state.h"
#include "core/service/app/tray_project_row.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::desktop {
namespace {

TrayMenuRow action_row(std::string_view id, std::string_view text) {
  return TrayMenuRow{TrayMenuRow::Kind::Item, std::string(id), std::string(text), true, {}};
}

TrayMenuRow inactive_row(std::string id, std::string text) {
  return TrayMenuRow{TrayMenuRow::Kind::Item, std::move(id), std::move(text), false, {}};
}

TrayMenuRow separator_row() {
  return TrayMenuRow{TrayMenuRow::Kind::Separator, {}, {}, true, {}};
}

TrayMenuRow pause_submenu() {
  TrayMenuRow submenu{TrayMenuRow::Kind::Submenu, {}, "Pause Sync", true, {}};
  submenu.children = {
      action_row(tray_row::kPause15Minutes, "15 minutes"),     action_row(tray_row::kPauseOneHour, "1 hour"),
      action_row(tray_row::kPauseIndefinite, "Until resumed"), separator_row(),
      action_row(tray_row::kResumeSync, "Resume Sync"),
  };
  return submenu;
}

}  // namespace

std::string tray_project_status(const model::ProjectSyncSummary& project) {
  // The pause flag wins over status_text, so a paused project does not show its last sync words.
  if (project.is_paused) return service::tray_row_text({model::TrayRowStatus::Paused, 0});
  return project.status_text;
}

std::vector<TrayMenuRow> tray_menu_rows(const model::TrayMenuState& state) {
  std::vector<TrayMenuRow> rows;
  rows.push_back(inactive_row(std::string(tray_row::kHeader), "Marrowquill \u2022 " + state.status_label));
  rows.push_back(separator_row());
  // Projects keep the order of the state. With seven of them the first five get rows, and with two
  // both do.
  const std::size_t shown = std::min(state.projects.size(), kTrayProjectRowLimit);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& project = state.projects[i];
    // The prefix keeps project ids apart from the fixed row ids: project "42" becomes "proj_42".
    rows.push_back(inactive_row(std::string(tray_row::kProjectPrefix) + project.project_id,
                                fmt::format("  {} ({})", project.project_name, tray_project_status(project))));
  }
  // The header already ended with a separator, so an unconditional one here would put two in a row
  // when there are no projects.
  if (shown > 0) rows.push_back(separator_row());
  rows.push_back(action_row(tray_row::kSyncNow, "Sync Now"));
  rows.push_back(action_row(tray_row::kSyncPush, "Sync to Remote"));
  rows.push_back(action_row(tray_row::kSyncPull, "Sync from Remote"));
  rows.push_back(separator_row());
  rows.push_back(pause_submenu());
  rows.push_back(separator_row());
  rows.push_back(action_row(tray_row::kOpenApp, "Open Marrowquill"));
  rows.push_back(action_row(tray_row::kOpenSettings, "Settings"));
  rows.push_back(separator_row());
  rows.push_back(action_row(tray_row::kQuit, "Quit"));
  return rows;
}

model::TrayMenuState substitute_tray_menu_state() {
  model::TrayMenuState state;
  state.aggregate_state = model::ProjectSyncStatus::Synced;
  state.status_label = "Marrowquill";
  return state;
}

model::TrayMenuState tray_menu_state_or_substitute(service::CoreServiceContainer& container) {
  auto state = service::get_tray_menu_state(container);
  return state ? std::move(*state) : substitute_tray_menu_state();
}

}  // namespace mq::desktop
