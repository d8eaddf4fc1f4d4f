#pragma once

#include <string_view>

namespace mq::desktop::commands {

// Whether a text from the page is a web address the browser may be given: an absolute
// http:// or https:// address (scheme in any letter case) with a well-formed host, an
// optional user part and a numeric port, and no blank, control character or invalid UTF-8
// anywhere. File paths, other schemes and texts that start with "-" (an opener would read
// them as options) are refused.
[[nodiscard]] bool is_openable_web_link(std::string_view text);

}  // namespace mq::desktop::commands
