#pragma once

#include "desktop/commands/shell_port.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mq::desktop::commands {

// The shell of a run without a window (the headless runner, the tests): window operations
// fail, choosers answer as if cancelled, and events and exit requests are only kept, so a
// caller can look at them. Links go to the real opener.
class HeadlessShell : public ShellPort {
 public:
  PortResult show_window(std::string_view label) override;
  PortResult focus_window(std::string_view label) override;
  PortResult hide_window(std::string_view label) override;
  [[nodiscard]] bool is_window_visible(std::string_view label) override;

  [[nodiscard]] std::optional<std::string> pick_folder(const PickerRequest& request) override;
  [[nodiscard]] std::optional<std::string> pick_file(const PickerRequest& request) override;

  void exit_process(int code) override;
  PortResult relaunch() override;

  void emit_event(std::string_view event, const model::json::Json& payload) override;

  // What was asked of the shell so far, oldest first.
  [[nodiscard]] std::vector<std::pair<std::string, model::json::Json>> emitted_events() const;
  [[nodiscard]] std::vector<int> exit_requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, model::json::Json>> events_;
  std::vector<int> exit_requests_;
};

}  // namespace mq::desktop::commands
