/*
 * Connects GitHub accounts, through the device flow or a personal access token, and works with the
 * repository behind a stored connection. The device flow is driven by the caller: one call fetches
 * the codes, then each poll sends a single token request and remembers nothing between calls. Once
 * a token is in hand, both ways of signing in fetch the account and meet in
 * record_github_connection, which stores the secret, saves the row and then removes the other
 * GitHub connections. Listing and creating repositories obtain a token by connection id, while the
 * probe and the health check go through the connection's store.
 */
#include "core/service/connections/github_commands.h"
#include "core/provider/traits.h"

#include <fmt/format.h>

#include "core/logging/logger.h"
#include "core/provider/github/client.h"
#include "core/provider/quoted_body.h"
#include "core/service/connections/connection_records.h"
#include "core/service/connections/store_resolution.h"
#include "core/storage/repository/storage_connection_repository.h"

namespace mq::service {
namespace {

using provider::GitHubClient;
namespace http = provider::http;

constexpr std::string_view kDefaultRepositoryName = "marrowquill-context";
constexpr std::string_view kRepositoryDescription = "Personal AI context store synchronized by Marrowquill";
// The grant type the device flow standard defines. Its colons are why the poll percent-encodes it
// before putting it in the form.
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

logging::Logger commands_logger() {
  return logging::logger("marrowquill_core::service::github_commands");
}

using provider::provider_error;

// Sends one form to GitHub's OAuth endpoints; "Accept" replaces the client's default there.
Result<http::HttpResponse> post_oauth_form(const GitHubClient& client, std::string_view path, std::string form) {
  // The form must arrive already encoded, as it is sent unchanged. Only a request that got no
  // response is an error here; judging the HTTP status is left to the callers, which treat it
  // differently.
  const http::HttpRequest request{
      .method = http::Method::Post,
      .url = fmt::format("{}{}", client.web_base, path),
      .headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}},
      .body = std::move(form)};
  auto response = client.transport->send(request);
  if (!response) {
    return fail(provider_error(fmt::format("Failed to reach GitHub OAuth service: {}", response.error().message)));
  }
  return std::move(*response);
}

// Record can be any type with a static from_json that returns a result. The failure text opens
// both error messages, so the caller can tell which step went wrong.
template <typename Record>
Result<Record> read_oauth_answer(const http::HttpResponse& response, std::string_view failure) {
  // Looked at before parsing, so a body error is reported as itself and not as whatever the parser
  // makes of the body.
  if (response.body_error) return fail(provider_error(fmt::format("{}: {}", failure, *response.body_error)));
  auto record = Record::from_json(response.body);
  if (!record) {
    return fail(provider_error(
        fmt::format("{}: error decoding response body: {}", failure, provider::body_excerpt(record.error()))));
  }
  return std::move(*record);
}

// A token outranks any error in the same answer, and an answer with neither counts as still
// pending, so the page keeps polling. For example, an error of "slow_down" without a token gives
// SlowDown, while an empty object gives Pending.
model::DeviceFlowPollResult poll_status(const model::DeviceTokenResponse& answer) {
  using Status = model::DeviceFlowPollResult::Status;
  model::DeviceFlowPollResult result;
  if (answer.access_token) {
    result.status = Status::Complete;
    result.expires_in = answer.expires_in;
    return result;
  }
  const std::string error = answer.error.value_or("authorization_pending");
  if (error == "authorization_pending") {
    result.status = Status::Pending;
  } else if (error == "slow_down") {
    result.status = Status::SlowDown;
  } else if (error == "expired_token") {
    result.status = Status::Expired;
  } else if (error == "access_denied") {
    result.status = Status::Denied;
  } else {
    result.status = Status::Error;
    // Only unrecognised errors carry a message: GitHub's description when there is one, otherwise
    // the bare code, in both cases cut to an excerpt.
    result.message = provider::token_body_excerpt(answer.error_description.value_or(error));
  }
  return result;
}

VoidResult store_github_secret(provider::CredentialStore& store, std::string_view account, const GitHubSecret& secret) {
  if (const auto* credentials = std::get_if<provider::OAuthCredentials>(&secret)) {
    return provider::store_oauth_credentials(store, provider::kCredentialService, account, *credentials);
  }
  // The check above has ruled out the first of the variant's two alternatives, so this get cannot
  // throw. A third alternative would need its own branch before this line.
  return store.store_secret(provider::kCredentialService, account, std::get<std::string>(secret));
}

// The repository of the newest earlier GitHub connection that chose one.
std::optional<std::string> inherited_repository(storage::Database& db) {
  auto connections = storage::StorageConnectionRepository::list_all(db);
  // An unreadable list is treated like one without a repository, so it does not stop the sign-in;
  // the new connection just starts without one.
  if (!connections) return std::nullopt;
  // Walking from the back finds the newest only as long as list_all returns the oldest first. With
  // rows GitHub "a/x", GitHub without a path, then Dropbox, the answer is "a/x": the last two are
  // skipped.
  for (auto it = connections->rbegin(); it != connections->rend(); ++it) {
    if (it->provider_type == model::ProviderType::GitHub && it->destination_path) return it->destination_path;
  }
  return std::nullopt;
}

// A finished sign-in as the page sees it: the status keeps only what is not secret.
model::GitHubConnectResult signed_in(model::StorageConnection connection, model::GitHubUser user,
                                     std::optional<uint64_t> expires_in) {
  model::GitHubConnectResult result;
  result.status.status = model::DeviceFlowPollResult::Status::Complete;
  result.status.expires_in = expires_in;
  result.connection = std::move(connection);
  result.user = std::move(user);
  return result;
}

}  // namespace

std::string choose_github_client_id(const std::optional<std::string>& requested,
                                    const provider::ConfigSources& sources) {
  // An empty string counts as requested and is returned as it is; only a missing value falls
  // through to the configuration.
  if (requested) return *requested;
  return provider::github_client_id(sources).value_or(std::string(provider::github_client_id_placeholder()));
}

Result<model::DeviceCodeResponse> start_github_device_flow(CoreServiceContainer& container,
                                                           const std::optional<std::string>& client_id,
                                                           const provider::github::TokenContext& context) {
  // The repo scope covers private repositories, which the later listing and creation rely on.
  // Encoding keeps an id such as "a&b" from splitting the form, as it is sent as "a%26b".
  const std::string form = fmt::format("client_id={}&scope=repo",
                                       provider::percent_encode(choose_github_client_id(client_id, context.sources)));
  const auto response = MQ_TRY(post_oauth_form(container.client_settings().github, "/login/device/code", form));
  // Here the status decides, unlike in the poll, so a refusal is reported with its code instead of
  // as a failure to parse.
  if (!response.is_success()) {
    return fail(provider_error(fmt::format("GitHub device code initiation failed with HTTP {}: {}",
                                           http::status_with_reason(response.status),
                                           provider::token_body_excerpt(response.body_text()))));
  }
  return read_oauth_answer<model::DeviceCodeResponse>(response, "Failed to parse device code response");
}

Result<model::GitHubConnectResult> poll_github_device_flow(CoreServiceContainer& container,
                                                           const std::optional<std::string>& client_id,
                                                           std::string_view device_code,
                                                           const provider::github::TokenContext& context) {
  const GitHubClient& client = container.client_settings().github;
  // The client id must be the same one the device code was requested with, so a page that sent its
  // own id to the start call has to send it with each poll too.
  const std::string form = fmt::format("client_id={}&device_code={}&grant_type={}",
                                       provider::percent_encode(choose_github_client_id(client_id, context.sources)),
                                       provider::percent_encode(device_code), provider::percent_encode(kDeviceGrant));
  // A waiting or refused grant comes back with its error in the body, whatever the status.
  const auto response = MQ_TRY(post_oauth_form(client, "/login/oauth/access_token", form));
  const auto answer =
      MQ_TRY(read_oauth_answer<model::DeviceTokenResponse>(response, "Failed to parse token polling response"));
  model::GitHubConnectResult result;
  result.status = poll_status(answer);
  // Waiting, slowed, expired, denied and failed grants all leave here as successful results
  // without a connection, so callers must look at the status. Complete is set only when an access
  // token is present, which is what makes the dereferences below valid.
  if (result.status.status != model::DeviceFlowPollResult::Status::Complete) return result;

  // Nothing has been stored yet, so a failed account lookup ends the call without leaving a secret
  // or a row behind.
  const auto user = MQ_TRY(provider::github::get_github_user(client, *answer.access_token));
  const auto credentials = provider::OAuthCredentials::from_device_flow(
      *answer.access_token, answer.refresh_token, "Bearer", provider::expiry_after(context.now(), answer.expires_in),
      std::nullopt);
  auto connection = MQ_TRY(record_github_connection(container, user, credentials));
  return signed_in(std::move(connection), user, answer.expires_in);
}

Result<model::GitHubConnectResult> authenticate_github_pat(CoreServiceContainer& container, std::string_view token) {
  const auto user = MQ_TRY(provider::github::get_github_user(container.client_settings().github, token));
  // Wrapping the token as a string picks the variant alternative that is stored raw, not as JSON
  // credentials.
  auto connection = MQ_TRY(record_github_connection(container, user, GitHubSecret(std::string(token))));
  return signed_in(std::move(connection), user, std::nullopt);
}

Result<model::StorageConnection> record_github_connection(CoreServiceContainer& container,
                                                          const model::GitHubUser& user, const GitHubSecret& secret) {
  // The repository starts out empty and is filled in under the database lock below, where the
  // earlier rows can be read.
  auto connection = new_storage_connection(model::ProviderType::GitHub, user.login, std::nullopt);
  const std::string account = provider::github_credential_account(connection.id);
  MQ_TRY_VOID(store_github_secret(*container.credential_store(), account, secret));

  // Looking up the old repository and saving the new row share one hold of the lock. If the save
  // fails, the function returns before the other connections are removed, so the account's earlier
  // connection survives.
  auto saved = container.with_database([&](storage::Database& db) -> VoidResult {
    // Must come before remove_other_connections, which deletes the very rows this reads; the
    // chosen repository would otherwise be lost at each new sign-in.
    connection.destination_path = inherited_repository(db);
    return storage::StorageConnectionRepository::save(db, connection);
  });
  if (!saved) {
    // No row refers to the secret; left behind it would be a stray token in the keyring.
    if (!container.credential_store()->delete_secret(provider::kCredentialService, account)) {
      // A failed clean-up is only logged, with the connection id and not the token, and the caller
      // still receives the save error.
      commands_logger().warn("Could not delete the credentials of unsaved GitHub connection '{}'", connection.id);
    }
    return fail(std::move(saved.error()));
  }

  (void)remove_other_connections(container, model::ProviderType::GitHub, connection.id);
  (void)container.record_sync_activity(std::nullopt, model::SyncActivityStatus::Success,
                                       fmt::format("Storage provider GitHub connected successfully ({})", user.login),
                                       std::nullopt);
  // The removal and the activity entry above are best effort: the connection is already saved, so
  // neither can turn the sign-in into a failure.
  return connection;
}

Result<std::vector<model::GitHubRepo>> list_github_repositories(CoreServiceContainer& container,
                                                                std::string_view connection_id,
                                                                const provider::github::TokenContext& context) {
  const GitHubClient& client = container.client_settings().github;
  // The refreshing getter: a device-flow token expires after hours and would fail the list.
  const std::string token =
      MQ_TRY(provider::github::github_access_token(client, connection_id, *container.credential_store(), context));
  return provider::github::list_github_user_repositories(client, token);
}

Result<model::GitHubRepo> create_github_context_repository(CoreServiceContainer& container,
                                                           std::string_view connection_id,
                                                           const std::optional<std::string>& repo_name, bool is_private,
                                                           const provider::github::TokenContext& context) {
  // Tested first so that a refused request neither touches the keyring nor reaches GitHub. The
  // request below sets the private flag itself and does not pass the argument on.
  if (!is_private) {
    return fail(ErrorCode::SecurityViolation,
                "Only private repositories are permitted for Marrowquill context synchronization");
  }
  const GitHubClient& client = container.client_settings().github;
  const std::string token =
      MQ_TRY(provider::github::github_access_token(client, connection_id, *container.credential_store(), context));
  // A missing name becomes "marrowquill-context", while an empty one is sent as given. With
  // auto_init GitHub makes a first commit, so the new repository already has a branch.
  const model::GitHubCreateRepoRequest request{.name = repo_name.value_or(std::string(kDefaultRepositoryName)),
                                               .is_private = true,
                                               .description = std::string(kRepositoryDescription),
                                               .auto_init = true};
  // Sent before the database lock is taken, so a slow network does not hold up other users of the
  // database.
  auto created = MQ_TRY(provider::github::create_github_repository(client, token, request));
  MQ_TRY_VOID(container.with_database([&](storage::Database& db) -> VoidResult {
    // The repository exists at GitHub now; a connection that is gone or cannot be saved does
    // not undo that, so those failures are not reported.
    auto found = storage::StorageConnectionRepository::find_by_id(db, connection_id);
    // Returns success, as the next block's last line does too, so only an error raised by
    // with_database itself can end the call after the repository was made.
    if (!found || !*found) return {};
    auto connection = std::move(**found);
    // GitHub's full name has the form owner/name, such as "octocat/marrowquill-context". It is
    // also what inherited_repository hands to the next sign-in.
    connection.destination_path = created.full_name;
    connection.updated_at = util::now_utc();
    (void)storage::StorageConnectionRepository::save(db, connection);
    return {};
  }));
  return created;
}

Result<model::GitHubRepositoryProbe> probe_github_repository(CoreServiceContainer& container,
                                                             std::string_view connection_id) {
  auto store = MQ_TRY(create_storage_provider(container, connection_id));
  // Unlike the health check, the probe reads the repository's contents, so it connects the store
  // first.
  MQ_TRY_VOID(store->connect());
  auto workspaces = MQ_TRY(store->discover_workspaces());
  // There are three outcomes: workspaces found gives existing with the list, an initialised store
  // without workspaces gives existing with an empty list, and neither gives brand new. An error in
  // any step is returned and not mistaken for a new repository.
  if (!workspaces.empty()) return model::GitHubRepositoryProbe::existing(std::move(workspaces));
  if (MQ_TRY(store->is_context_store_initialized())) return model::GitHubRepositoryProbe::existing({});
  return model::GitHubRepositoryProbe::brand_new();
}

Result<provider::ConnectionHealth> get_github_connection_health(CoreServiceContainer& container,
                                                                std::string_view connection_id) {
  auto store = MQ_TRY(create_storage_provider(container, connection_id));
  return store->health_check();
}

}  // namespace mq::service
