#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the shortcut and tray actions.
[[nodiscard]] std::vector<NamedHandler> action_command_handlers();

}  // namespace mq::desktop::commands
