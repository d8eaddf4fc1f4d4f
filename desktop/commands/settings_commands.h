#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of the user settings and the onboarding version.
[[nodiscard]] std::vector<NamedHandler> settings_command_handlers();

}  // namespace mq::desktop::commands
