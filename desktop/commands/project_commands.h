#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the project and policy commands.
[[nodiscard]] std::vector<NamedHandler> project_command_handlers();

}  // namespace mq::desktop::commands
