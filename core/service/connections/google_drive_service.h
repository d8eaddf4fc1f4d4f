#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/storage_connection.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

namespace mq::service {

// How long the browser sign-in waits for the redirect.
inline constexpr std::chrono::seconds kGoogleSignInTimeLimit{120};

// The browser sign-in: a one-shot listener on a loopback port the system picks, the
// authorisation page in the user's browser, the redirect's code exchanged for tokens, the
// account looked up and a new active connection saved. `redirect_port` is accepted and has
// no effect. Earlier Google Drive connections stay (inactive) and no activity is recorded.
[[nodiscard]] Result<model::StorageConnection> start_google_drive_oauth_flow(
    CoreServiceContainer& container, std::optional<uint16_t> redirect_port,
    const std::optional<std::string>& destination_folder,
    std::chrono::steady_clock::duration time_limit = kGoogleSignInTimeLimit);

// The second half of a sign-in whose browser part the caller ran: the code exchanged with the
// caller's verifier and redirect address, then the connection saved, the other Google Drive
// connections removed with their secrets, and the sign-in recorded.
[[nodiscard]] Result<model::StorageConnection> complete_google_drive_oauth(
    CoreServiceContainer& container, std::string_view code, std::string_view code_verifier,
    std::string_view redirect_uri, const std::optional<std::string>& destination_folder);

// A connection from pasted tokens, tested by looking the account up with the access token.
// The destination is always "Marrowquill" (`destination_folder` is accepted and unused).
[[nodiscard]] Result<model::StorageConnection> authenticate_google_drive_token(
    CoreServiceContainer& container, const std::string& access_token, const std::optional<std::string>& refresh_token,
    const std::optional<std::string>& destination_folder);

// The health of the connection's store, built afresh and not connected first.
[[nodiscard]] Result<provider::ConnectionHealth> get_google_drive_connection_health(CoreServiceContainer& container,
                                                                                    std::string_view connection_id);

}  // namespace mq::service
