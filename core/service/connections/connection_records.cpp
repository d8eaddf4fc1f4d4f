/*
 * Creates connection records, derives the credential account name for each, and removes the
 * connections that a kept one replaces. Removal works in two phases: the ids are collected under
 * the database lock, then each is disconnected after its release, with the lock taken again for
 * each row.
 */
#include "core/service/connections/connection_records.h"

#include <fmt/format.h>

#include "core/logging/logger.h"
#include "core/service/connections/connection_removal.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::service {
namespace {

std::optional<std::string> trimmed(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return util::trim_white_space(*text);
}

}  // namespace

// Only builds the record; saving it is left to the caller.
model::StorageConnection new_storage_connection(model::ProviderType type, std::optional<std::string_view> account_name,
                                                std::optional<std::string_view> destination_path) {
  const auto now = util::now_utc();
  return {util::new_uuid_v4(), type, trimmed(account_name), trimmed(destination_path), true, now, now};
}

// Disconnecting looks a secret up by exactly this name, so a changed format would miss entries
// saved earlier. A Google Drive connection with id "7" gives "gdrive_token_7".
std::string credential_account_name(model::ProviderType type, std::string_view connection_id) {
  switch (type) {
    case model::ProviderType::GitHub:
      return provider::github_credential_account(connection_id);
    case model::ProviderType::GoogleDrive:
      return fmt::format("gdrive_token_{}", connection_id);
    case model::ProviderType::ICloudDrive:
      return fmt::format("icloud_{}", connection_id);
    case model::ProviderType::Dropbox:
      return fmt::format("dropbox_token_{}", connection_id);
  }
  return fmt::format("{}_{}", model::to_string(type), connection_id);
}

VoidResult remove_other_connections(CoreServiceContainer& container, model::ProviderType keep_type,
                                    std::string_view keep_id) {
  // Only ids leave the lock, as copies, so they stay valid after the rows are gone. A connection
  // added after this snapshot is not removed by this call.
  const auto others = MQ_TRY(container.with_database([&](storage::Database& db) -> Result<std::vector<std::string>> {
    std::vector<std::string> ids;
    // Best effort: connections that cannot be listed are not removed this time.
    auto connections = storage::StorageConnectionRepository::list_all(db);
    // Returns the empty list rather than the error, so the GitHub step below still runs.
    if (!connections) return ids;
    for (const auto& connection : *connections) {
      if (connection.provider_type == keep_type && connection.id != keep_id) ids.push_back(connection.id);
    }
    return ids;
  }));
  // Each secret is deleted with the database lock released: the Secret Service may wait on an
  // unlock prompt, and every database user would wait with it.
  for (const auto& id : others) (void)disconnect_connection(container, keep_type, id);
  // The older secret belongs to no connection id, so no disconnect above deletes it. A failure is
  // only logged, and the call still succeeds.
  if (keep_type == model::ProviderType::GitHub &&
      !container.credential_store()->delete_secret(provider::kCredentialService, provider::kLegacyGitHubAccount)) {
    logging::logger("marrowquill_core::service::connection_records")
        .warn("Could not delete the older unscoped GitHub credentials");
  }
  return {};
}

}  // namespace mq::service
