#include "desktop/commands/settings_commands.h"

namespace mq::desktop::commands {

// None yet: every command of this group answers that it is not available yet.
std::vector<NamedHandler> settings_command_handlers() {
  return {};
}

}  // namespace mq::desktop::commands
