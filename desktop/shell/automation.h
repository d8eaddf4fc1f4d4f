#pragma once

#include "desktop/commands/command_registry.h"
#include "desktop/shell/main_window.h"

#include <webkit2/webkit2.h>

#include <functional>

namespace mq::desktop::shell {

// The --automation mode, off unless asked for: WebKitWebDriver may drive the window. The
// view is then made when the driver's session asks for it, not at start-up.
struct AutomationHooks {
  std::function<WebKitWebView*()> create_view;
};
void allow_automation(WebKitWebContext* context, AutomationHooks hooks);

// What the window tests use besides the page's own commands (automation mode only):
// "automation_emit_sync_events" makes two threads send 50 sync-progress events each through
// the application's sync-event sink at once, as two synchronisations would.
inline constexpr std::string_view kEmitTestEventsCommand = "automation_emit_sync_events";
[[nodiscard]] VoidResult register_automation_commands(commands::CommandRegistry& registry);

}  // namespace mq::desktop::shell
