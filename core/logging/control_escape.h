#pragma once

#include <string>
#include <string_view>

namespace mq::logging {

// The text with every control character written as an escape ("\n", "\r", "\x1b", "\u0085",
// "\u2028"), so text from outside (a redirect's error description, a server's answer) can
// neither start a log line of its own nor drive the terminal. One line ending at the very end is
// kept as it is. Tabs stay: they cannot break a line.
[[nodiscard]] std::string escape_control_characters(std::string_view line);

}  // namespace mq::logging
