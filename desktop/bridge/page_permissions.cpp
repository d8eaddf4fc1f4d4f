/*
 * Decides which plugin commands a page may call. A name is split into plugin and command, the
 * caller's origin and window are checked, and the name is then looked up in a fixed, sorted table.
 * What is not in the table is refused, so a new plugin command needs an entry here before the page
 * can reach it. The functions keep no state and can be called from several threads at once.
 */
#include "desktop/bridge/page_permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace mq::desktop {
namespace {

// Marks a name as a plugin command. The comparison is case-sensitive, so "Plugin:event|listen"
// counts as an ordinary command name.
constexpr std::string_view kPrefix = "plugin:";

// Sorted, so a lookup is a binary search.
constexpr auto kGranted = std::to_array<std::string_view>({
    "plugin:app|default_window_icon",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
});

// binary_search gives wrong answers on an unsorted table, so an entry put in the wrong place stops
// the build. The order is by byte value, in which "|" comes after the letters and "_".
static_assert(std::ranges::is_sorted(kGranted));

// The grant names the window "main" and the pattern "*", which any labelled window matches.
bool window_granted(std::string_view label) {
  return !label.empty();
}

}  // namespace

// Looks at the prefix alone: "plugin:event" without a bar is a plugin command too, which
// plugin_command_allowed then refuses because it cannot be split.
bool is_plugin_command(std::string_view name) {
  return name.starts_with(kPrefix);
}

// Splits at the first bar: "plugin:event|listen" gives "event" and "listen", while a second bar
// would stay in the command part. `call` is written only on success, and either part may be empty.
bool split_plugin_command(std::string_view name, PluginCall& call) {
  if (!is_plugin_command(name)) return false;
  const auto rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  call.plugin = std::string(rest.substr(0, bar));
  call.command = std::string(rest.substr(bar + 1));
  return true;
}

bool plugin_command_allowed(std::string_view name, std::string_view window_label, std::string_view page_origin,
                            std::string_view app_origin) {
  PluginCall call;
  if (!split_plugin_command(name, call)) return false;
  // Only local content is granted; a remote page has no permission at all.
  if (page_origin != app_origin || !window_granted(window_label)) return false;
  // Puts the two parts back into the form the table uses. As the split drops only the prefix and
  // the first bar, the key equals the name that came in, and the lookup is an exact match without
  // wildcards.
  const std::string key = fmt::format("plugin:{}|{}", call.plugin, call.command);
  return std::ranges::binary_search(kGranted, std::string_view(key));
}

// Only builds the text and decides nothing; the name is repeated as the page sent it.
std::string acl_refusal(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

}  // namespace mq::desktop
