#include "desktop/commands/shell_port.h"

#include "core/provider/oauth_flow.h"

namespace mq::desktop::commands {

VoidResult ShellPort::open_external_url(std::string_view url) {
  return provider::open_system_browser(url);
}

}  // namespace mq::desktop::commands
