#pragma once

#include "core/model/connection_results.h"
#include "core/model/github_records.h"
#include "core/model/storage_connection.h"
#include "core/provider/github/auth.h"
#include "core/provider/keyring.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mq::service {

// What a finished sign-in keeps in the secret store: device-flow credentials as JSON, or a
// personal access token exactly as typed.
using GitHubSecret = std::variant<provider::OAuthCredentials, std::string>;

// The client identifier of the device flow: the page's value exactly as sent, else the
// configured one, else the placeholder.
[[nodiscard]] std::string choose_github_client_id(const std::optional<std::string>& requested,
                                                  const provider::ConfigSources& sources);

// Asks GitHub for a device code and user code.
[[nodiscard]] Result<model::DeviceCodeResponse> start_github_device_flow(
    CoreServiceContainer& container, const std::optional<std::string>& client_id,
    const provider::github::TokenContext& context = {});

// One token request. Until GitHub issues a token nothing is stored; once it does, the
// account is fetched and the connection recorded. The answer never carries the tokens.
[[nodiscard]] Result<model::GitHubConnectResult> poll_github_device_flow(
    CoreServiceContainer& container, const std::optional<std::string>& client_id, std::string_view device_code,
    const provider::github::TokenContext& context = {});

// Signs in with a personal access token: the account fetch is the whole check. The answer
// never echoes the token.
[[nodiscard]] Result<model::GitHubConnectResult> authenticate_github_pat(CoreServiceContainer& container,
                                                                         std::string_view token);

// Saves a new active GitHub connection for the account, inheriting the repository of the
// newest earlier GitHub connection that had one, then removes every other GitHub connection
// with its secret. The secret is stored before the database lock is taken, since a locked
// keyring may prompt for a long time; if the row then cannot be saved, the secret is deleted.
[[nodiscard]] Result<model::StorageConnection> record_github_connection(CoreServiceContainer& container,
                                                                        const model::GitHubUser& user,
                                                                        const GitHubSecret& secret);

// The signed-in account's repositories (GitHub's first page), unfiltered.
[[nodiscard]] Result<std::vector<model::GitHubRepo>> list_github_repositories(
    CoreServiceContainer& container, std::string_view connection_id,
    const provider::github::TokenContext& context = {});

// Creates a private repository (a public one is refused before anything is read or sent) and
// makes it the connection's repository when the connection exists.
[[nodiscard]] Result<model::GitHubRepo> create_github_context_repository(
    CoreServiceContainer& container, std::string_view connection_id, const std::optional<std::string>& repo_name,
    bool is_private, const provider::github::TokenContext& context = {});

// Whether the connection's repository already holds this application's data.
[[nodiscard]] Result<model::GitHubRepositoryProbe> probe_github_repository(CoreServiceContainer& container,
                                                                           std::string_view connection_id);

// The store's own health check, without connecting first.
[[nodiscard]] Result<provider::ConnectionHealth> get_github_connection_health(CoreServiceContainer& container,
                                                                              std::string_view connection_id);

}  // namespace mq::service
