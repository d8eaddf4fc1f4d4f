#pragma once

#include "desktop/app/app_handle.h"
#include "desktop/bridge/event_listeners.h"
#include "desktop/commands/shell_port.h"
#include "desktop/shell/main_window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mq::desktop::shell {

// What the shell needs of the application to end or restart it (main thread).
struct ShellExits {
  std::function<void(int code)> quit;
  // Starts the new process; the application then quits with 0. The text of a failure.
  std::function<std::expected<void, std::string>()> relaunch;
  // The page's answer to a close request; true when that request was open and took it.
  std::function<bool(std::uint64_t request_id, commands::CloseAnswer answer)> close_answer;
};

// The GTK side of the command layer's shell port, and the application handle events go out
// through. Callable from any thread: each operation runs on the main loop (the caller waits
// for window operations and choosers; events and exits are only queued, in order).
class GtkShell final : public commands::ShellPort, public AppHandle {
 public:
  GtkShell(std::shared_ptr<EventListeners> listeners, ShellExits exits)
      : listeners_(std::move(listeners)), exits_(std::move(exits)) {}

  // The window, once it exists (main thread); null when it is gone.
  void set_window(MainWindow* window) { window_ = window; }
  [[nodiscard]] MainWindow* window() const { return window_; }

  commands::PortResult show_window(std::string_view label) override;
  commands::PortResult focus_window(std::string_view label) override;
  commands::PortResult hide_window(std::string_view label) override;
  [[nodiscard]] bool is_window_visible(std::string_view label) override;
  // Shows, restores and focuses the window, each step regardless of the others (a later start
  // handing over does this).
  void bring_forward();

  [[nodiscard]] std::optional<std::string> pick_folder(const commands::PickerRequest& request) override;
  [[nodiscard]] std::optional<std::string> pick_file(const commands::PickerRequest& request) override;

  void exit_process(int code) override;
  commands::PortResult relaunch() override;
  std::expected<bool, std::string> answer_close_request(std::uint64_t request_id,
                                                        commands::CloseAnswer answer) override;

  void emit_event(std::string_view event, const model::json::Json& payload) override { emit(event, payload); }
  void emit(std::string_view event, const json::Json& payload) override;
  // One channel message to the page callback of that id; delivered on the main loop in the
  // order of the calls, ahead of any answer sent after it.
  void deliver_to_callback(std::uint64_t callback_id, const json::Json& message);

 private:
  enum class WindowOperation { Show, Focus, Hide };
  // Runs a window operation on the main loop for the window with that label.
  commands::PortResult on_window(std::string_view label, WindowOperation operation);
  std::optional<std::string> pick(const commands::PickerRequest& request, GtkFileChooserAction action);

  std::shared_ptr<EventListeners> listeners_;
  ShellExits exits_;
  MainWindow* window_ = nullptr;
};

}  // namespace mq::desktop::shell
