#include "desktop/commands/connection_commands.h"

namespace mq::desktop::commands {

// None yet: every command of this group answers that it is not available yet.
std::vector<NamedHandler> connection_command_handlers() {
  return {};
}

}  // namespace mq::desktop::commands
