#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the window, picker and exit commands.
[[nodiscard]] std::vector<NamedHandler> window_command_handlers();

}  // namespace mq::desktop::commands
