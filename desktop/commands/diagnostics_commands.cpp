#include "desktop/commands/diagnostics_commands.h"

namespace mq::desktop::commands {

// None yet: every command of this group answers that it is not available yet.
std::vector<NamedHandler> diagnostics_command_handlers() {
  return {};
}

}  // namespace mq::desktop::commands
