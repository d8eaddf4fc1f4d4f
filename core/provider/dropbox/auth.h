#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/provider/client_config.h"
#include "core/provider/keyring.h"
#include "core/result.h"

namespace mq::provider::dropbox {

// The app folder: the root of a connection without a destination of its own.
inline constexpr std::string_view kDefaultRootPath = "/Apps/Marrowquill";
// A stored token that expires within this margin is refreshed before it is sent.
inline constexpr std::chrono::seconds kRefreshMargin{60};

// "dropbox_token_{id}".
[[nodiscard]] std::string dropbox_credential_account(std::string_view connection_id);

// The connection's destination path unchanged, or the app folder when it is absent or blank.
[[nodiscard]] std::string dropbox_root_path(const std::optional<std::string>& destination_path);

// Where a project (or one of its files) lies in the Dropbox namespace: "/projects/{key}/..."
// inside the app folder, "/{root}/projects/{key}/..." elsewhere. The key and the relative path
// are validated; a refusal comes back unchanged.
[[nodiscard]] Result<std::string> dropbox_remote_path(std::string_view root_path, std::string_view project_key,
                                                      std::optional<std::string_view> relative_path);

// The token to send: the stored one, refreshed first when it is due and a refresh token is
// stored (a failed refresh falls back to the stored token). Fails only without any usable entry.
[[nodiscard]] Result<std::string> dropbox_access_token(const DropboxConfig& config, std::string_view connection_id,
                                                       CredentialStore& store);

// One refresh-token exchange; the new credentials are written back before the token is returned.
[[nodiscard]] Result<std::string> refresh_dropbox_token(std::string_view connection_id, CredentialStore& store,
                                                        const DropboxConfig& config);

}  // namespace mq::provider::dropbox
