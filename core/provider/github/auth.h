#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/provider/client_config.h"
#include "core/provider/keyring.h"
#include "core/result.h"
#include "core/util/time_format.h"

namespace mq::provider::github {

// Credentials expiring within this margin (or already expired) are renewed before use.
inline constexpr std::chrono::seconds kTokenRenewalMargin{60};

// The client identifier sent with a refresh when no GitHub client identifier is configured.
[[nodiscard]] std::string_view github_fallback_client_id();

// What the token operations read besides the client and the secret store: the clock and the
// settings the client identifier comes from. Tests pass their own.
struct TokenContext {
  std::function<util::Timestamp()> now = util::now_utc;
  ConfigSources sources = ConfigSources::process();
};

// The access token to send for a connection. The connection's own entry decides: credential
// JSON is renewed when it expires within the margin and has a refresh token (a failed renewal
// leaves the stored token in use), any other text is the token itself, and a failure to read
// the entry is returned. Only when the connection has no entry at all is the older unscoped
// entry used.
[[nodiscard]] Result<std::string> github_access_token(const GitHubClient& client, std::string_view connection_id,
                                                      CredentialStore& store, const TokenContext& context = {});

// Renews the connection's own credentials with the refresh-token grant, stores the result
// under the connection's own entry and returns the new access token. The older unscoped entry
// is never read here: its credentials belong to another sign-in and must not be written over
// this connection's. A failure changes nothing in the store.
[[nodiscard]] Result<std::string> refresh_github_token(const GitHubClient& client, std::string_view connection_id,
                                                       CredentialStore& store, const TokenContext& context = {});

}  // namespace mq::provider::github
