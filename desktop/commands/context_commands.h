#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the context file and watcher commands.
[[nodiscard]] std::vector<NamedHandler> context_command_handlers();

}  // namespace mq::desktop::commands
