#include "desktop/tray/tray_events.h"

#include "core/provider/http/store_error_text.h"
#include "core/service/app/diagnostics_service.h"
#include "core/util/time_format.h"
#include "desktop/commands/action_commands.h"
#include "desktop/commands/command_registry.h"
#include "desktop/tray/tray_menu.h"

#include <fmt/format.h>
#include <asio/post.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace mq::desktop {
namespace {

// A menu row that runs a tray action on every project.
struct TrayActionRow {
  std::string_view row_id;
  std::string_view action;
  std::optional<std::uint64_t> duration_seconds;
};

constexpr std::uint64_t kFifteenMinutes = 900;
constexpr std::uint64_t kOneHour = 3600;

constexpr std::array<TrayActionRow, 7> kTrayActionRows{{
    {tray_row::kSyncNow, "sync_now", std::nullopt},
    {tray_row::kSyncPush, "sync_to_remote", std::nullopt},
    {tray_row::kSyncPull, "sync_from_remote", std::nullopt},
    {tray_row::kPause15Minutes, "pause_sync", kFifteenMinutes},
    {tray_row::kPauseOneHour, "pause_sync", kOneHour},
    {tray_row::kPauseIndefinite, "pause_sync", std::nullopt},
    {tray_row::kResumeSync, "resume_sync", std::nullopt},
}};

const TrayActionRow* tray_action_row(std::string_view row_id) {
  for (const auto& row : kTrayActionRows) {
    if (row.row_id == row_id) return &row;
  }
  return nullptr;
}

// Runs the job as a task of its own that nothing awaits; whatever it gives or throws is dropped.
template <typename Job>
void start_detached(const asio::any_io_executor& workers, Job job) {
  asio::post(workers, [job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
    }
  });
}

void bring_window_forward(commands::ShellPort& shell) {
  (void)shell.show_window(commands::kMainWindow);
  (void)shell.focus_window(commands::kMainWindow);
}

}  // namespace

std::string tray_action_outcome_text(const Result<model::TrayActionResult>& outcome) {
  if (!outcome) {
    return fmt::format("Tray action failed: {}", provider::in_plain_words(outcome.error(), util::now_utc()).message);
  }
  return outcome->message;
}

void handle_tray_menu_event(const TrayContext& context, std::string_view row_id) {
  if (const TrayActionRow* row = tray_action_row(row_id)) {
    start_detached(context.workers, [container = context.container, show = context.show_outcome, action = row->action,
                                     duration = row->duration_seconds]() mutable {
      const auto outcome = commands::execute_tray_action(container, action, std::nullopt, duration);
      // The state is read here, on the worker: the toolkit's thread only shows it.
      if (show) show(tray_action_outcome_text(outcome), tray_menu_state_or_substitute(container));
    });
    return;
  }
  if (row_id == tray_row::kQuit) {
    if (context.ask_to_quit) {
      context.ask_to_quit();
      return;
    }
    start_detached(context.workers, [container = context.container, shell = context.shell]() mutable {
      tray_quit_task(container, *shell);
    });
    return;
  }
  if (row_id == tray_row::kOpenApp || row_id == tray_row::kOpenSettings) {
    bring_window_forward(*context.shell);
    if (row_id == tray_row::kOpenSettings) context.shell->emit_event(kNavigateViewEvent, model::json::Json("settings"));
  }
}

void tray_quit_task(service::CoreServiceContainer& container, commands::ShellPort& shell) {
  (void)service::flush_on_exit(container, service::kExitFlushLimit);
  shell.exit_process(0);
}

void on_tray_icon_click(commands::ShellPort& shell, const TrayIconEvent& event) {
  if (event.kind != TrayIconEvent::Kind::Click || event.button != TrayIconEvent::Button::Left ||
      event.state != TrayIconEvent::ButtonState::Up) {
    return;
  }
  if (shell.is_window_visible(commands::kMainWindow)) {
    (void)shell.hide_window(commands::kMainWindow);
    return;
  }
  bring_window_forward(shell);
}

}  // namespace mq::desktop
