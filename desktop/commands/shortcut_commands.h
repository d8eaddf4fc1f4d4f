#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the shortcut settings and the tray summary.
[[nodiscard]] std::vector<NamedHandler> shortcut_command_handlers();

}  // namespace mq::desktop::commands
