#pragma once

#include "core/model/command_results.h"
#include "core/model/result.h"

#include <functional>
#include <optional>
#include <string>

namespace mq::desktop::commands {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The data folder of the headless runner, found as the application finds its own: the
// trimmed MARROWQUILL_DATA_DIR when not blank, else ".marrowquill" in the home folder
// (HOME, else USERPROFILE). The folder and its "logs" folder are created and made private
// (0700); the device id is the trimmed text of "device_id", or a new one written there.
[[nodiscard]] Result<model::AppConfig> load_invoke_config(const EnvironmentLookup& environment);

}  // namespace mq::desktop::commands
