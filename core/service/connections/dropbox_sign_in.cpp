/*
 * Signs Dropbox accounts in and saves each one as a new storage connection. Three routes lead to
 * the same save: a browser sign-in with a loopback listener, a code exchange for a caller that
 * handled the browser itself, and tokens the user pasted. Each route first asks Dropbox which
 * account the token belongs to and packs the answer into a SignedIn, so a failed lookup leaves
 * nothing in the keyring or the database. The save then writes the secret before the row. Only the
 * last two routes go on to remove the other Dropbox connections and record the sign-in.
 */
#include "core/service/connections/dropbox_sign_in.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <vector>

#include "core/logging/logger.h"
#include "core/provider/dropbox/auth.h"
#include "core/provider/dropbox/client.h"
#include "core/provider/keyring.h"
#include "core/provider/oauth_flow.h"
#include "core/service/connections/connection_records.h"
#include "core/service/connections/store_resolution.h"
#include "core/storage/repository/storage_connection_repository.h"

namespace mq::service {
namespace {

using model::ProviderType;
using provider::OAuthCredentials;
namespace dropbox = provider::dropbox;

// The logger is built on the first call and the same one is returned afterwards.
const auto& log() {
  static const auto logger = logging::logger("marrowquill_core::service::dropbox_sign_in");
  return logger;
}

// The scope a pasted token is stored with, whatever the token allows.
constexpr std::string_view kSuppliedTokenScope = "files.content.read files.content.write";

struct DropboxClientIdentity {
  std::string id;
  std::optional<std::string> secret;
};

// The id falls back to the placeholder and so is always filled in, while the secret may be absent
// and is handed on as an optional.
DropboxClientIdentity dropbox_client_identity() {
  return {provider::dropbox_client_id().value_or(std::string(provider::dropbox_client_id_placeholder())),
          provider::dropbox_client_secret()};
}

// The caller's port goes first and is not repeated later: a request for 8081 gives 8081, 8080,
// 8082, 18080, and no request gives the four registered ports in their own order.
std::vector<uint16_t> candidate_ports(std::optional<uint16_t> requested) {
  std::vector<uint16_t> ports;
  if (requested) ports.push_back(*requested);
  for (const uint16_t port : kDropboxCallbackPorts) {
    if (std::ranges::find(ports, port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

// What a sign-in ends with: the account's display name, and the credential for an expiry
// computed once the account is known.
struct SignedIn {
  std::string account_name;
  // A function rather than a finished credential, because the save reads the clock and passes the
  // expiry in. The route for pasted tokens ignores that argument.
  std::function<OAuthCredentials(std::optional<util::Timestamp>)> credentials;
  // Empty for pasted tokens, which arrive without a lifetime.
  std::optional<uint64_t> expires_in;
};

// Writes the credential, then saves the connection under the database lock (held only for the
// save). A connection that cannot be saved takes its freshly stored secret with it, so no
// orphaned token stays in the keyring.
Result<model::StorageConnection> save_signed_in_connection(CoreServiceContainer& container, const SignedIn& signed_in,
                                                           std::string destination_path, bool replace_others) {
  const auto& config = container.client_settings().dropbox;
  const auto expiry = provider::expiry_after(config.clock(), signed_in.expires_in);
  auto connection = new_storage_connection(ProviderType::Dropbox, signed_in.account_name, destination_path);
  const OAuthCredentials credentials = signed_in.credentials(expiry);
  // The keyring entry is named after the new connection's id, so the id must exist before the
  // secret is written, and the clean-up below must use this same name.
  const std::string account = credential_account_name(ProviderType::Dropbox, connection.id);
  auto& store = *container.credential_store();
  // A failure here returns before the database is touched, so no row is left pointing at a secret
  // that was not stored.
  MQ_TRY_VOID(provider::store_oauth_credentials(store, provider::kCredentialService, account, credentials));
  auto saved = container.with_database(
      [&](storage::Database& db) { return storage::StorageConnectionRepository::save(db, connection); });
  if (!saved) {
    (void)store.delete_secret(provider::kCredentialService, account);
    // The caller gets the save error; the result of the clean-up delete is dropped so that it
    // cannot hide the real cause.
    return fail(std::move(saved.error()));
  }
  // Runs only once the new row is saved, so a failed sign-in leaves the earlier connections in
  // place. Both results are dropped because the new connection already stands.
  if (replace_others) {
    (void)remove_other_connections(container, ProviderType::Dropbox, connection.id);
    (void)container.record_sync_activity(
        std::nullopt, model::SyncActivityStatus::Success,
        fmt::format("Storage provider Dropbox connected successfully ({})", connection.account_name.value_or("")),
        std::nullopt);
  }
  return connection;
}

// Exchanges the code and looks up the account the new token belongs to.
Result<SignedIn> exchange_and_identify(CoreServiceContainer& container, std::string_view code,
                                       std::string_view code_verifier, std::string_view redirect_uri) {
  const auto& config = container.client_settings().dropbox;
  // The browser flow builds its page from this same source, which matters because an authorization
  // code is bound to the client id it was issued to.
  const DropboxClientIdentity client = dropbox_client_identity();
  auto token = MQ_TRY(dropbox::exchange_dropbox_authorization_code(config, client.id, client.secret, code,
                                                                   code_verifier, redirect_uri));
  auto account = MQ_TRY(dropbox::dropbox_get_current_account(config, token.access_token));
  // The lambda copies the token, since it runs in save_signed_in_connection after this function
  // has returned and its locals are gone.
  SignedIn signed_in{
      .account_name = account.name.display_name,
      .credentials =
          [token](std::optional<util::Timestamp> expiry) {
            return OAuthCredentials::from_code_exchange(token.access_token, token.refresh_token, "Bearer", expiry,
                                                        token.scope);
          },
      .expires_in = token.expires_in,
  };
  return signed_in;
}

// Only a missing folder gets the default; an empty string is a value and passes through unchanged.
std::string destination_or_default(const std::optional<std::string>& destination_folder) {
  return destination_folder.value_or(std::string(dropbox::kDefaultRootPath));
}

}  // namespace

Result<asio::ip::tcp::acceptor> bind_dropbox_callback_listener(asio::io_context& io,
                                                               std::optional<uint16_t> requested_port) {
  // Kept in a variable so that the final error can name every port tried, the caller's own
  // included.
  const auto ports = candidate_ports(requested_port);
  for (const uint16_t port : ports) {
    // A fresh acceptor for each port, so an attempt that failed halfway leaves no open socket
    // state for the next one.
    asio::ip::tcp::acceptor acceptor(io);
    const std::error_code error = provider::listen_on_loopback(acceptor, port);
    if (!error) {
      log().info("Successfully bound Dropbox OAuth loopback listener on port {}", port);
      return acceptor;
    }
    log().warn("Dropbox OAuth callback port {} is unavailable ({}). Trying next registered port...", port,
               error.message());
  }
  return fail(provider::provider_error(
      fmt::format("Could not start the local Dropbox OAuth callback listener. All registered ports ({}) are "
                  "unavailable or already in use. Please free one of these ports and try again.",
                  fmt::join(ports, ", "))));
}

Result<model::StorageConnection> start_dropbox_oauth_flow(CoreServiceContainer& container,
                                                          const DropboxBrowserSignIn& request) {
  const DropboxClientIdentity client = dropbox_client_identity();
  asio::io_context io;
  // The listener comes before the page: the redirect address needs the bound port, and the browser
  // must find something listening when it returns.
  auto listener = MQ_TRY(bind_dropbox_callback_listener(io, request.redirect_port));
  std::error_code error;
  const auto local = listener.local_endpoint(error);
  if (error) return fail(AppError::from_io_error_text(error.message()));
  const std::string redirect_uri = fmt::format("http://localhost:{}/callback", local.port());
  const provider::PkceChallenge pkce = provider::generate_pkce_challenge();
  const std::string url =
      provider::dropbox_authorization_url(container.client_settings().dropbox, client.id, redirect_uri, pkce);
  (void)provider::open_system_browser(url);  // the user can still open the page by hand
  const std::string code =
      MQ_TRY(provider::wait_for_oauth_callback(io, std::move(listener), pkce.state, request.time_limit));
  // The verifier and redirect address must be the ones the page was opened with, as the token
  // endpoint compares them with the original request.
  auto signed_in = MQ_TRY(exchange_and_identify(container, code, pkce.code_verifier, redirect_uri));
  return save_signed_in_connection(container, signed_in, destination_or_default(request.destination_folder), false);
}

Result<model::StorageConnection> complete_dropbox_oauth(CoreServiceContainer& container, std::string_view code,
                                                        std::string_view code_verifier, std::string_view redirect_uri,
                                                        const std::optional<std::string>& destination_folder) {
  // The caller must pass the verifier and redirect address from its own authorization request; the
  // exchange cannot succeed with newly made ones.
  auto signed_in = MQ_TRY(exchange_and_identify(container, code, code_verifier, redirect_uri));
  return save_signed_in_connection(container, signed_in, destination_or_default(destination_folder), true);
}

Result<model::StorageConnection> authenticate_dropbox_token(CoreServiceContainer& container,
                                                            const std::string& access_token,
                                                            const std::optional<std::string>& refresh_token,
                                                            const std::optional<std::string>& /*destination_folder*/) {
  // A pasted token always lands in the app folder it was issued for.
  auto account = MQ_TRY(dropbox::dropbox_get_current_account(container.client_settings().dropbox, access_token));
  // This lambda captures the token parameters by reference, which holds only because the save
  // calls it before this function returns. Storing the SignedIn for later use would need copies.
  SignedIn signed_in{
      .account_name = account.name.display_name,
      .credentials =
          [&](std::optional<util::Timestamp>) {
            // The expiry is left empty whatever the save computes, so the stored credential claims
            // no known end.
            return OAuthCredentials::from_supplied_tokens(access_token, refresh_token, "Bearer", std::nullopt,
                                                          std::string(kSuppliedTokenScope));
          },
      .expires_in = std::nullopt,
  };
  return save_signed_in_connection(container, signed_in, std::string(dropbox::kDefaultRootPath), true);
}

Result<provider::ConnectionHealth> get_dropbox_connection_health(CoreServiceContainer& container,
                                                                 std::string_view connection_id) {
  // An id that cannot be resolved to a store returns its error here, before any health check is
  // made.
  auto store = MQ_TRY(create_storage_provider(container, connection_id));
  return store->health_check();
}

}  // namespace mq::service
