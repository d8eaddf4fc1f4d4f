#pragma once

#include "core/model/enum_words.h"
#include "core/model/github_records.h"
#include "core/model/provider_type.h"
#include "core/model/storage_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mq::model {

// Whether one kind of store is usable on this installation.
struct ProviderConfigStatus {
  ProviderType provider_type = ProviderType::GitHub;
  bool is_configured = false;
  std::string status_label;
  std::string details;
  // How long one request to the store waits for its answer; none for a store that sends none.
  std::optional<std::uint32_t> request_timeout_seconds;
};
void to_json(json::Json& out, const ProviderConfigStatus& status);

// What a switch of storage provider does with what the old store holds.
enum class MigrationMode { Migrate, StartFresh };
MQ_ENUM_WORDS(MigrationMode, "migrate", "start_fresh")
// The argument "migrationMode": exactly "migrate" or "start_fresh".
[[nodiscard]] json::ReadResult<MigrationMode> read_migration_mode(const json::Json& value);

struct ProviderSwitchResult {
  bool success = false;
  std::string project_id;
  std::string new_storage_connection_id;
  MigrationMode migration_mode = MigrationMode::Migrate;
  uint64_t migrated_file_count = 0;
  std::string message;
};
void to_json(json::Json& out, const ProviderSwitchResult& result);

struct OAuthStartInfo {
  std::string authorization_url;
  std::string code_verifier;
  std::string state;
};
void to_json(json::Json& out, const OAuthStartInfo& info);

// What a target repository holds: nothing of this application, or data of these project keys.
struct GitHubRepositoryProbe {
  // Absent for a repository without this application's data.
  std::optional<std::vector<std::string>> existing_project_ids;

  [[nodiscard]] static GitHubRepositoryProbe brand_new() { return {}; }
  [[nodiscard]] static GitHubRepositoryProbe existing(std::vector<std::string> project_ids) {
    return {std::move(project_ids)};
  }
};
// {"type":"brand_new"} or {"type":"existing_marrowquill_repo","project_ids":[...]}.
void to_json(json::Json& out, const GitHubRepositoryProbe& probe);

struct GitHubConnectResult {
  DeviceFlowPollResult status{};
  std::optional<StorageConnection> connection{};
  std::optional<GitHubUser> user{};
};
void to_json(json::Json& out, const GitHubConnectResult& result);

}  // namespace mq::model
