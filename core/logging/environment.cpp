/*
 * Wraps std::getenv so that a variable set to empty text stays distinct from an unset one.
 */
#include "core/logging/environment.h"

#include <cstdlib>

namespace mq::logging {

EnvironmentLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace mq::logging
