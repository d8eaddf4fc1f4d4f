#pragma once

#include "core/model/json_reader.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

struct AppInfo {
  std::string name;
  std::string version;
  std::string device_id;
  std::string data_dir;
};
void to_json(json::Json& out, const AppInfo& info);

// The application's folders. Paths are written as text, so one that is not valid UTF-8
// cannot be written.
struct AppConfig {
  std::filesystem::path data_dir;
  std::filesystem::path db_path;
  std::filesystem::path log_dir;
  std::string device_id;
};
[[nodiscard]] Result<json::Json> to_json_value(const AppConfig& config);

struct AppUpdateInfo {
  // "appimage", "deb" (installed under /usr) or "local" (started from its own folder).
  std::string package_type;
  bool supports_in_app_update = false;
  std::string current_version;
  std::string download_url;
};
void to_json(json::Json& out, const AppUpdateInfo& info);

// Why iCloud Drive cannot be used here, in the words of this system.
inline constexpr std::string_view kICloudUnsupportedText =
    "iCloud Drive is only supported on macOS. On Linux, choose another storage provider, such as GitHub.";

struct ICloudPlatformStatus {
  std::string status;
  std::string message;
  bool is_supported = false;

  // On Linux iCloud Drive is never natively available.
  [[nodiscard]] static ICloudPlatformStatus for_this_platform();
};
void to_json(json::Json& out, const ICloudPlatformStatus& status);

struct DatabaseStatus {
  bool is_connected = false;
  uint32_t schema_version = 0;
  std::string db_path;
};
void to_json(json::Json& out, const DatabaseStatus& status);

struct ManifestRebuildResult {
  std::string project_id;
  std::string project_name;
  uint32_t cloud_manifest_version = 0;
  uint64_t tracked_resources_found = 0;
  uint64_t file_states_rebuilt = 0;
  uint64_t disk_files_matched = 0;
  uint64_t disk_files_missing = 0;
  uint64_t pending_changes_cleared = 0;
  std::string status;
  std::string message;
};
void to_json(json::Json& out, const ManifestRebuildResult& result);
// The compact JSON text for the details of the rebuild's activity row.
[[nodiscard]] Result<std::string> rebuild_result_to_json(const ManifestRebuildResult& result);

// The result of a tray action: absent data is written as null.
struct TrayActionResult {
  std::string action{};
  bool success = false;
  std::string message{};
  std::optional<json::Json> data{};
};
void to_json(json::Json& out, const TrayActionResult& result);

// The result of a shortcut action: absent data is left out.
struct ShortcutActionResult {
  std::string action_id{};
  bool success = false;
  std::string message{};
  std::optional<json::Json> data{};
};
void to_json(json::Json& out, const ShortcutActionResult& result);

}  // namespace mq::model
