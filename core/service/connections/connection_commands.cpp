/*
 * Serves the page's requests about storage connections: listing them, choosing a GitHub
 * repository, reporting which providers are configured and starting a browser sign-in. The first
 * two go through the container's database, while the rest work from configuration alone. Both
 * sign-in starts share one template and supply only what differs between providers: the client
 * identifier, its placeholder and the function that builds the address.
 */
#include "core/service/connections/connection_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "core/provider/oauth_flow.h"
#include "core/service/connections/store_resolution.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/util/time_format.h"

namespace mq::service {
namespace {

// A fresh PKCE pair and state for every start: a verifier or state handed out twice would let
// one sign-in's redirect complete another.
template <typename BuildUrl>
model::OAuthStartInfo start_sign_in(std::optional<std::string> configured_client_id, std::string_view placeholder,
                                    BuildUrl&& build_url) {
  // The placeholder is used only when no identifier is configured at all; a present but empty one
  // is kept as it is.
  const std::string client_id = std::move(configured_client_id).value_or(std::string(placeholder));
  provider::PkceChallenge pkce = provider::generate_pkce_challenge();
  // The address must be built while the pair is still whole, because the return below moves the
  // verifier and state out of it.
  std::string url = std::forward<BuildUrl>(build_url)(client_id, pkce);
  return {std::move(url), std::move(pkce.code_verifier), std::move(pkce.state)};
}

}  // namespace

Result<std::vector<model::StorageConnection>> list_storage_connections(CoreServiceContainer& container) {
  return container.with_database(
      [](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); });
}

Result<model::StorageConnection> select_github_repository(CoreServiceContainer& container,
                                                          std::string_view connection_id,
                                                          std::string_view repo_full_name) {
  // Lookup and save share one hold of the database lock, so no other user of the container's
  // database can change the row between them.
  return container.with_database([&](storage::Database& db) -> Result<model::StorageConnection> {
    // A failed lookup returns here, before anything is written.
    auto connection = MQ_TRY(find_storage_connection(db, connection_id));
    connection.destination_path = std::string(repo_full_name);
    connection.updated_at = util::now_utc();
    MQ_TRY_VOID(storage::StorageConnectionRepository::save(db, connection));
    // Hands back the copy edited here, not a row read again after the save.
    return connection;
  });
}

std::vector<model::ProviderConfigStatus> get_provider_config_statuses(const provider::ConfigSources& sources) {
  return provider::build_provider_config_statuses(sources);
}

// The lambda holds the redirect address and container by reference, which is sound because
// start_sign_in calls it before returning and does not keep it.
model::OAuthStartInfo initiate_google_drive_oauth(const CoreServiceContainer& container, std::string_view redirect_uri,
                                                  const provider::ConfigSources& sources) {
  return start_sign_in(provider::google_client_id(sources), provider::google_client_id_placeholder(),
                       [&](const std::string& client_id, const provider::PkceChallenge& pkce) {
                         return provider::google_authorization_url(container.client_settings().google_drive, client_id,
                                                                   redirect_uri, pkce);
                       });
}

// Follows the same path as the Google Drive start, with Dropbox's own identifier, placeholder and
// client settings.
model::OAuthStartInfo initiate_dropbox_oauth(const CoreServiceContainer& container, std::string_view redirect_uri,
                                             const provider::ConfigSources& sources) {
  return start_sign_in(provider::dropbox_client_id(sources), provider::dropbox_client_id_placeholder(),
                       [&](const std::string& client_id, const provider::PkceChallenge& pkce) {
                         return provider::dropbox_authorization_url(container.client_settings().dropbox, client_id,
                                                                    redirect_uri, pkce);
                       });
}

}  // namespace mq::service
