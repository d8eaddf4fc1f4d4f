/*
 * Makes new connection records, names the credential entry that belongs to each, and clears away
 * the other connections of a type once one is to be kept. The removal finds each secret through
 * the same naming function, so the names must stay stable.
 */
#include "core/service/connection_records.h"

#include <fmt/format.h>

#include "core/storage/repository/storage_connection_repository.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::service {
namespace {

// An absent text stays absent, while one made only of blanks becomes present and empty.
std::optional<std::string> trimmed(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return util::trim_white_space(*text);
}

}  // namespace

model::StorageConnection new_storage_connection(model::ProviderType type, std::optional<std::string_view> account_name,
                                                std::optional<std::string_view> destination_path) {
  const auto now = util::now_utc();
  return {util::new_uuid_v4(), type, trimmed(account_name), trimmed(destination_path), true, now, now};
}

// For example, a Dropbox connection with id "42" gives "dropbox_token_42". A changed format would
// no longer match secrets saved under the old name.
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
  provider::CredentialStore& credentials = *container.credential_store();
  return container.with_database([&](storage::Database& db) -> VoidResult {
    if (auto connections = storage::StorageConnectionRepository::list_all(db)) {
      for (const auto& connection : *connections) {
        // Keeping GitHub connection a out of GitHub a and b and Dropbox c removes only b.
        if (connection.provider_type != keep_type || connection.id == keep_id) continue;
        (void)credentials.delete_secret(provider::kCredentialService,
                                        credential_account_name(connection.provider_type, connection.id));
        (void)db.execute("DELETE FROM storage_connections WHERE id = ?1", connection.id);
      }
    }
    // This account carries no connection id, so the loop above cannot reach it; it is tried even
    // when the listing failed.
    if (keep_type == model::ProviderType::GitHub) {
      (void)credentials.delete_secret(provider::kCredentialService, provider::kLegacyGitHubAccount);
    }
    return {};
  });
}

}  // namespace mq::service
