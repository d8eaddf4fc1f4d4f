#pragma once

#include <string_view>
#include <vector>

#include "core/model/connection_results.h"
#include "core/model/storage_connection.h"
#include "core/provider/client_config.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

namespace mq::service {

// The operations with which the page looks after storage connections once a sign-in made
// them. None of them contacts a remote service, and none of their answers carries a secret:
// a connection record holds none, and a sign-in start holds only what the browser half of
// the sign-in needs. Removing a connection is connection_removal's.

// Every stored connection, oldest first, active or not.
[[nodiscard]] Result<std::vector<model::StorageConnection>> list_storage_connections(CoreServiceContainer& container);

// Makes the text the connection's destination, exactly as given: it is checked where it
// becomes part of a request path, so a text the page sends cannot reach GitHub unchecked.
// The row's provider type is not looked at. When the connection is the active one, the
// projects without a usable connection are pointed at it. NOT_FOUND "Storage connection '{}'
// not found" without a row.
[[nodiscard]] Result<model::StorageConnection> select_github_repository(CoreServiceContainer& container,
                                                                        std::string_view connection_id,
                                                                        std::string_view repo_full_name);

// Which stores this build can sign in to: GitHub, Google Drive, Dropbox, iCloud Drive.
[[nodiscard]] std::vector<model::ProviderConfigStatus> get_provider_config_statuses(
    const provider::ConfigSources& sources = provider::ConfigSources::process());

// The first half of a browser sign-in with PKCE: the authorisation address for the caller's
// redirect address, with a fresh verifier and state each call. Nothing is stored; the caller
// keeps the verifier for the code exchange. The client identifier is the setting's, else the
// built-in one, else the placeholder, so the page still gets an address it can show.
[[nodiscard]] model::OAuthStartInfo initiate_google_drive_oauth(
    const CoreServiceContainer& container, std::string_view redirect_uri,
    const provider::ConfigSources& sources = provider::ConfigSources::process());
[[nodiscard]] model::OAuthStartInfo initiate_dropbox_oauth(
    const CoreServiceContainer& container, std::string_view redirect_uri,
    const provider::ConfigSources& sources = provider::ConfigSources::process());

}  // namespace mq::service
