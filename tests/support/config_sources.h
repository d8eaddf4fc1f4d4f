#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/provider/client_config.h"

namespace mq::testing {

// Settings holding exactly these variables, with ".env" files looked up under `folder`.
inline provider::ConfigSources config_sources(std::map<std::string, std::string> variables,
                                              const std::filesystem::path& folder) {
  provider::ConfigSources sources;
  sources.environment = [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  sources.working_directory = folder;
  return sources;
}

}  // namespace mq::testing
