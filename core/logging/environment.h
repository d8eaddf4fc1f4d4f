#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mq::logging {

// Reads one environment variable: its value when set, nothing when unset. Passed in so that
// tests can give the logging code an environment of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The real process environment, read afresh at every call.
[[nodiscard]] EnvironmentLookup process_environment();

}  // namespace mq::logging
