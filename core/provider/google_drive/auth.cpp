#include "core/provider/google_drive/auth.h"

#include <fmt/format.h>

#include <limits>

#include "core/provider/google_drive/client.h"

namespace mq::provider::google_drive {
namespace {

constexpr std::chrono::seconds kRefreshMargin{60};

}  // namespace

std::string gdrive_credential_account(std::string_view connection_id) {
  return fmt::format("gdrive_token_{}", connection_id);
}

bool is_token_due(const OAuthCredentials& credentials, util::Timestamp now) {
  return credentials.expires_at && *credentials.expires_at <= now + kRefreshMargin;
}

std::optional<util::Timestamp> expiry_from_lifetime(util::Timestamp now, std::optional<int64_t> lifetime_seconds) {
  if (!lifetime_seconds) return std::nullopt;
  // The 128-bit clock holds any 64-bit count of seconds added to any instant; an expiry past the
  // range the time forms can write could be neither stored nor read back.
  const util::Timestamp expiry = now + std::chrono::seconds(*lifetime_seconds);
  if (!util::in_timestamp_range(expiry)) return std::nullopt;
  return expiry;
}

OAuthCredentials credentials_after_refresh(const OAuthCredentials& stored, const GoogleDriveTokenResponse& answer,
                                           util::Timestamp now) {
  OAuthCredentials refreshed;
  refreshed.access_token = answer.access_token;
  refreshed.token_type = answer.token_type;
  refreshed.refresh_token = answer.refresh_token ? answer.refresh_token : stored.refresh_token;
  refreshed.scope = answer.scope ? answer.scope : stored.scope;
  refreshed.expires_at = expiry_from_lifetime(now, answer.expires_in);
  return refreshed;
}

Result<std::string> google_drive_access_token(const DriveStoreState& store) {
  const std::string account = gdrive_credential_account(store.connection_id);
  auto loaded = load_oauth_credentials(*store.credentials, kCredentialService, account);
  if (loaded && loaded->has_value()) {
    const OAuthCredentials& credentials = **loaded;
    if (!is_token_due(credentials, store.config.clock()) || !credentials.refresh_token) {
      return credentials.access_token;
    }
    auto refreshed = refresh_google_token(store);
    if (refreshed) return std::move(*refreshed);
    return credentials.access_token;
  }
  return load_google_drive_credentials(store.connection_id, *store.credentials);
}

Result<std::string> refresh_google_token(const DriveStoreState& store) {
  const std::string account = gdrive_credential_account(store.connection_id);
  auto secret = MQ_TRY(store.credentials->get_secret(kCredentialService, account));
  if (!secret) {
    return fail(ErrorCode::SecurityViolation,
                "Cannot refresh Google Drive token: No OAuth refresh credentials found in keyring");
  }
  auto stored = OAuthCredentials::from_json(*secret);
  if (!stored) return fail(ErrorCode::SecurityViolation, "Stored credentials do not contain OAuth refresh metadata");
  if (!stored->refresh_token) {
    return fail(ErrorCode::SecurityViolation,
                "Cannot refresh Google Drive token: No refresh token stored in credentials");
  }
  FormFields fields = {
      {"client_id", std::string(google_client_id().value_or(std::string(google_client_id_placeholder())))},
      {"refresh_token", *stored->refresh_token},
      {"grant_type", "refresh_token"}};
  if (auto secret_value = google_client_secret()) fields.emplace_back("client_secret", std::move(*secret_value));
  auto answer = MQ_TRY(
      post_token_form(store.config, fields,
                      {"Failed to send Google token refresh request: {}", "Google token refresh failed (HTTP {}): {}",
                       "Failed to parse Google token refresh response: {}. Body: {}"}));
  const OAuthCredentials refreshed = credentials_after_refresh(*stored, answer, store.config.clock());
  MQ_TRY_VOID(store_oauth_credentials(*store.credentials, kCredentialService, account, refreshed));
  return refreshed.access_token;
}

}  // namespace mq::provider::google_drive
