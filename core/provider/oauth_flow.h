#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mq::provider {

// The PKCE pair (RFC 7636, S256) and the anti-forgery state of one sign-in.
struct PkceChallenge {
  std::string code_verifier;   // 43 characters of URL-safe Base64
  std::string code_challenge;  // 43 characters: the encoded SHA-256 of the verifier
  std::string state;           // 22 characters
};

[[nodiscard]] PkceChallenge generate_pkce_challenge();

// The pair for given random bytes; generate_pkce_challenge feeds it fresh UUID bytes.
[[nodiscard]] PkceChallenge pkce_challenge_from_bytes(const std::array<uint8_t, 32>& verifier_bytes,
                                                      const std::array<uint8_t, 16>& state_bytes);
// Base64 with the URL-safe alphabet and no padding.
[[nodiscard]] std::string base64_url_no_padding(std::string_view bytes);
// The S256 challenge of a verifier.
[[nodiscard]] std::string pkce_code_challenge(std::string_view code_verifier);

// What the provider's redirect carried in its query.
struct OAuthCallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;

  bool operator==(const OAuthCallbackParams&) const = default;
};

// None when the line is not a GET with a query in its target.
[[nodiscard]] std::optional<OAuthCallbackParams> parse_oauth_callback_request(std::string_view request_line);

extern const std::string_view OAUTH_SUCCESS_PAGE;
// The failure page with the message shown as text (HTML special characters escaped).
[[nodiscard]] std::string render_oauth_error_page(std::string_view message);

// How long the server waits for a connection it accepted to send its request. Browsers open
// speculative connections that send nothing; such a connection is treated as empty so that
// it cannot hold the server until the sign-in's time limit.
inline constexpr std::chrono::milliseconds kCallbackReadTimeout{2000};

// Opens, binds and starts `acceptor` on 127.0.0.1 at `port` (0 for any free port). The address
// is reusable (SO_REUSEADDR), so a port whose last served redirect still sits in TIME_WAIT binds
// again at once; the port is never shared (no SO_REUSEPORT), so no other program can listen
// beside us and receive the redirect.
[[nodiscard]] std::error_code listen_on_loopback(asio::ip::tcp::acceptor& acceptor, uint16_t port);

// Waits on the bound, listening socket (which it takes over and always closes) for the
// redirect that carries the authorisation code, answering the browser with a result page.
// The listener must belong to `io`, which this call runs until the outcome is known. When
// the loop is stopped from elsewhere first, the sign-in counts as cancelled (PROVIDER_ERROR).
[[nodiscard]] Result<std::string> wait_for_oauth_callback(
    asio::io_context& io, asio::ip::tcp::acceptor listener, std::string expected_state,
    std::chrono::steady_clock::duration time_limit,
    std::chrono::steady_clock::duration read_timeout = kCallbackReadTimeout);

// Opens an absolute http:// or https:// address in the user's default browser with
// "xdg-open". Anything else is refused, so text from a page or a provider can never become
// an option or a local file handed to the opener.
[[nodiscard]] VoidResult open_system_browser(std::string_view url);
// The same with another opener program (tests).
[[nodiscard]] VoidResult open_system_browser_with(const std::string& program, std::string_view url);

}  // namespace mq::provider
