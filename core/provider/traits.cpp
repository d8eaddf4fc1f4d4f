#include "core/provider/traits.h"

#include "core/model/json_writer.h"
#include "core/util/file_ops.h"

#include <fmt/format.h>

namespace mq::provider {

ProviderCapabilities hosted_file_store_capabilities() {
  return ProviderCapabilities{false, true, true, false};
}

using model::json::Json;

Json ProviderCapabilities::to_json_value() const {
  Json json = Json::object();
  json["supportsBatchAtomicCommit"] = supports_batch_atomic_commit;
  json["supportsNativeHistory"] = supports_native_history;
  json["supportsConcurrencyToken"] = supports_concurrency_token;
  json["supportsDirectFileWatch"] = supports_direct_file_watch;
  return json;
}

std::string_view to_string(ConnectionHealthState state) {
  switch (state) {
    case ConnectionHealthState::Healthy:
      return "healthy";
    case ConnectionHealthState::Degraded:
      return "degraded";
    case ConnectionHealthState::Disconnected:
      return "disconnected";
    case ConnectionHealthState::Error:
      return "error";
  }
  return "error";
}

Json ConnectionHealth::to_json_value() const {
  Json json = Json::object();
  json["state"] = std::string(to_string(state));
  model::json::put_present(json, "message", message);
  model::json::put_present(json, "latencyMs", latency_ms);
  return json;
}

const std::string& relative_path_of(const RemoteChange& change) {
  return std::visit([](const auto& item) -> const std::string& { return item.relative_path; }, change);
}

std::vector<RemoteChange> deletions_for_paths(const std::vector<std::string>& paths) {
  std::vector<RemoteChange> changes;
  changes.reserve(paths.size());
  for (const auto& path : paths) changes.emplace_back(DeleteChange{path, std::nullopt});
  return changes;
}

AppError provider_error(std::string message) {
  return AppError(ErrorCode::ProviderError, std::move(message));
}

AppError lost_push_race_error(std::string_view project_key, std::string_view why) {
  return AppError(ErrorCode::StaleRemoteError,
                  fmt::format("The remote manifest of project '{}' {}; synchronise again", project_key, why));
}

bool is_store_bookkeeping_path(std::string_view relative_path) {
  if (relative_path == kManifestFileName || relative_path == kPushLockFileName) return true;
  const auto slash = relative_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  // The temporary files of a write that was killed before its rename.
  return util::is_temp_file_name(name, kStoreTempPrefix);
}

Result<std::vector<std::string>> StorageProvider::list_resources(std::string_view) {
  return fail(provider_error("This store cannot list the files it holds"));
}

}  // namespace mq::provider
