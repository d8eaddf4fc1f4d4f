/*
 * Signs Google Drive accounts in and saves each as a new storage connection. The browser flow and
 * the completion call both trade an authorization code for a token and continue in
 * finish_code_sign_in, while a pasted token skips the exchange. All of them look up the account
 * name before save_connection stores anything, so a token Google refuses leaves no trace. A
 * Completion value then decides whether the earlier Drive connections are replaced and the sign-in
 * recorded, which the browser flow does not ask for.
 */
#include "core/service/connections/google_drive_service.h"

#include <fmt/format.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "core/logging/logger.h"
#include "core/provider/client_config.h"
#include "core/provider/google_drive/auth.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/keyring.h"
#include "core/provider/oauth_flow.h"
#include "core/service/connections/connection_records.h"
#include "core/service/connections/store_resolution.h"
#include "core/storage/repository/storage_connection_repository.h"

namespace mq::service {
namespace {

using provider::google_drive::GoogleDriveTokenResponse;

// Used when the caller names no folder, and for every pasted token, whatever folder was asked for.
constexpr std::string_view kDefaultDestination = "Marrowquill";
// Shown as the account name when Google answers but gives no email address.
constexpr std::string_view kUnknownAccount = "google_drive_user";
// The per-file Drive scope a pasted token is recorded with.
constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

struct DriveClientIdentity {
  std::string id;
  std::optional<std::string> secret;
};

// Without a configured id the placeholder is used, so the id is always set; the secret stays
// optional. The page and the exchange of one sign-in must use the same identity, because a code is
// bound to the client it was issued to.
DriveClientIdentity drive_client_identity() {
  return {provider::google_client_id().value_or(std::string(provider::google_client_id_placeholder())),
          provider::google_client_secret()};
}

// This lookup is also the only check a pasted token gets: if the request fails, the sign-in fails.
Result<std::string> account_name_for(const provider::GoogleDriveConfig& config, std::string_view access_token) {
  auto about = provider::google_drive::get_drive_about(config, access_token);
  if (!about) {
    return fail(
        provider::provider_error(fmt::format("Failed to retrieve Google user profile: {}", about.error().to_text())));
  }
  if (about->user && about->user->email_address) return *about->user->email_address;
  return std::string(kUnknownAccount);
}

// Whether the sign-in also replaces the earlier connections and records itself.
enum class Completion { SaveOnly, ReplaceAndRecord };

// The secret goes into the secret store before the database lock is taken; should the row
// then not be saved, the secret is taken out again so no orphaned token stays behind.
Result<model::StorageConnection> save_connection(CoreServiceContainer& container, std::string_view account_name,
                                                 std::string_view destination,
                                                 const provider::OAuthCredentials& credentials, Completion completion) {
  auto connection = new_storage_connection(model::ProviderType::GoogleDrive, account_name, destination);
  // Built from the id just generated, so each connection has its own keyring entry and the delete
  // below removes this one only.
  const std::string account = credential_account_name(model::ProviderType::GoogleDrive, connection.id);
  auto& secrets = *container.credential_store();
  // Failing here leaves no row behind, as the database has not been touched yet.
  MQ_TRY_VOID(provider::store_oauth_credentials(secrets, provider::kCredentialService, account, credentials));
  auto saved = container.with_database(
      [&](storage::Database& db) { return storage::StorageConnectionRepository::save(db, connection); });
  if (!saved) {
    (void)secrets.delete_secret(provider::kCredentialService, account);
    // The outcome of the delete is ignored so that the caller sees why the save failed.
    return fail(std::move(saved.error()));
  }
  // Placed after the save, so the earlier connections are given up only when the new one exists.
  // Neither step can fail the sign-in, as their results are dropped.
  if (completion == Completion::ReplaceAndRecord) {
    (void)remove_other_connections(container, model::ProviderType::GoogleDrive, connection.id);
    (void)container.record_sync_activity(
        std::nullopt, model::SyncActivityStatus::Success,
        fmt::format("Storage provider Google Drive connected successfully ({})", account_name), std::nullopt);
  }
  // Reached by both completions. The line names the connection id and leaves out the account and
  // the tokens.
  mq::logging::logger("marrowquill_core::service::google_drive")
      .info("Google Drive connection {} saved", connection.id);
  return connection;
}

// The expiry counts from the time passed in, so it follows the configured clock and not the
// system's.
provider::OAuthCredentials exchanged_credentials(const GoogleDriveTokenResponse& token, util::Timestamp now) {
  return provider::OAuthCredentials::from_code_exchange(
      token.access_token, token.refresh_token, "Bearer",
      provider::google_drive::expiry_from_lifetime(now, token.expires_in), token.scope);
}

Result<model::StorageConnection> finish_code_sign_in(CoreServiceContainer& container,
                                                     const GoogleDriveTokenResponse& token,
                                                     const std::optional<std::string>& destination_folder,
                                                     Completion completion) {
  const auto& config = container.client_settings().google_drive;
  // Comes before the credentials are built and saved, so a failed lookup drops the token without
  // storing it.
  const std::string account_name = MQ_TRY(account_name_for(config, token.access_token));
  const auto credentials = exchanged_credentials(token, config.clock());
  return save_connection(container, account_name, destination_folder.value_or(std::string(kDefaultDestination)),
                         credentials, completion);
}

}  // namespace

Result<model::StorageConnection> start_google_drive_oauth_flow(CoreServiceContainer& container,
                                                               std::optional<uint16_t> /*redirect_port*/,
                                                               const std::optional<std::string>& destination_folder,
                                                               std::chrono::steady_clock::duration time_limit) {
  const auto& config = container.client_settings().google_drive;
  const DriveClientIdentity client = drive_client_identity();
  // One challenge serves the whole sign-in: the page is built from it, the wait receives its
  // state, and the exchange sends its verifier. Making a second one midway would break the match.
  const provider::PkceChallenge pkce = provider::generate_pkce_challenge();

  asio::io_context io;
  asio::ip::tcp::acceptor listener(io);
  // Port 0 lets the system pick any free port, so there is no list of candidates to try and the
  // caller's port is not used.
  asio::error_code error = provider::listen_on_loopback(listener, 0);
  if (error) return fail(provider::provider_error(fmt::format("Failed to bind local loopback: {}", error.message())));
  const auto local = listener.local_endpoint(error);
  if (error) return fail(ErrorCode::IoError, error.message());

  const std::string redirect_uri = fmt::format("http://localhost:{}/callback", local.port());
  const std::string url = provider::google_authorization_url(config, client.id, redirect_uri, pkce);
  // Without a browser the user may still open the page some other way; the wait decides.
  (void)provider::open_system_browser(url);
  // The listener is moved into the wait and must not be used afterwards. A refusal or a timeout
  // returns here, before any token is requested.
  const std::string code = MQ_TRY(provider::wait_for_oauth_callback(io, std::move(listener), pkce.state, time_limit));

  // The redirect address is repeated exactly as the page had it, since the token endpoint compares
  // the two.
  const auto token = MQ_TRY(provider::google_drive::exchange_google_authorization_code(
      config, client.id, client.secret, code, pkce.code_verifier, redirect_uri));
  // SaveOnly keeps the other Drive connections and writes no activity entry.
  return finish_code_sign_in(container, token, destination_folder, Completion::SaveOnly);
}

Result<model::StorageConnection> complete_google_drive_oauth(CoreServiceContainer& container, std::string_view code,
                                                             std::string_view code_verifier,
                                                             std::string_view redirect_uri,
                                                             const std::optional<std::string>& destination_folder) {
  const auto& config = container.client_settings().google_drive;
  const DriveClientIdentity client = drive_client_identity();
  // The code, verifier and redirect address must all come from the one authorization request the
  // caller ran.
  const auto token = MQ_TRY(provider::google_drive::exchange_google_authorization_code(
      config, client.id, client.secret, code, code_verifier, redirect_uri));
  return finish_code_sign_in(container, token, destination_folder, Completion::ReplaceAndRecord);
}

Result<model::StorageConnection> authenticate_google_drive_token(CoreServiceContainer& container,
                                                                 const std::string& access_token,
                                                                 const std::optional<std::string>& refresh_token,
                                                                 const std::optional<std::string>& /*destination*/) {
  const auto& config = container.client_settings().google_drive;
  const std::string account_name = MQ_TRY(account_name_for(config, access_token));
  // The lifetime of a pasted token is unknown, so no expiry is stored. The scope is the fixed
  // per-file one, not one read from the token.
  const auto credentials = provider::OAuthCredentials::from_supplied_tokens(access_token, refresh_token, "Bearer",
                                                                            std::nullopt, std::string(kDriveFileScope));
  return save_connection(container, account_name, kDefaultDestination, credentials, Completion::ReplaceAndRecord);
}

Result<provider::ConnectionHealth> get_google_drive_connection_health(CoreServiceContainer& container,
                                                                      std::string_view connection_id) {
  // An unknown connection fails here with the resolver's error. Otherwise the store's own verdict
  // is passed on, without a connect call first.
  auto store = MQ_TRY(create_storage_provider(container, connection_id));
  return store->health_check();
}

}  // namespace mq::service
