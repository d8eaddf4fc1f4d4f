#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the diagnostics and recovery commands.
[[nodiscard]] std::vector<NamedHandler> diagnostics_command_handlers();

}  // namespace mq::desktop::commands
