/*
 * Checks how a GitHub access token is looked up, renewed and kept, against a fake GitHub on a
 * local port and a credential store held in memory. A test typically puts an entry under the
 * connection's own account or the older shared one, calls github_access_token or
 * refresh_github_token, and then compares the returned token, the requests the fake received and
 * the entry left in the store. The two calls differ on failure: a direct refresh reports its
 * error, while the lookup carries on with the stored token. The clock is fixed through
 * TokenContext, so expiry limits can be tested to the second.
 */
#include "core/provider/github/auth.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_github.h"
#include "fakes/in_memory_credential_store.h"
#include "support/config_sources.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::provider::github {
namespace {

using namespace std::chrono_literals;
using testing::FakeGitHub;
using testing::InMemoryCredentialStore;

// Noon UTC on 1 January 2026. Expiry times in the tests are written as offsets from this value, so
// results do not depend on when they run.
const util::Timestamp kNow = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + 12h;
constexpr const char* kConnection = "conn-1";

// Reads writes through to the wrapped store; every write fails.
class ReadOnlyStore final : public CredentialStore {
 public:
  // Keeps a reference, so the wrapped store has to outlive this object.
  explicit ReadOnlyStore(CredentialStore& inner) : inner_(inner) {}
  VoidResult store_secret(std::string_view, std::string_view, std::string_view) override {
    return fail(ErrorCode::SecurityViolation, "Failed to store credential in keyring");
  }
  Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) override {
    return inner_.get_secret(service, account);
  }
  // Deletion is passed on to the wrapped store; it is store_secret that fails.
  VoidResult delete_secret(std::string_view service, std::string_view account) override {
    return inner_.delete_secret(service, account);
  }

 private:
  CredentialStore& inner_;
};

class GitHubAuthTest : public ::testing::Test {
 protected:
  // Both base addresses point at the fake, so API calls and the token refresh, which uses
  // web_base, arrive in one request log. The configured client id set here is the one expected
  // later in the refresh form.
  GitHubAuthTest() {
    client_.api_base = fake_.base_url();
    client_.web_base = fake_.base_url();
    context_.now = [] { return kNow; };
    context_.sources = sources_with({{"MARROWQUILL_GITHUB_CLIENT_ID", "Iv1.configuredclient1"}});
  }

  ConfigSources sources_with(std::map<std::string, std::string> variables) const {
    return testing::config_sources(std::move(variables), folder_.path());
  }

  // Type "bearer" and scope "repo" are fixed here; tests that compare a whole renewed record rely
  // on these two values.
  static OAuthCredentials credentials(std::string access, std::optional<std::string> refresh,
                                      std::optional<util::Timestamp> expires_at) {
    return OAuthCredentials{std::move(access), std::move(refresh), "bearer", expires_at, "repo"};
  }

  void store_own(const OAuthCredentials& stored) {
    ASSERT_OK(store_oauth_credentials(store_, kCredentialService, github_credential_account(kConnection), stored));
  }
  void store_legacy(const OAuthCredentials& stored) {
    ASSERT_OK(store_oauth_credentials(store_, kCredentialService, kLegacyGitHubAccount, stored));
  }
  // Returns the raw stored text rather than a parsed record, so comparing it before and after a
  // call shows even a rewrite that parses to the same credentials.
  [[nodiscard]] std::optional<std::string> own_entry() const {
    return store_.peek(kCredentialService, github_credential_account(kConnection));
  }
  // Picks out the token refreshes by path, since the fake logs other requests in the same list.
  [[nodiscard]] std::vector<testing::RecordedRequest> refresh_requests() const {
    std::vector<testing::RecordedRequest> found;
    for (auto& request : fake_.requests()) {
      if (request.path == "/login/oauth/access_token") found.push_back(request);
    }
    return found;
  }

  testing::TempDir folder_;
  FakeGitHub fake_;
  GitHubClient client_;
  InMemoryCredentialStore store_;
  TokenContext context_;
};

// The margin is 60 s and includes its end: with 59 s or exactly 60 s left the token is renewed,
// with 61 s left it is used as it is. Without an expiry time nothing is due, and without a refresh
// token an expired access token is still handed out.
TEST_F(GitHubAuthTest, RenewalOnlyWithinTheMarginAndWithARefreshToken) {
  struct Row {
    const char* name;
    std::optional<util::Timestamp> expires_at;
    std::optional<std::string> refresh_token;
    bool renewed;
  };
  const Row rows[] = {
      {"expires in 59 s", kNow + 59s, "ghr_old", true},
      {"expires in exactly 60 s", kNow + 60s, "ghr_old", true},
      {"expires in 61 s", kNow + 61s, "ghr_old", false},
      {"expired an hour ago", kNow - 1h, "ghr_old", true},
      {"no expiry, however old", std::nullopt, "ghr_old", false},
      {"expired without a refresh token", kNow - 1h, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The request log is cleared for each row so that the count below is that row's alone. Storing
    // the credentials again also undoes what a renewal in the previous row wrote.
    fake_.server().clear_requests();
    store_own(credentials("gho_stored", row.refresh_token, row.expires_at));
    const auto token = ASSERT_OK(github_access_token(client_, kConnection, store_, context_));
    // "gho_refreshed" is what the fake hands out when no refresh answer has been set.
    EXPECT_EQ(token, row.renewed ? "gho_refreshed" : "gho_stored");
    EXPECT_EQ(refresh_requests().size(), row.renewed ? 1u : 0u);
  }
}

TEST_F(GitHubAuthTest, RefreshSendsTheGrantAndStoresTheRenewedCredentials) {
  // The characters + / = have a meaning in a form body: a bare + would be read back as a space.
  // They must therefore arrive as %2B, %2F and %3D.
  store_own(credentials("gho_stored", "ghr_old+/=", kNow + 10s));
  EXPECT_EQ(ASSERT_OK(refresh_github_token(client_, kConnection, store_, context_)), "gho_refreshed");

  const auto sent = refresh_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "client_id=Iv1.configuredclient1&grant_type=refresh_token&refresh_token=ghr_old%2B%2F%3D");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("User-Agent"), "Marrowquill-Desktop/0.1.0");
  // The refresh is identified by the client id and refresh token in the body; the old access token
  // is not sent along.
  EXPECT_FALSE(sent[0].header("Authorization").has_value());

  const auto renewed = OAuthCredentials::from_json(*own_entry());
  ASSERT_TRUE(renewed.has_value()) << renewed.error();
  // The refresh token is replaced too, and the new expiry is 28800 s, or eight hours, after the
  // test clock's time.
  EXPECT_EQ(*renewed, credentials("gho_refreshed", "ghr_next", kNow + 28800s));
}

// A missing refresh token, type or scope in the answer is filled from the stored record. The
// expiry is not: keeping the old one, here a second in the past, would make the new token look
// expired at once, so without a lifetime it becomes empty.
TEST_F(GitHubAuthTest, RenewedCredentialsFallBackToTheStoredValues) {
  struct Row {
    const char* name;
    const char* answer;
    OAuthCredentials expected;
  };
  // 18446744073709551615 is the largest unsigned 64-bit number. No timestamp can hold the current
  // time plus that many seconds, so the result is no expiry instead of a wrapped one.
  const Row rows[] = {
      {"bare token", R"({"access_token":"gho_new"})",
       OAuthCredentials{"gho_new", "ghr_old", "bearer", std::nullopt, "repo"}},
      {"own type, scope and lifetime",
       R"({"access_token":"gho_new","token_type":"Bearer","scope":"repo,user","expires_in":60})",
       OAuthCredentials{"gho_new", "ghr_old", "Bearer", kNow + 60s, "repo,user"}},
      {"lifetime beyond any time", R"({"access_token":"gho_new","expires_in":18446744073709551615})",
       OAuthCredentials{"gho_new", "ghr_old", "bearer", std::nullopt, "repo"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store_own(credentials("gho_stored", "ghr_old", kNow - 1s));
    fake_.set_refresh_answer({200, row.answer});
    EXPECT_EQ(ASSERT_OK(refresh_github_token(client_, kConnection, store_, context_)), "gho_new");
    const auto stored = OAuthCredentials::from_json(*own_entry());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, row.expected);
  }
}

// A refresh either replaces the entry completely or leaves it byte for byte as it was. The lookup
// treats a failed refresh as no reason to fail itself.
TEST_F(GitHubAuthTest, FailedRefreshChangesNothingAndLeavesTheStoredTokenInUse) {
  struct Row {
    const char* name;
    FakeGitHub::RefreshAnswer answer;
    const char* message;
  };
  // An error can arrive with status 200, so the body decides as well as the status; a description
  // is preferred to the bare error code. When an error page echoes the form, the refresh token is
  // blanked out before the text enters the message. In the last row the closing bracket is the
  // ninth character, hence column 9.
  const Row rows[] = {
      {"error with description",
       {200,
        R"({"error":"bad_refresh_token","error_description":"The refresh token passed is incorrect or expired."})"},
       "GitHub token refresh failed: The refresh token passed is incorrect or expired."},
      {"error alone", {200, R"({"error":"bad_refresh_token"})"}, "GitHub token refresh failed: bad_refresh_token"},
      {"no access token",
       {200, R"({"token_type":"bearer"})"},
       "GitHub token refresh response did not contain an access_token"},
      {"status outside 2xx",
       {503, "down for maintenance"},
       "GitHub token refresh request failed with HTTP 503 Service Unavailable: down for maintenance"},
      {"error page echoing the refresh form",
       {400, "Bad request: client_id=Iv1.configuredclient1&grant_type=refresh_token&refresh_token=ghr_old"},
       "GitHub token refresh request failed with HTTP 400 Bad Request: Bad request: client_id=Iv1.configuredclient1&"
       "grant_type=refresh_token&refresh_token=[REDACTED]"},
      {"not a token record",
       {200, R"(["gho_x"])"},
       "Failed to parse GitHub token refresh response: error decoding response body: invalid type: sequence, "
       "expected struct DeviceTokenResponse at line 1 column 9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // With 30 s left the token is inside the renewal margin, so the lookup further down also
    // attempts a refresh, meets the same answer and falls back to "gho_stored".
    store_own(credentials("gho_stored", "ghr_old", kNow + 30s));
    const std::optional<std::string> before = own_entry();
    fake_.set_refresh_answer(row.answer);
    EXPECT_ERROR(refresh_github_token(client_, kConnection, store_, context_), ErrorCode::ProviderError, row.message);
    EXPECT_EQ(own_entry(), before);
    EXPECT_EQ(ASSERT_OK(github_access_token(client_, kConnection, store_, context_)), "gho_stored");
    EXPECT_EQ(own_entry(), before);
  }
}

TEST_F(GitHubAuthTest, UnreachableTokenServiceIsATransportFailure) {
  store_own(credentials("gho_stored", "ghr_old", kNow));
  // Names under .invalid are reserved and never resolve. Just the start of the message is
  // compared, as the rest is the transport's own text.
  client_.web_base = "http://github.invalid";
  const auto result = refresh_github_token(client_, kConnection, store_, context_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
  EXPECT_TRUE(result.error().message.starts_with("Failed to reach GitHub OAuth service for token refresh: "));
}

TEST_F(GitHubAuthTest, StoringTheRenewedCredentialsFailsWithTheStoresError) {
  store_own(credentials("gho_stored", "ghr_old", kNow));
  // The fake grants the renewal here; it is saving it that fails. The direct refresh then returns
  // the store's error instead of the unsaved token, and the lookup returns the old one.
  ReadOnlyStore read_only(store_);
  EXPECT_ERROR(refresh_github_token(client_, kConnection, read_only, context_), ErrorCode::SecurityViolation,
               "Failed to store credential in keyring");
  EXPECT_EQ(ASSERT_OK(github_access_token(client_, kConnection, read_only, context_)), "gho_stored");
}

TEST_F(GitHubAuthTest, RefreshCarriesTheConfiguredOrElseTheFallbackClientId) {
  struct Row {
    const char* setting;
    std::string client_id;
  };
  const Row rows[] = {
      {"Iv1.configuredclient1", "Iv1.configuredclient1"},
      // The placeholder means "not configured".
      {"Ov23liPlaceholderId00", std::string(github_fallback_client_id())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    fake_.server().clear_requests();
    context_.sources = sources_with({{"MARROWQUILL_GITHUB_CLIENT_ID", row.setting}});
    store_own(credentials("gho_stored", "ghr_old", kNow));
    ASSERT_OK(refresh_github_token(client_, kConnection, store_, context_));
    const auto sent = refresh_requests();
    ASSERT_EQ(sent.size(), 1u);
    // The & after the id makes the comparison cover the whole value, not just a matching
    // beginning.
    EXPECT_TRUE(sent[0].body.starts_with(fmt::format("client_id={}&", row.client_id))) << sent[0].body;
  }
  // Checks the length alone, so another id of 20 characters can take its place without a change
  // here.
  EXPECT_EQ(github_fallback_client_id().size(), 20u);
}

// The connection's own entry decides; the older unscoped entry (another sign-in's credentials)
// is used only when the connection has no entry at all, and is never refreshed or copied.
TEST_F(GitHubAuthTest, OwnPlainTokenIsNeverReplacedByTheOlderEntry) {
  // This entry is plain text, not a JSON credentials record, so it has no expiry and nothing to
  // refresh with. The older entry beside it is expired and has a refresh token, which makes it
  // tempting to renew by mistake.
  ASSERT_OK(store_.store_secret(kCredentialService, github_credential_account(kConnection), "ghp_users_own_pat"));
  store_legacy(credentials("gho_someone_else", "ghr_someone_else", kNow - 1h));

  EXPECT_EQ(ASSERT_OK(github_access_token(client_, kConnection, store_, context_)), "ghp_users_own_pat");
  EXPECT_ERROR(refresh_github_token(client_, kConnection, store_, context_), ErrorCode::SecurityViolation,
               "Cannot refresh GitHub token: No OAuth refresh credentials found");
  EXPECT_TRUE(refresh_requests().empty());
  EXPECT_EQ(own_entry(), "ghp_users_own_pat");
}

TEST_F(GitHubAuthTest, OlderEntryServesOnlyAConnectionWithoutItsOwn) {
  // Expired and refreshable, yet returned unchanged: the renewal rule applies to the connection's
  // own entry.
  store_legacy(credentials("gho_legacy", "ghr_legacy", kNow - 1h));
  EXPECT_ERROR(refresh_github_token(client_, kConnection, store_, context_), ErrorCode::SecurityViolation,
               "Cannot refresh GitHub token: No OAuth refresh credentials found");
  EXPECT_EQ(ASSERT_OK(github_access_token(client_, kConnection, store_, context_)), "gho_legacy");
  EXPECT_TRUE(refresh_requests().empty());
  // Serving the older entry must not create one for the connection, which would then hide later
  // changes to the older entry, such as the one below.
  EXPECT_FALSE(own_entry().has_value());

  ASSERT_OK(store_.store_secret(kCredentialService, kLegacyGitHubAccount, "ghp_legacy_plain"));
  EXPECT_EQ(ASSERT_OK(github_access_token(client_, kConnection, store_, context_)), "ghp_legacy_plain");
}

TEST_F(GitHubAuthTest, MissingCredentialsAndUnreadableStore) {
  EXPECT_ERROR(github_access_token(client_, kConnection, store_, context_), ErrorCode::SecurityViolation,
               "No GitHub token found in secure storage for connection 'conn-1'");
  // An entry without a refresh token gives a different message from having no entry, so the two
  // cases can be told apart.
  store_own(credentials("gho_stored", std::nullopt, kNow));
  EXPECT_ERROR(refresh_github_token(client_, kConnection, store_, context_), ErrorCode::SecurityViolation,
               "Cannot refresh GitHub token: No refresh token stored in credentials");

  // Written before the store is made to fail. Although a usable older entry exists, a read error
  // is passed on as it is and not mistaken for an absent entry.
  store_legacy(credentials("gho_legacy", std::nullopt, std::nullopt));
  store_.set_failure(AppError(ErrorCode::SecurityViolation, "Secret Service unavailable"));
  EXPECT_ERROR(github_access_token(client_, kConnection, store_, context_), ErrorCode::SecurityViolation,
               "Secret Service unavailable");
  EXPECT_ERROR(refresh_github_token(client_, kConnection, store_, context_), ErrorCode::SecurityViolation,
               "Secret Service unavailable");
  EXPECT_TRUE(refresh_requests().empty());
}

}  // namespace
}  // namespace mq::provider::github
