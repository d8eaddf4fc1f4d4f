/*
 * Stands in for the desktop shell where there is no window. Requests that need a screen are
 * answered at once, while events and exit codes are recorded under one mutex, so commands on
 * worker threads can report while another thread reads.
 */
#include "desktop/commands/headless_shell.h"

#include <fmt/format.h>

namespace mq::desktop::commands {
namespace {

PortResult no_window(std::string_view label) {
  return std::unexpected(fmt::format("there is no window '{}' in a headless run", label));
}

}  // namespace

PortResult HeadlessShell::show_window(std::string_view label) {
  return no_window(label);
}

PortResult HeadlessShell::focus_window(std::string_view label) {
  return no_window(label);
}

PortResult HeadlessShell::hide_window(std::string_view label) {
  return no_window(label);
}

bool HeadlessShell::is_window_visible(std::string_view) {
  return false;
}

std::optional<std::string> HeadlessShell::pick_folder(const PickerRequest&) {
  return std::nullopt;
}

std::optional<std::string> HeadlessShell::pick_file(const PickerRequest&) {
  return std::nullopt;
}

// Returns to the caller and the process keeps running. Codes are queued, not replaced: 0 and then
// 1 leaves both, in that order.
void HeadlessShell::exit_process(int code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(code);
}

PortResult HeadlessShell::relaunch() {
  return std::unexpected(std::string("a headless run cannot be relaunched"));
}

void HeadlessShell::emit_event(std::string_view event, const model::json::Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, model::json::Json>> HeadlessShell::emitted_events() const {
  // The copy is made while the lock is held, so the caller can walk it while new events arrive.
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<int> HeadlessShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

}  // namespace mq::desktop::commands
