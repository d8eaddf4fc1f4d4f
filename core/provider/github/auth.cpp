/*
 * Finds the access token to send for a GitHub connection and renews it when it is about to expire.
 * A lookup reads the connection's own secret first and an older shared entry second; parsed
 * credentials then pass an expiry check, which may start a renewal over the OAuth endpoint. The
 * renewal reads the secret again itself, merges the answer into what was stored and writes it back
 * before handing out the new token. The clock and configuration come from the context, so the
 * expiry arithmetic depends on no global state here.
 */
#include "core/provider/github/auth.h"
#include "core/provider/quoted_body.h"
#include "core/provider/traits.h"

#include <fmt/format.h>

#include "core/logging/logger.h"
#include "core/model/github_records.h"

#ifndef MARROWQUILL_GITHUB_FALLBACK_CLIENT_ID
// Defining this macro in the build replaces the value; the guard keeps such a definition.
#define MARROWQUILL_GITHUB_FALLBACK_CLIENT_ID "Iv1.mqfallback000001"
#endif

namespace mq::provider::github {
namespace {

// With the 60 second margin, a token that expires at 12:00:00 is due from 11:59:00 on. Without an
// expiry there is nothing to compare, and without a refresh token nothing to renew with, so both
// cases count as not due.
bool due_for_renewal(const OAuthCredentials& credentials, util::Timestamp now) {
  return credentials.expires_at && credentials.refresh_token && now + kTokenRenewalMargin >= *credentials.expires_at;
}

// Both values are encoded because a raw "&" or "=" in either would split the form into other
// fields.
std::string refresh_form(std::string_view client_id, std::string_view refresh_token) {
  return fmt::format("client_id={}&grant_type=refresh_token&refresh_token={}", percent_encode(client_id),
                     percent_encode(refresh_token));
}

// Asks once, without repeating. A returned record is merely a readable answer: it may carry an
// OAuth error or lack a token, which refresh_github_token checks.
Result<model::DeviceTokenResponse> request_refresh(const GitHubClient& client, std::string_view client_id,
                                                   std::string_view refresh_token) {
  const http::HttpRequest request{
      .method = http::Method::Post,
      .url = fmt::format("{}/login/oauth/access_token", client.web_base),
      .headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}},
      .body = refresh_form(client_id, refresh_token)};
  auto response = client.transport->send(request);
  if (!response) {
    return fail(provider_error(
        fmt::format("Failed to reach GitHub OAuth service for token refresh: {}", response.error().message)));
  }
  // The status is judged before the body, so an error page is reported with its HTTP status and
  // not as a parse failure.
  if (!response->is_success()) {
    return fail(provider_error(fmt::format("GitHub token refresh request failed with HTTP {}: {}",
                                           http::status_with_reason(response->status),
                                           token_body_excerpt(response->body_text()))));
  }
  if (response->body_error) {
    return fail(
        provider_error(fmt::format("Failed to parse GitHub token refresh response: {}", *response->body_error)));
  }
  auto answer = model::DeviceTokenResponse::from_json(response->body);
  if (!answer) {
    return fail(
        provider_error(fmt::format("Failed to parse GitHub token refresh response: error decoding response body: {}",
                                   body_excerpt(answer.error()))));
  }
  return std::move(*answer);
}

// Starts from a copy of the stored credentials and replaces what the answer decides. The caller
// must have checked that the answer holds an access token, since it is dereferenced here.
OAuthCredentials renewed_credentials(const model::DeviceTokenResponse& answer, const OAuthCredentials& stored,
                                     util::Timestamp now) {
  OAuthCredentials renewed = stored;
  renewed.access_token = *answer.access_token;
  // An answer may leave out the refresh token; keeping the old one leaves the next renewal
  // possible.
  renewed.refresh_token = answer.refresh_token ? answer.refresh_token : stored.refresh_token;
  renewed.token_type = answer.token_type.value_or("bearer");
  // An earlier expiry is not carried over; a lifetime too large to represent means no expiry.
  renewed.expires_at = expiry_after(now, answer.expires_in);
  renewed.scope = answer.scope ? answer.scope : stored.scope;
  return renewed;
}

// Credentials from the older shared entry can come through here too. Their renewal looks for the
// connection's own entry, finds none and fails, so the stored token is returned.
Result<std::string> token_from(const GitHubClient& client, std::string_view connection_id, CredentialStore& store,
                               const TokenContext& context, const OAuthCredentials& credentials) {
  if (!due_for_renewal(credentials, context.now())) return credentials.access_token;
  auto renewed = refresh_github_token(client, connection_id, store, context);
  if (renewed) return std::move(*renewed);
  // The stored token may still be accepted; the request that uses it reports if not.
  mq::logging::logger("marrowquill_core::provider::github")
      .warn("GitHub token renewal failed ({}); using the stored token", error_code_value_name(renewed.error().code));
  return credentials.access_token;
}

}  // namespace

std::string_view github_fallback_client_id() {
  return MARROWQUILL_GITHUB_FALLBACK_CLIENT_ID;
}

Result<std::string> github_access_token(const GitHubClient& client, std::string_view connection_id,
                                        CredentialStore& store, const TokenContext& context) {
  const auto own = MQ_TRY(store.get_secret(kCredentialService, github_credential_account(connection_id)));
  if (own) {
    const auto credentials = OAuthCredentials::from_json(*own);
    if (credentials) return token_from(client, connection_id, store, context, *credentials);
    // Not credential JSON: the entry holds a personal access token as it is.
    return load_github_credentials(connection_id, store);
  }
  // A failure to read this entry is not returned from here; the plain lookup below then decides
  // the result.
  const auto legacy = load_oauth_credentials(store, kCredentialService, kLegacyGitHubAccount);
  if (legacy && *legacy) return token_from(client, connection_id, store, context, **legacy);
  return load_github_credentials(connection_id, store);
}

Result<std::string> refresh_github_token(const GitHubClient& client, std::string_view connection_id,
                                         CredentialStore& store, const TokenContext& context) {
  const std::string account = github_credential_account(connection_id);
  const auto secret = MQ_TRY(store.get_secret(kCredentialService, account));
  // A missing entry and text that is not credential JSON both end as an unexpected value, so one
  // test covers them.
  const auto stored = secret ? OAuthCredentials::from_json(*secret)
                             : std::expected<OAuthCredentials, std::string>(std::unexpected(std::string()));
  if (!stored) {
    return fail(ErrorCode::SecurityViolation, "Cannot refresh GitHub token: No OAuth refresh credentials found");
  }
  if (!stored->refresh_token) {
    return fail(ErrorCode::SecurityViolation, "Cannot refresh GitHub token: No refresh token stored in credentials");
  }
  const std::string client_id = github_client_id(context.sources).value_or(std::string(github_fallback_client_id()));
  const auto answer = MQ_TRY(request_refresh(client, client_id, *stored->refresh_token));
  // OAuth errors can arrive in a 2xx answer. This test precedes the one for a missing token so
  // that the service's own reason is reported.
  if (answer.error) {
    return fail(provider_error(fmt::format("GitHub token refresh failed: {}",
                                           token_body_excerpt(answer.error_description.value_or(*answer.error)))));
  }
  if (!answer.access_token)
    return fail(provider_error("GitHub token refresh response did not contain an access_token"));
  const OAuthCredentials renewed = renewed_credentials(answer, *stored, context.now());
  // Stored before it is returned: if the write fails, the caller gets that error and not a token
  // that the store does not hold.
  MQ_TRY_VOID(store_oauth_credentials(store, kCredentialService, account, renewed));
  return renewed.access_token;
}

}  // namespace mq::provider::github
