#pragma once

#include "core/logging/environment.h"

#include <string>
#include <string_view>

namespace mq::logging {

// The text with service tokens, bearer and token phrases, private-key blocks and the values of
// secret key-value pairs replaced by "[REDACTED]". Never fails.
[[nodiscard]] std::string redact_secrets(std::string_view text);

// The text with home-folder paths ($HOME, %USERPROFILE%, /home/<user>, /Users/<user>,
// X:\Users\<user>) replaced by "~". Reads the environment at every call.
[[nodiscard]] std::string anonymize_home_paths(std::string_view text);
[[nodiscard]] std::string anonymize_home_paths(std::string_view text, const EnvironmentLookup& environment);

// redact_secrets, then anonymize_home_paths: what every log output applies to every line.
[[nodiscard]] std::string sanitize_log_text(std::string_view text, const EnvironmentLookup& environment);

}  // namespace mq::logging
