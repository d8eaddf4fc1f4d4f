#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the storage connection and provider commands.
[[nodiscard]] std::vector<NamedHandler> connection_command_handlers();

}  // namespace mq::desktop::commands
