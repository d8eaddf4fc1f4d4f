#pragma once

#include "core/logging/environment.h"
#include "core/model/command_results.h"
#include "core/result.h"

#include <filesystem>
#include <string>

namespace mq::desktop {

inline constexpr const char* kDataDirVariable = "MARROWQUILL_DATA_DIR";
inline constexpr const char* kDeviceIdFileName = "device_id";

// ".marrowquill" in the home folder: HOME when it is set (even to an empty value, which leaves
// a relative path), else USERPROFILE. CONFIG_ERROR when neither is set.
[[nodiscard]] Result<std::filesystem::path> default_data_dir(const logging::EnvironmentLookup& environment);

// Creates the folder (with its missing parents) when it cannot be looked at, then restricts
// the folder itself to its owner (0700), also when it existed and was more open. Something
// other than a folder at the path is refused: the application could keep nothing in it.
[[nodiscard]] VoidResult ensure_private_dir(const std::filesystem::path& folder);

// This machine's identity, kept in the data folder's "device_id" file as bare text. A
// missing, empty or blank file gets a fresh UUID, written atomically (a failed write leaves
// the id to this run). A file that cannot be read as text (not UTF-8, not a regular file,
// unreadable) is left alone and this run gets an id of its own.
[[nodiscard]] std::string load_device_id(const std::filesystem::path& data_dir);

// The start-up configuration: the data folder (MARROWQUILL_DATA_DIR trimmed, when it holds
// more than white space, else the default), made private, its private "logs" folder, the
// database path inside it and the device id. The folders are created here; the database is not.
[[nodiscard]] Result<model::AppConfig> load_app_config(
    const logging::EnvironmentLookup& environment = logging::process_environment());

}  // namespace mq::desktop
