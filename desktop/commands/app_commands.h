#pragma once

#include "desktop/commands/command_table.h"

#include <vector>

namespace mq::desktop::commands {

// The handlers of get_app_info, get_app_config, get_update_environment and open_external_url.
[[nodiscard]] std::vector<NamedHandler> app_command_handlers();

}  // namespace mq::desktop::commands
