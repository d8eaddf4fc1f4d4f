#include "core/provider/dropbox/auth.h"

#include <fmt/format.h>

#include "core/checks/validation.h"
#include "core/provider/dropbox/client.h"
#include "core/provider/dropbox/records.h"
#include "core/provider/quoted_body.h"
#include "core/provider/traits.h"
#include "core/util/unicode.h"

namespace mq::provider::dropbox {
namespace {

bool holds_json_object(CredentialStore& store, const std::string& account) {
  auto secret = store.get_secret(kCredentialService, account);
  if (!secret || !*secret) return false;
  const std::string_view text = util::trim_white_space_view(**secret);
  return !text.empty() && text.front() == '{';
}

}  // namespace

std::string dropbox_credential_account(std::string_view connection_id) {
  return fmt::format("dropbox_token_{}", connection_id);
}

std::string dropbox_root_path(const std::optional<std::string>& destination_path) {
  if (destination_path && !util::is_blank(*destination_path)) return *destination_path;
  return std::string(kDefaultRootPath);
}

Result<std::string> dropbox_remote_path(std::string_view root_path, std::string_view project_key,
                                        std::optional<std::string_view> relative_path) {
  const std::string key = MQ_TRY(checks::validate_relative_path(project_key));
  std::string_view root = root_path;
  while (!root.empty() && root.front() == '/') root.remove_prefix(1);
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  std::string base = (root.empty() || root == "Marrowquill" || root == "Apps/Marrowquill")
                         ? fmt::format("/projects/{}", key)
                         : fmt::format("/{}/projects/{}", root, key);
  if (!relative_path) return base;
  const std::string path = MQ_TRY(checks::validate_relative_path(*relative_path));
  return fmt::format("{}/{}", base, path);
}

Result<std::string> dropbox_access_token(const DropboxConfig& config, std::string_view connection_id,
                                         CredentialStore& store) {
  const std::string account = dropbox_credential_account(connection_id);
  auto loaded = load_oauth_credentials(store, kCredentialService, account);
  if (loaded && *loaded) {
    const OAuthCredentials& credentials = **loaded;
    const bool due = credentials.expires_at && *credentials.expires_at <= config.clock() + kRefreshMargin;
    if (!due || !credentials.refresh_token) return credentials.access_token;
    if (auto refreshed = refresh_dropbox_token(connection_id, store, config)) return std::move(*refreshed);
    return credentials.access_token;
  }
  if (!loaded && holds_json_object(store, account)) {
    // Credential JSON that does not read is damage, not a bare token: sending it as a bearer
    // token would hand the stored refresh token to whoever answers.
    return fail(loaded.error());
  }
  // Absent, or a bare token: the entry read directly.
  return load_dropbox_credentials(connection_id, store);
}

Result<std::string> refresh_dropbox_token(std::string_view connection_id, CredentialStore& store,
                                          const DropboxConfig& config) {
  const std::string account = dropbox_credential_account(connection_id);
  auto stored = MQ_TRY(load_oauth_credentials(store, kCredentialService, account));
  if (!stored) {
    return fail(ErrorCode::SecurityViolation, "Cannot refresh Dropbox token: No OAuth refresh credentials found");
  }
  if (!stored->refresh_token) {
    return fail(ErrorCode::SecurityViolation, "Cannot refresh Dropbox token: No refresh token stored in credentials");
  }
  const std::string client_id = dropbox_client_id().value_or(std::string(dropbox_client_id_placeholder()));
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", *stored->refresh_token}, {"client_id", client_id}};
  if (auto secret = dropbox_client_secret()) fields.emplace_back("client_secret", std::move(*secret));

  auto answer = config.client->send(http::HttpRequest{.method = http::Method::Post,
                                                      .url = config.token_url,
                                                      .headers = token_request_headers(),
                                                      .body = form_body(fields)});
  if (!answer) {
    return fail(
        provider_error(fmt::format("Failed to send Dropbox token refresh request: {}", answer.error().message)));
  }
  MQ_TRY_VOID(expect_whole_body(*answer, "Failed to send Dropbox token refresh request"));
  const std::string text = answer->body_text();
  if (!answer->is_success()) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Dropbox token refresh failed (HTTP {}): {}", answer->status, token_body_excerpt(text)));
  }
  auto token = DropboxTokenResponse::from_json(text);
  if (!token) {
    return fail(ErrorCode::SerializationError,
                fmt::format("Failed to parse Dropbox token refresh response: {}. Body: {}", body_excerpt(token.error()),
                            token_body_excerpt(text)));
  }
  const OAuthCredentials renewed = OAuthCredentials::from_code_exchange(
      token->access_token, token->refresh_token ? token->refresh_token : stored->refresh_token, token->token_type,
      expiry_after(config.clock(), token->expires_in), token->scope ? token->scope : stored->scope);
  MQ_TRY_VOID(store_oauth_credentials(store, kCredentialService, account, renewed));
  return renewed.access_token;
}

}  // namespace mq::provider::dropbox
