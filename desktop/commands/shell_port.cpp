/*
 * Defaults for a shell that overrides neither operation: addresses go to the system browser
 * opener, and close answers are refused with an error.
 */
#include "desktop/commands/shell_port.h"

#include "core/provider/oauth_flow.h"

namespace mq::desktop::commands {

VoidResult ShellPort::open_external_url(std::string_view url) {
  return provider::open_system_browser(url);
}

std::expected<bool, std::string> ShellPort::answer_close_request(std::uint64_t, CloseAnswer) {
  return std::unexpected(std::string("this shell asks the page about no close"));
}

}  // namespace mq::desktop::commands
