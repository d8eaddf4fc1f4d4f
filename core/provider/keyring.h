#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/util/time_format.h"

namespace mq::provider {

// Every secret of the application lives under this service name in the Secret Service.
inline constexpr std::string_view kCredentialService = "dev.pellumbra.marrowquill";
// The older GitHub entry written before entries were scoped to a connection.
inline constexpr std::string_view kLegacyGitHubAccount = "github_token";

// Stores, reads and deletes secrets by (service, account). Calls are synchronous and may block
// on D-Bus; implementations are shared between threads.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Replaces any earlier secret of the same entry.
  [[nodiscard]] virtual VoidResult store_secret(std::string_view service, std::string_view account,
                                                std::string_view secret) = 0;
  // None when the entry does not exist.
  [[nodiscard]] virtual Result<std::optional<std::string>> get_secret(std::string_view service,
                                                                      std::string_view account) = 0;
  // Deleting an entry that does not exist succeeds.
  [[nodiscard]] virtual VoidResult delete_secret(std::string_view service, std::string_view account) = 0;
};

// The freedesktop Secret Service through libsecret. It talks to the service directly and never
// uses libsecret's local-file backend, so when the service cannot be reached every call fails
// and no secret is ever written to a file.
class KeyringCredentialStore final : public CredentialStore {
 public:
  VoidResult store_secret(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) override;
  VoidResult delete_secret(std::string_view service, std::string_view account) override;
};

// Turns a failure of the keyring client into the SECURITY_VIOLATION the user sees; a missing
// Secret Service or message bus gets the long explanation instead of the bare client text.
[[nodiscard]] AppError map_keyring_error(std::string_view context, std::string_view error_text);

// "github_token_{id}".
[[nodiscard]] std::string github_credential_account(std::string_view connection_id);

// One set of OAuth tokens, stored as compact JSON in the Secret Service.
struct OAuthCredentials {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string token_type;
  std::optional<util::Timestamp> expires_at;
  std::optional<std::string> scope;

  // The three sign-in paths only place their values in the record (their callers pass
  // "Bearer" as the token type, whatever the provider answered).
  [[nodiscard]] static OAuthCredentials from_code_exchange(std::string access_token,
                                                           std::optional<std::string> refresh_token,
                                                           std::string token_type,
                                                           std::optional<util::Timestamp> expires_at,
                                                           std::optional<std::string> scope);
  [[nodiscard]] static OAuthCredentials from_device_flow(std::string access_token,
                                                         std::optional<std::string> refresh_token,
                                                         std::string token_type,
                                                         std::optional<util::Timestamp> expires_at,
                                                         std::optional<std::string> scope);
  [[nodiscard]] static OAuthCredentials from_supplied_tokens(std::string access_token,
                                                             std::optional<std::string> refresh_token,
                                                             std::string token_type,
                                                             std::optional<util::Timestamp> expires_at,
                                                             std::optional<std::string> scope);

  // {"accessToken":..,"refreshToken":..,"tokenType":..,"expiresAt":..,"scope":..}, no white
  // space, absent values as null.
  [[nodiscard]] std::string serialize() const;
  // Errors are the reader's plain text ("missing field `tokenType` at line 1 column 20").
  [[nodiscard]] static std::expected<OAuthCredentials, std::string> from_json(std::string_view text);

  bool operator==(const OAuthCredentials&) const = default;
};

// Now plus a lifetime in seconds; none when the lifetime is absent or the sum does not fit a
// timestamp (the credential then simply has no known expiry and is refreshed on failure).
[[nodiscard]] std::optional<util::Timestamp> expiry_after(util::Timestamp now,
                                                          std::optional<uint64_t> lifetime_seconds);

[[nodiscard]] VoidResult store_oauth_credentials(CredentialStore& store, std::string_view service,
                                                 std::string_view account, const OAuthCredentials& credentials);
[[nodiscard]] Result<std::optional<OAuthCredentials>> load_oauth_credentials(CredentialStore& store,
                                                                             std::string_view service,
                                                                             std::string_view account);

// The access tokens the stores use; each accepts the JSON form and a bare token.
[[nodiscard]] Result<std::string> load_github_credentials(std::string_view connection_id, CredentialStore& store);
[[nodiscard]] Result<std::string> load_google_drive_credentials(std::string_view connection_id, CredentialStore& store);
[[nodiscard]] Result<std::string> load_dropbox_credentials(std::string_view connection_id, CredentialStore& store);

}  // namespace mq::provider
