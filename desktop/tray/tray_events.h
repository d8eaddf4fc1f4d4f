#pragma once

#include "core/model/command_results.h"
#include "core/model/sync_state.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "desktop/commands/shell_port.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mq::desktop {

// The event the tray's Settings row sends the page after it brought the window forward.
inline constexpr std::string_view kNavigateViewEvent = "navigate-view";

// What the tray's handlers reach: the core (every task works on its own copy), the shell's
// window and exit operations, and the workers the action rows run on. `ask_to_quit`, when
// set, takes the Quit row instead (the application asks the page first, which may hold the
// quit for unsaved text, and then runs the quit task itself).
struct TrayContext {
  service::CoreServiceContainer container;
  std::shared_ptr<commands::ShellPort> shell;
  asio::any_io_executor workers;
  std::function<void()> ask_to_quit{};
  // When set, takes what an action row's task did once it has ended, on that task's worker:
  // the outcome in words (tray_action_outcome_text) and the tray's state read after it. The
  // tray shows them, so a sync that halted or failed never goes unsaid.
  std::function<void(std::string outcome, model::TrayMenuState state)> show_outcome{};
};

// What the tray says a finished action did: the action's own answer (which names each project
// whose sync did not finish, and why), or "Tray action failed: " and the error in plain words.
[[nodiscard]] std::string tray_action_outcome_text(const Result<model::TrayActionResult>& outcome);

// Carries out the chosen menu row (its id matched byte for byte) and returns at once. The
// sync, pause and resume rows start a task that runs the tray action on every project; its
// outcome goes to `show_outcome` when set. Quit calls `ask_to_quit`, or without one starts the tray's quit task. "Open
// Marrowquill" shows and focuses the window; "Settings" does the same, then sends "navigate-view" with "settings". Each
// window step runs whatever the previous one gave. Any other id (the header, a project row) does nothing. Called on the
// toolkit's thread; never waits for an action.
void handle_tray_menu_event(const TrayContext& context, std::string_view row_id);

// The tray's quit: the exit flush (collected file changes reach the pending queue; a failure
// does not stop the exit), then the shell is asked to end the process with code 0.
void tray_quit_task(service::CoreServiceContainer& container, commands::ShellPort& shell);

// A pointer event on the tray icon, as a tray that reports them would describe it.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };

  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

// A left click, on its release, hides a visible main window and shows and focuses a hidden
// one (without restoring it from minimised); every other event is ignored, as is the failure
// of any window operation. The appindicator tray never reports clicks (the desktop opens its
// menu itself), so this serves trays that do.
void on_tray_icon_click(commands::ShellPort& shell, const TrayIconEvent& event);

}  // namespace mq::desktop
