#pragma once

#include <string>
#include <string_view>

namespace mq::desktop {

// The shell's own commands the page may call, addressed "plugin:{plugin}|{command}". The
// grant is fixed at build time: the read-only window and web-view queries, events,
// resources, paths, images, menus, the tray, the dialog plugin's message boxes and the
// updater, for the window "main" (or any window) and pages of the application's own origin.
// No command that changes a window or ends the application is granted: the page uses the
// program's own commands for those.
struct PluginCall {
  std::string plugin;
  std::string command;
};

// Splits "plugin:{plugin}|{command}" at the first "|"; nothing for a name without the prefix
// or the bar.
[[nodiscard]] bool is_plugin_command(std::string_view name);
[[nodiscard]] bool split_plugin_command(std::string_view name, PluginCall& call);

// Whether the grant lets the window with this label, showing a page of this origin, call the
// named plugin command. `app_origin` is the application's own origin.
[[nodiscard]] bool plugin_command_allowed(std::string_view name, std::string_view window_label,
                                          std::string_view page_origin, std::string_view app_origin);

// "Command {name} not allowed by ACL", the name as sent.
[[nodiscard]] std::string acl_refusal(std::string_view name);

}  // namespace mq::desktop
