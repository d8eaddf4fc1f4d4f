/*
 * Writes the JSON forms for provider status, provider switches, OAuth starts and GitHub
 * connections, and reads the migration mode from a command argument. Keys are camelCase except in
 * the repository probe, which is a tagged object with the snake_case key "project_ids".
 */
#include "core/model/connection_results.h"

#include "core/model/json_writer.h"

namespace mq::model {

void to_json(json::Json& out, const ProviderConfigStatus& status) {
  out = json::Json::object();
  out["providerType"] = to_json_value(status.provider_type);
  out["isConfigured"] = status.is_configured;
  out["statusLabel"] = status.status_label;
  out["details"] = status.details;
  out["requestTimeoutSeconds"] = json::nullable(status.request_timeout_seconds);
}

json::ReadResult<MigrationMode> read_migration_mode(const json::Json& value) {
  return json::read_word<MigrationMode>(value, kMigrationModeWords);
}

void to_json(json::Json& out, const ProviderSwitchResult& result) {
  out = json::Json::object();
  out["success"] = result.success;
  out["projectId"] = result.project_id;
  out["newStorageConnectionId"] = result.new_storage_connection_id;
  out["migrationMode"] = result.migration_mode;
  out["migratedFileCount"] = result.migrated_file_count;
  out["message"] = result.message;
}

void to_json(json::Json& out, const OAuthStartInfo& info) {
  out = {{"authorizationUrl", info.authorization_url}, {"codeVerifier", info.code_verifier}, {"state", info.state}};
}

void to_json(json::Json& out, const GitHubRepositoryProbe& probe) {
  // The test is for an absent list, not an empty one: a list with no ids is still written as an
  // existing repository, with "project_ids" as an empty array.
  if (!probe.existing_project_ids) {
    out = {{"type", "brand_new"}};
    return;
  }
  out = {{"type", "existing_marrowquill_repo"}, {"project_ids", *probe.existing_project_ids}};
}

void to_json(json::Json& out, const GitHubConnectResult& result) {
  out = json::Json::object();
  out["status"] = result.status;
  // Both branches have to yield a JSON value, so the missing connection is spelled out as a JSON
  // null.
  out["connection"] = result.connection ? result.connection->to_json_value() : json::Json(nullptr);
  out["user"] = json::nullable(result.user);
}

}  // namespace mq::model
