#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the synchronisation, restore and reconciliation commands.
[[nodiscard]] std::vector<NamedHandler> sync_command_handlers();

}  // namespace mq::desktop::commands
