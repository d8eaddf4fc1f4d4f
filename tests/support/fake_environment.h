#pragma once

#include "core/logging/environment.h"

#include <map>
#include <string>

namespace mq::testing {

// An environment holding exactly the given variables.
inline logging::EnvironmentLookup fake_environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace mq::testing
