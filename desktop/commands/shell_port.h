#pragma once

#include "core/model/json_reader.h"
#include "core/result.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mq::desktop::commands {

// A window or process operation of the shell: nothing, or the toolkit's error text.
using PortResult = std::expected<void, std::string>;

// What a native chooser is opened with: its title and, when set, the folder it starts in.
struct PickerRequest {
  std::string title;
  std::optional<std::string> start_folder;
};

// The page's answer to a close or quit the shell asked it about: it holds the close while it
// asks the user (unsaved text), or the shell may go on.
enum class CloseAnswer { Hold, Proceed };

// Everything the commands need of the desktop shell. The GTK shell implements it; tests and
// the headless runner use a shell without a window. Every operation may be called from any
// thread: an implementation that must run on its toolkit's thread marshals the call there.
class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // The window with this label (the one that hosts the calling web view).
  virtual PortResult show_window(std::string_view label) = 0;
  virtual PortResult focus_window(std::string_view label) = 0;
  virtual PortResult hide_window(std::string_view label) = 0;
  [[nodiscard]] virtual bool is_window_visible(std::string_view label) = 0;

  // The native choosers; each blocks its caller (a worker, never the toolkit's thread) until
  // the user answers. The chosen path, or none when the user cancelled.
  [[nodiscard]] virtual std::optional<std::string> pick_folder(const PickerRequest& request) = 0;
  [[nodiscard]] virtual std::optional<std::string> pick_file(const PickerRequest& request) = 0;

  // Ends the process with the code; does not return in the real shell.
  virtual void exit_process(int code) = 0;
  // Starts a new instance of the application and ends this one; returns only on failure.
  virtual PortResult relaunch() = 0;

  // Sends a named event with its JSON payload to every web view; a failure is ignored.
  virtual void emit_event(std::string_view event, const model::json::Json& payload) = 0;

  // Hands the page's answer to the close request of that id: true when that request was still
  // open and took it, false for one already settled or never sent. The default is a shell that
  // never asks the page (every answer is refused).
  virtual std::expected<bool, std::string> answer_close_request(std::uint64_t request_id, CloseAnswer answer);

  // Hands a web address, already checked to be an absolute http or https one, to the
  // desktop's URL opener without waiting for it. The default runs "xdg-open" (found on PATH)
  // with the address as its one argument, never through a shell.
  virtual VoidResult open_external_url(std::string_view url);
};

}  // namespace mq::desktop::commands
