/*
 * Turns the page's calls about storage connections into calls of the connection services. A
 * handler reads its arguments through MQ_ARG, which leaves with a refusal when one is malformed,
 * then calls the container or a service function and passes what it gets to encode, which makes
 * the answer. The handlers keep no state of their own; what they work on is reached through the
 * container in CommandServices. connection_command_handlers ties the functions to the command
 * names, and registration takes the list from there.
 */
#include "desktop/commands/connection_commands.h"

#include "core/model/command_results.h"
#include "core/model/connection_results.h"
#include "core/model/provider_type.h"
#include "core/provider/traits.h"
#include "core/service/connections/connection_removal.h"
#include "core/service/connections/dropbox_sign_in.h"
#include "core/service/connections/github_commands.h"
#include "core/service/connections/google_drive_service.h"
#include "core/service/connections/provider_service.h"
#include "core/service/connections/store_resolution.h"

namespace mq::desktop::commands {

using service::CoreServiceContainer;

namespace {

// What each kind of store can do, as each store itself reports it; answered without building
// a store.
provider::ProviderCapabilities provider_capabilities_of(model::ProviderType type) {
  // No default label, so a compiler that checks switches over enums can point here when a new kind
  // of store is added. The values are positional: they follow the order of the fields in
  // ProviderCapabilities, and reordering those would change the meaning without an error.
  switch (type) {
    case model::ProviderType::GitHub:
      return {true, true, false, false};
    case model::ProviderType::GoogleDrive:
    case model::ProviderType::Dropbox:
      return {false, true, true, false};
    case model::ProviderType::ICloudDrive:
      return {false, false, false, true};
  }
  // Reached only by a value outside the four cases above; it gets a default-made set of
  // capabilities.
  return {};
}

// Picks the check by the stored connection and not by the command that was called. If
// get_dropbox_connection_health arrives with the id of a GitHub connection, a GitHub store is
// built and asked.
Result<provider::ConnectionHealth> storage_connection_health(CoreServiceContainer& container,
                                                             std::string_view connection_id) {
  // Read first because the kind of store decides the path below. An id that cannot be read ends
  // here, before a store is built.
  const auto connection = MQ_TRY(service::get_storage_connection(container, connection_id));
  // The local-folder store only knows whether its folder is usable once it has tried to open
  // it; the hosted stores answer from the service itself.
  if (connection.provider_type == model::ProviderType::ICloudDrive) {
    return service::ProviderService::get_icloud_connection_health(container, connection_id);
  }
  // The store is made for this one check and released on return. Failing to build it is returned
  // as an error and not as a health value.
  auto store = MQ_TRY(service::create_storage_provider(container, connection_id));
  return store->health_check();
}

// Connections and the provider switch.

Answer list_storage_connections_command(CommandServices& services, const CommandCall&) {
  // The result goes to encode as it is, without a look at whether it failed; the handlers below do
  // the same, so errors need no branch of their own here.
  return encode(services.container.list_storage_connections());
}

Answer get_active_storage_connection_command(CommandServices& services, const CommandCall&) {
  return encode(service::get_active_storage_connection(services.container));
}

Answer disconnect_storage_connection_command(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.text("connectionId"));
  return encode(services.container.disconnect_storage_connection(connection_id));
}

// Needs neither the services nor the call: the statuses come from a static function of the
// container, so no connection has to exist.
Answer get_provider_config_statuses_command(CommandServices&, const CommandCall&) {
  return encode(CoreServiceContainer::get_provider_config_statuses());
}

Answer get_provider_capabilities_command(CommandServices&, const CommandCall& call) {
  // The second argument is the function that reads the text as a provider type, so a name it does
  // not know is refused here and the switch in provider_capabilities_of is not reached.
  const auto type = MQ_ARG(call.args.value<model::ProviderType>("providerType", model::provider_type_from_command_arg));
  return encode(provider_capabilities_of(type));
}

// The arguments are read in order and the first bad one ends the call, so when both projectId and
// migrationMode are malformed only projectId is reported. Nothing has been switched by then.
Answer switch_storage_provider_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto target_connection_id = MQ_ARG(call.args.text("targetConnectionId"));
  const auto mode = MQ_ARG(call.args.value<model::MigrationMode>("migrationMode", model::read_migration_mode));
  return encode(
      service::ProviderService::switch_storage_provider(services.container, project_id, target_connection_id, mode));
}

// GitHub.

Answer start_github_device_flow_command(CommandServices& services, const CommandCall& call) {
  // The client id may be left out. The empty optional is passed on as it is, so the service
  // decides what to use instead.
  const auto client_id = MQ_ARG(call.args.optional_text("clientId"));
  return encode(service::start_github_device_flow(services.container, client_id));
}

// Nothing is remembered here between the start of the flow and a poll, so the page has to send the
// device code back with each poll, along with the client id if it gave one at the start.
Answer poll_github_device_flow_command(CommandServices& services, const CommandCall& call) {
  const auto client_id = MQ_ARG(call.args.optional_text("clientId"));
  const auto device_code = MQ_ARG(call.args.text("deviceCode"));
  return encode(service::poll_github_device_flow(services.container, client_id, device_code));
}

Answer authenticate_github_pat_command(CommandServices& services, const CommandCall& call) {
  const auto token = MQ_ARG(call.args.text("token"));
  return encode(service::authenticate_github_pat(services.container, token));
}

Answer list_github_repositories_command(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.text("connectionId"));
  return encode(service::list_github_repositories(services.container, connection_id));
}

Answer create_github_context_repository_command(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.text("connectionId"));
  const auto repo_name = MQ_ARG(call.args.optional_text("repoName"));
  // Three cases: true makes a private repository, false a public one, and a missing value counts
  // as true through value_or below. A page that forgets the argument therefore does not publish
  // the user's files.
  const auto is_private = MQ_ARG(call.args.optional_boolean("private"));
  // The operation names the repository itself when no name is given.
  return encode(service::create_github_context_repository(services.container, connection_id, repo_name,
                                                          is_private.value_or(true)));
}

Answer select_github_repository_command(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.text("connectionId"));
  const auto repo_full_name = MQ_ARG(call.args.text("repoFullName"));
  return encode(services.container.select_github_repository(connection_id, repo_full_name));
}

Answer probe_github_repository_command(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.text("connectionId"));
  return encode(service::probe_github_repository(services.container, connection_id));
}

// The four health commands answer alike for any connection: the name does not choose the
// kind of store, the connection does.
Answer connection_health_command(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.text("connectionId"));
  return encode(storage_connection_health(services.container, connection_id));
}

// Deletes the GitHub secret of the id and the row. A connection of another kind also loses
// its own secret: removing its row alone would leave a credential in the keyring that no
// connection names any more. An id without a row is a success.
VoidResult disconnect_github_connection(CoreServiceContainer& container, std::string_view connection_id) {
  // Kept as a result instead of being unwrapped with MQ_TRY, because a missing row must not end
  // the function.
  auto connection = service::get_storage_connection(container, connection_id);
  // Any other error stops here with nothing deleted: the kind of the connection is then unknown,
  // and going on could leave the secret of another store behind.
  if (!connection && connection.error().code != ErrorCode::NotFound) return fail(std::move(connection).error());
  // Skipped for a GitHub connection and for a missing row. The other kinds need their secret
  // removed while the provider type from the row is still at hand.
  if (connection && connection->provider_type != model::ProviderType::GitHub) {
    MQ_TRY_VOID(service::disconnect_connection(container, connection->provider_type, connection_id));
  }
  // Reached in three cases: a GitHub row, a row of another kind whose own secret is already gone,
  // and no row at all. In the last case it still clears a GitHub secret left under the id.
  return container.disconnect_github(connection_id);
}

Answer disconnect_github_command(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.text("connectionId"));
  return encode(disconnect_github_connection(services.container, connection_id));
}

// The two OAuth stores take the same arguments for the same two sign-ins.

// The second half of a browser sign-in whose browser part the page ran.
template <typename Exchange>
Answer code_exchange_command(CommandServices& services, const CommandCall& call, Exchange exchange) {
  // The template lets both stores share this reading of arguments. An exchange function must
  // accept the container, code, verifier, redirect address and optional folder in exactly this
  // order; the three texts in the middle look alike to the compiler, so swapping them would go
  // unnoticed.
  const auto code = MQ_ARG(call.args.text("code"));
  const auto code_verifier = MQ_ARG(call.args.text("codeVerifier"));
  // Must be the same address that the browser part used, since an OAuth server refuses a code that
  // comes with a different one.
  const auto redirect_uri = MQ_ARG(call.args.text("redirectUri"));
  const auto destination_folder = MQ_ARG(call.args.optional_text("destinationFolder"));
  return encode(exchange(services.container, code, code_verifier, redirect_uri, destination_folder));
}

// A connection from tokens the user pasted.
template <typename SignIn>
Answer pasted_tokens_command(CommandServices& services, const CommandCall& call, SignIn sign_in) {
  const auto access_token = MQ_ARG(call.args.text("accessToken"));
  // Optional because a user may have only an access token. Such a connection has nothing to renew
  // the token with once it expires.
  const auto refresh_token = MQ_ARG(call.args.optional_text("refreshToken"));
  const auto destination_folder = MQ_ARG(call.args.optional_text("destinationFolder"));
  return encode(sign_in(services.container, access_token, refresh_token, destination_folder));
}

// Google Drive.

Answer initiate_google_drive_oauth_command(CommandServices& services, const CommandCall& call) {
  // This is where the browser sign-in run by the page begins. The page has to keep the redirect
  // address, because complete_google_drive_oauth asks for it again.
  const auto redirect_uri = MQ_ARG(call.args.text("redirectUri"));
  return encode(services.container.initiate_google_drive_oauth(redirect_uri));
}

Answer start_google_drive_oauth_flow_command(CommandServices& services, const CommandCall& call) {
  // Read as a 16-bit number, the range of a port, so 65535 is the largest value that fits. When it
  // is missing, the choice of port is left to the service.
  const auto redirect_port = MQ_ARG(call.args.optional_u16("redirectPort"));
  const auto destination_folder = MQ_ARG(call.args.optional_text("destinationFolder"));
  return encode(service::start_google_drive_oauth_flow(services.container, redirect_port, destination_folder));
}

Answer complete_google_drive_oauth_command(CommandServices& services, const CommandCall& call) {
  // Only the function handed over differs from the Dropbox command, so a change to the argument
  // names in the template reaches both stores.
  return code_exchange_command(services, call, service::complete_google_drive_oauth);
}

Answer authenticate_google_drive_token_command(CommandServices& services, const CommandCall& call) {
  return pasted_tokens_command(services, call, service::authenticate_google_drive_token);
}

// Dropbox.

Answer initiate_dropbox_oauth_command(CommandServices& services, const CommandCall& call) {
  const auto redirect_uri = MQ_ARG(call.args.text("redirectUri"));
  return encode(services.container.initiate_dropbox_oauth(redirect_uri));
}

Answer start_dropbox_oauth_flow_command(CommandServices& services, const CommandCall& call) {
  // Dropbox takes its options as one request object, where Google Drive takes separate arguments.
  // The page sends the same two optional names for both, and a field it leaves out stays an empty
  // optional.
  service::DropboxBrowserSignIn request;
  request.redirect_port = MQ_ARG(call.args.optional_u16("redirectPort"));
  request.destination_folder = MQ_ARG(call.args.optional_text("destinationFolder"));
  return encode(service::start_dropbox_oauth_flow(services.container, request));
}

Answer complete_dropbox_oauth_command(CommandServices& services, const CommandCall& call) {
  return code_exchange_command(services, call, service::complete_dropbox_oauth);
}

Answer authenticate_dropbox_token_command(CommandServices& services, const CommandCall& call) {
  return pasted_tokens_command(services, call, service::authenticate_dropbox_token);
}

// iCloud Drive (on Linux, the local-folder store).

Answer get_icloud_platform_status_command(CommandServices&, const CommandCall& call) {
  // Read so that a malformed value is still refused, then not used.
  (void)MQ_ARG(call.args.optional_text("containerPath"));
  // Depends on the platform alone, so the answer is the same whether or not a connection exists.
  return encode(model::ICloudPlatformStatus::for_this_platform());
}

Answer connect_icloud_drive_command(CommandServices& services, const CommandCall& call) {
  // Optional: without a folder of the user's choice the empty value goes to the service, which
  // settles the location.
  const auto custom_container_root = MQ_ARG(call.args.optional_text("customContainerRoot"));
  return encode(service::ProviderService::connect_icloud_drive(services.container, custom_container_root));
}

}  // namespace

// The names must match rows of the command table byte for byte, as one that is not there makes the
// whole registration fail. A name may appear once, but a function may serve several, as
// connection_health_command does for four. The names are string literals, so the views stay valid
// after the list has been moved or destroyed. Whether a command runs on a worker is set in the
// table and not here.
std::vector<NamedHandler> connection_command_handlers() {
  return {
      {"list_storage_connections", list_storage_connections_command},
      {"get_active_storage_connection", get_active_storage_connection_command},
      {"disconnect_storage_connection", disconnect_storage_connection_command},
      {"get_provider_config_statuses", get_provider_config_statuses_command},
      {"get_provider_capabilities", get_provider_capabilities_command},
      {"switch_storage_provider", switch_storage_provider_command},
      {"start_github_device_flow", start_github_device_flow_command},
      {"poll_github_device_flow", poll_github_device_flow_command},
      {"authenticate_github_pat", authenticate_github_pat_command},
      {"list_github_repositories", list_github_repositories_command},
      {"create_github_context_repository", create_github_context_repository_command},
      {"select_github_repository", select_github_repository_command},
      {"probe_github_repository", probe_github_repository_command},
      {"get_github_connection_health", connection_health_command},
      {"disconnect_github", disconnect_github_command},
      {"initiate_google_drive_oauth", initiate_google_drive_oauth_command},
      {"start_google_drive_oauth_flow", start_google_drive_oauth_flow_command},
      {"complete_google_drive_oauth", complete_google_drive_oauth_command},
      {"authenticate_google_drive_token", authenticate_google_drive_token_command},
      {"get_google_drive_connection_health", connection_health_command},
      {"initiate_dropbox_oauth", initiate_dropbox_oauth_command},
      {"start_dropbox_oauth_flow", start_dropbox_oauth_flow_command},
      {"complete_dropbox_oauth", complete_dropbox_oauth_command},
      {"authenticate_dropbox_token", authenticate_dropbox_token_command},
      {"get_dropbox_connection_health", connection_health_command},
      {"get_icloud_platform_status", get_icloud_platform_status_command},
      {"connect_icloud_drive", connect_icloud_drive_command},
      {"get_icloud_connection_health", connection_health_command},
  };
}

}  // namespace mq::desktop::commands
