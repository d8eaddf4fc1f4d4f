#include "desktop/commands/sync_commands.h"

namespace mq::desktop::commands {

// None yet: every command of this group answers that it is not available yet.
std::vector<NamedHandler> sync_command_handlers() {
  return {};
}

}  // namespace mq::desktop::commands
