#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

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

// The loopback ports registered as Dropbox redirect targets, tried after the caller's port.
inline constexpr std::array<uint16_t, 4> kDropboxCallbackPorts = {8080, 8081, 8082, 18080};
inline constexpr std::chrono::seconds kDropboxSignInTimeLimit{120};

// A listener on 127.0.0.1 at the first port of (requested, 8080, 8081, 8082, 18080) that binds.
[[nodiscard]] Result<asio::ip::tcp::acceptor> bind_dropbox_callback_listener(asio::io_context& io,
                                                                             std::optional<uint16_t> requested_port);

// What a browser sign-in waits with; tests shorten the wait.
struct DropboxBrowserSignIn {
  std::optional<uint16_t> redirect_port;
  std::optional<std::string> destination_folder;
  std::chrono::steady_clock::duration time_limit = kDropboxSignInTimeLimit;
};

// The whole browser sign-in: listener, authorisation page, redirect, code exchange, account
// lookup; saves the new active connection and keeps the other Dropbox connections.
[[nodiscard]] Result<model::StorageConnection> start_dropbox_oauth_flow(CoreServiceContainer& container,
                                                                        const DropboxBrowserSignIn& request);

// The second half for a caller that ran the browser part itself; also removes the other
// Dropbox connections and records the sign-in.
[[nodiscard]] Result<model::StorageConnection> complete_dropbox_oauth(
    CoreServiceContainer& container, std::string_view code, std::string_view code_verifier,
    std::string_view redirect_uri, const std::optional<std::string>& destination_folder);

// Tokens the user pasted: the access token is checked by looking up its account.
[[nodiscard]] Result<model::StorageConnection> authenticate_dropbox_token(
    CoreServiceContainer& container, const std::string& access_token, const std::optional<std::string>& refresh_token,
    const std::optional<std::string>& destination_folder);

// The health of a stored connection's store, without connecting it.
[[nodiscard]] Result<provider::ConnectionHealth> get_dropbox_connection_health(CoreServiceContainer& container,
                                                                               std::string_view connection_id);

}  // namespace mq::service
