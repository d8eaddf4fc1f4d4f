/*
 * Turns the result records of commands into JSON objects with camelCase keys. The to_json
 * overloads are picked by overload resolution when a json::Json is built from a record, as
 * rebuild_result_to_json does. They return nothing and so cannot report a failure; the
 * application's folders go through to_json_value instead, which returns a Result because a path
 * may not be text.
 */
#include "core/model/command_results.h"

#include "core/model/json_writer.h"
#include "core/util/unicode.h"

namespace mq::model {
namespace {

// A Linux file name may hold nearly any bytes and string() hands them over unchanged, so the check
// has to come before the text enters a JSON value.
Result<std::string> path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!util::is_valid_utf8(text)) return fail(AppError::from_json_error("path contains invalid UTF-8 characters"));
  return text;
}

}  // namespace

void to_json(json::Json& out, const AppInfo& info) {
  out = {{"name", info.name}, {"version", info.version}, {"deviceId", info.device_id}, {"dataDir", info.data_dir}};
}

Result<json::Json> to_json_value(const AppConfig& config) {
  json::Json out = json::Json::object();
  // The first path that fails ends the function with its error, so a caller gets all of the keys
  // or none.
  out["dataDir"] = MQ_TRY(path_text(config.data_dir));
  out["dbPath"] = MQ_TRY(path_text(config.db_path));
  out["logDir"] = MQ_TRY(path_text(config.log_dir));
  out["deviceId"] = config.device_id;
  return out;
}

void to_json(json::Json& out, const AppUpdateInfo& info) {
  out = {{"packageType", info.package_type},
         {"supportsInAppUpdate", info.supports_in_app_update},
         {"currentVersion", info.current_version},
         {"downloadUrl", info.download_url}};
}

ICloudPlatformStatus ICloudPlatformStatus::for_this_platform() {
  // The message member owns its text, and a string_view converts to std::string only explicitly.
  return {"platform_not_supported", std::string(kICloudUnsupportedText), false};
}

void to_json(json::Json& out, const ICloudPlatformStatus& status) {
  out = {{"status", status.status}, {"message", status.message}, {"isSupported", status.is_supported}};
}

void to_json(json::Json& out, const DatabaseStatus& status) {
  out = {{"isConnected", status.is_connected}, {"schemaVersion", status.schema_version}, {"dbPath", status.db_path}};
}

void to_json(json::Json& out, const ManifestRebuildResult& result) {
  out = json::Json::object();
  out["projectId"] = result.project_id;
  out["projectName"] = result.project_name;
  out["cloudManifestVersion"] = result.cloud_manifest_version;
  out["trackedResourcesFound"] = result.tracked_resources_found;
  out["fileStatesRebuilt"] = result.file_states_rebuilt;
  out["diskFilesMatched"] = result.disk_files_matched;
  out["diskFilesMissing"] = result.disk_files_missing;
  out["pendingChangesCleared"] = result.pending_changes_cleared;
  out["status"] = result.status;
  out["message"] = result.message;
}

Result<std::string> rebuild_result_to_json(const ManifestRebuildResult& result) {
  return json::to_compact_text(json::Json(result));
}

void to_json(json::Json& out, const TrayActionResult& result) {
  out = json::Json::object();
  out["action"] = result.action;
  out["success"] = result.success;
  out["message"] = result.message;
  // The key is present in each case, so absent data and data that is itself null look the same to
  // the reader.
  out["data"] = result.data.value_or(json::Json(nullptr));
}

void to_json(json::Json& out, const ShortcutActionResult& result) {
  out = json::Json::object();
  out["actionId"] = result.action_id;
  out["success"] = result.success;
  out["message"] = result.message;
  // A reader has to test for this key, unlike the one in the tray result.
  json::put_present(out, "data", result.data);
}

}  // namespace mq::model
