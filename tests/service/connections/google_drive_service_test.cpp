/*
 * Runs the Google Drive sign-in and health commands against a fake Drive server, a scratch
 * database and an in-memory keyring. The browser is played by a shell script that stands first on
 * PATH as xdg-open: it logs the URL it receives, takes the redirect address and state from it and
 * calls that address with curl, as an environment variable directs. Three ways in are covered: the
 * browser flow, completion with a code the caller already has, and a pasted token. The browser
 * flow keeps earlier connections and records no activity, while the other two replace them and
 * record one. Failed sign-ins must leave neither a row nor a secret behind.
 */
#include "core/service/connections/google_drive_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/provider/google_drive/auth.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/uuid.h"
#include "fakes/fake_google_drive.h"
#include "fakes/in_memory_credential_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace mq::service {
namespace {

using namespace std::chrono_literals;
using model::StorageConnection;
using provider::OAuthCredentials;

// A stand-in for the desktop's URL opener that acts as the browser after the user's choice:
// it follows the redirect of the authorisation URL with a code (or a refusal, or a forged
// state), or does nothing at all.
constexpr std::string_view kFakeOpener = R"(#!/bin/sh
url="$1"
printf '%s\n' "$url" > "$MQ_FAKE_OPENER_LOG"
query="${url#*\?}"
param() { printf '%s\n' "$query" | tr '&' '\n' | sed -n "s/^$1=//p" | head -n 1; }
redirect=$(param redirect_uri | sed 's/%3A/:/g; s/%2F/\//g')
state=$(param state)
case "$MQ_FAKE_OPENER_MODE" in
  approve) target="$redirect?code=code-from-browser&state=$state" ;;
  forge) target="$redirect?code=code-from-browser&state=forged" ;;
  refuse) target="$redirect?error=access_denied&error_description=User%20said%20no&state=$state" ;;
  *) exit 0 ;;
esac
curl -s -o /dev/null --max-time 120 "$target"
)";

// The environment is shared by the whole process, so these tests must run one after another within
// it; the destructor undoes what the constructor set.
class GoogleDriveSignInTest : public ::testing::Test {
 protected:
  GoogleDriveSignInTest() {
    // The script needs its execute permission as well, or the search along PATH would pass over
    // it.
    opener_dir_.write("xdg-open", kFakeOpener);
    ::chmod((opener_dir_.path() / "xdg-open").c_str(), 0755);
    // The pointer from getenv may become invalid once setenv changes the variable, so the text is
    // copied first. The old directories stay on PATH behind the script's own, because the script
    // itself needs sed, tr, head and curl.
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", fmt::format("{}:{}", opener_dir_.path().string(), saved_path_).c_str(), 1);
    ::setenv("MQ_FAKE_OPENER_LOG", (opener_dir_.path() / "opened.txt").c_str(), 1);
    ::setenv("MQ_FAKE_OPENER_MODE", "approve", 1);

    CoreServiceParts parts;
    parts.credentials = credentials_;
    // API, token exchange and authorization page all point to the fake. The script only takes the
    // authorization URL apart and never fetches it, so that page leaves no entry in the fake's
    // log.
    parts.client_settings.google_drive.api_base_url = drive_.base_url();
    parts.client_settings.google_drive.oauth_base_url = drive_.base_url();
    parts.client_settings.google_drive.auth_url = drive_.base_url() + "/o/oauth2/auth";
    container_.emplace(
        CoreServiceContainer::create({data_dir_.path() / "marrowquill.db", util::new_uuid_v4()}, std::move(parts))
            .value());
  }
  // Runs before the members are destroyed, so PATH stops naming the script's directory while that
  // directory still exists.
  ~GoogleDriveSignInTest() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("MQ_FAKE_OPENER_MODE");
    ::unsetenv("MQ_FAKE_OPENER_LOG");
  }

  std::vector<StorageConnection> connections() {
    return container_
        ->with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
        .value();
  }
  // The limit of 100 also caps the result, which is far above the one or two entries these tests
  // expect.
  size_t activity_count() {
    return container_
        ->with_database([](storage::Database& db) { return storage::SyncActivityRepository::list_recent(db, 100); })
        ->size();
  }
  // Meant for connections whose sign-in succeeded. The function returns a value, so it cannot use
  // a fatal assertion; value_or keeps a missing secret from being read through an empty optional
  // after the expectation has failed.
  OAuthCredentials credential_of(const StorageConnection& connection) {
    const auto secret = credentials_->peek(provider::kCredentialService, "gdrive_token_" + connection.id);
    EXPECT_TRUE(secret.has_value());
    return OAuthCredentials::from_json(secret.value_or("")).value();
  }

  // The container is declared last and so destroyed first, while the server, the folders and the
  // credential store it uses are still there.
  testing::FakeGoogleDrive drive_;
  testing::TempDir opener_dir_;
  testing::TempDir data_dir_;
  std::string saved_path_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  std::optional<CoreServiceContainer> container_;
};

TEST_F(GoogleDriveSignInTest, BrowserSignInEndToEnd) {
  // The fake refuses tokens it was not told about, so this has to come before the sign-in.
  drive_.accept_token("tok-earlier");
  const auto earlier =
      ASSERT_OK(authenticate_google_drive_token(*container_, "tok-earlier", std::nullopt, std::nullopt));
  // Emptying the log makes the counts below, and requests().front(), speak of the browser flow
  // alone.
  drive_.clear_log();

  // The call returns once the script has followed the redirect to the local listener and the code
  // has been exchanged; the deadline only bounds a run in which that never happens.
  const auto connection =
      ASSERT_OK(start_google_drive_oauth_flow(*container_, 8080, "Team Notes", testing::failure_deadline()));
  EXPECT_EQ(connection.account_name, "user@example.com");
  EXPECT_EQ(connection.destination_path, "Team Notes");
  EXPECT_TRUE(connection.is_active);

  // The page went to the configured authorisation address with a loopback redirect on a
  // port the system chose (the requested 8080 is ignored).
  const std::string opened = opener_dir_.read("opened.txt");
  // The script writes the URL down before it calls the redirect, so the log is complete by the
  // time the flow returns.
  EXPECT_TRUE(opened.starts_with(drive_.base_url() + "/o/oauth2/auth?client_id=")) << opened;
  EXPECT_NE(opened.find("redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("localhost%3A8080"), std::string::npos) << opened;

  // One exchange with the code and the verifier, then the account.
  ASSERT_EQ(drive_.count("POST", "/token"), 1u);
  // The exchange comes first in the log because the account can be asked for only with the token
  // it yields.
  const auto exchange = drive_.requests().front();
  EXPECT_NE(exchange.body.find("code=code-from-browser"), std::string::npos);
  EXPECT_NE(exchange.body.find("grant_type=authorization_code"), std::string::npos);
  // The verifier is random, so only its presence can be checked.
  EXPECT_NE(exchange.body.find("code_verifier="), std::string::npos);
  EXPECT_EQ(drive_.count("GET", "/drive/v3/about"), 1u);

  const auto stored = credential_of(connection);
  EXPECT_EQ(stored.access_token, "access-1");
  EXPECT_EQ(stored.refresh_token, "refresh-1");
  EXPECT_EQ(stored.token_type, "Bearer");
  // No clock is fixed in this fixture, so the expiry is checked for presence and not for its
  // value.
  EXPECT_TRUE(stored.expires_at.has_value());

  // The browser sign-in keeps the earlier connection (inactive, with its secret) and records
  // nothing.
  const auto all = connections();
  ASSERT_EQ(all.size(), 2u);
  // Exactly one row may be active, and it must be the new one.
  for (const auto& row : all) EXPECT_EQ(row.is_active, row.id == connection.id) << row.id;
  EXPECT_TRUE(credentials_->peek(provider::kCredentialService, "gdrive_token_" + earlier.id).has_value());
  EXPECT_EQ(activity_count(), 1u);  // the token sign-in's
}

// Each of these flows ends before a code is exchanged, so no token request, row or secret may
// result.
TEST_F(GoogleDriveSignInTest, BrowserSignInFailures) {
  // mode selects what the script does, and limit is how long the flow may wait for the redirect.
  struct Row {
    const char* name;
    const char* mode;
    std::chrono::milliseconds limit;
    ErrorCode code;
    const char* message;
  };
  const Row rows[] = {
      {"forged state", "forge", testing::failure_deadline(), ErrorCode::SecurityViolation,
       "OAuth state mismatch: potential CSRF attack detected"},
      {"refused", "refuse", testing::failure_deadline(), ErrorCode::SecurityViolation,
       "OAuth authorization was cancelled: User said no"},
      // No redirect ever comes, so a slow machine can only make the time-out late.
      {"no redirect in time", "idle", 300ms, ErrorCode::ProviderError,
       "OAuth authentication timed out waiting for browser authorization"},
  };
  // "forge" sends a usable code with the wrong state, so the state must be checked before the code
  // is used. "refuse" sends User%20said%20no, which has to appear decoded in the message.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ::setenv("MQ_FAKE_OPENER_MODE", row.mode, 1);
    EXPECT_ERROR(start_google_drive_oauth_flow(*container_, std::nullopt, std::nullopt, row.limit), row.code,
                 row.message);
  }
  // Counted over all three rows: an exchange tried in any of them would show here.
  EXPECT_EQ(drive_.count("POST", "/token"), 0u);
  EXPECT_TRUE(connections().empty());
  EXPECT_EQ(credentials_->size(), 0u);
}

TEST_F(GoogleDriveSignInTest, CompletionReplacesEarlierConnectionsAndRecordsTheSignIn) {
  // The account has a display name but no email address. The connection must then use the fixed
  // fallback name and not the display name.
  drive_.set_user("Only A Name", std::nullopt);
  const auto first =
      ASSERT_OK(complete_google_drive_oauth(*container_, "c1", "v1", "http://localhost:1/callback", std::nullopt));
  EXPECT_EQ(first.account_name, "google_drive_user");
  // A missing folder name gives the default, whereas the blank one passed next is trimmed to an
  // empty destination and does not fall back.
  EXPECT_EQ(first.destination_path, "Marrowquill");
  const auto second =
      ASSERT_OK(complete_google_drive_oauth(*container_, "c2", "v2", "http://localhost:1/callback", "  "));
  EXPECT_EQ(second.destination_path, "");

  const auto all = connections();
  // The second completion removed the first row, and its secret as well, as checked below.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, second.id);
  EXPECT_FALSE(credentials_->peek(provider::kCredentialService, "gdrive_token_" + first.id).has_value());
  // Activities outlive the connection they tell of: two sign-ins leave two entries although only
  // one row remains.
  EXPECT_EQ(activity_count(), 2u);
  // The form carried the caller's values unchanged.
  const auto exchange = drive_.requests().at(2);
  // Each completion sends two requests, the exchange and the account lookup, so index 2 is the
  // second completion's exchange.
  EXPECT_NE(exchange.body.find("code=c2&code_verifier=v2&grant_type=authorization_code&redirect_uri=http%3A%2F%2F"
                               "localhost%3A1%2Fcallback"),
            std::string::npos)
      << exchange.body;
}

TEST_F(GoogleDriveSignInTest, ExchangeFailuresLeaveNothingBehind) {
  // A null message means that only the error code is fixed for that row.
  struct Row {
    const char* name;
    testing::FakeGoogleDrive::ScriptedAnswer answer;
    ErrorCode code;
    const char* message;
  };
  // The refused answer echoes a token, which must be redacted while the rest of the body stays
  // readable. The last answer has status 200 and holds tokens, but lacks other fields the exchange
  // needs.
  const Row rows[] = {
      {"code refused",
       {400, R"({"error":"invalid_grant","access_token":"echoed"})"},
       ErrorCode::SecurityViolation,
       R"(Google OAuth token exchange failed (HTTP 400): {"error":"invalid_grant","access_token":"[REDACTED]"})"},
      {"empty answer", {200, ""}, ErrorCode::SerializationError, nullptr},
      {"unreadable answer",
       {200, R"({"access_token":"secret-a","refresh_token":"secret-r"})"},
       ErrorCode::SerializationError,
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One answer is scripted per row, for the single exchange that the call makes.
    drive_.script_token_answers({row.answer});
    const auto result = complete_google_drive_oauth(*container_, "c", "v", "http://localhost:1/callback", std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, row.code);
    if (row.message != nullptr) {
      EXPECT_EQ(result.error().message, row.message);
    }
    // Both tokens in the unreadable answer begin with "secret-", so this one search covers them.
    EXPECT_EQ(result.error().message.find("secret-"), std::string::npos) << result.error().message;
  }
  EXPECT_TRUE(connections().empty());
  EXPECT_EQ(credentials_->size(), 0u);
}

// The pasted token is sent as it was pasted (a space after the value would not survive the
// header parsing of any server, so only leading ones are used here).
TEST_F(GoogleDriveSignInTest, TokenSignIn) {
  // The fake must be told the token with its two leading spaces, since that is the exact text it
  // will receive.
  drive_.accept_token("  spaced");
  const auto connection =
      ASSERT_OK(authenticate_google_drive_token(*container_, "  spaced", std::string(""), std::string("Work")));
  // No folder was named by the caller: "Work", the last argument, does not change the destination.
  EXPECT_EQ(connection.destination_path, "Marrowquill");
  // Three spaces follow "Bearer": the separator and the token's own two.
  EXPECT_EQ(drive_.requests().back().header("Authorization"), "Bearer   spaced");
  // The empty refresh token is kept as an empty string and not turned into a missing one. A pasted
  // token has no known expiry and is given the drive.file scope.
  EXPECT_EQ(credential_of(connection),
            (OAuthCredentials{"  spaced", "", "Bearer", std::nullopt, "https://www.googleapis.com/auth/drive.file"}));

  // Signing in again with the same token replaces the earlier connection, so one row and one
  // secret remain.
  const auto again = ASSERT_OK(authenticate_google_drive_token(*container_, "  spaced", std::nullopt, std::nullopt));
  EXPECT_EQ(credential_of(again).refresh_token, std::nullopt);
  ASSERT_EQ(connections().size(), 1u);
  EXPECT_EQ(credentials_->size(), 1u);

  const auto refused = authenticate_google_drive_token(*container_, "not-accepted", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::ProviderError);
  // The outer error is a ProviderError whose text carries the code and message of the inner one.
  // The server's own wording follows and is not compared.
  EXPECT_TRUE(refused.error().message.starts_with(
      "Failed to retrieve Google user profile: [SecurityViolation] Google Drive authentication token expired or "
      "invalid (HTTP 401): "))
      << refused.error().message;
  // A refused token must not cost the user the connection that already works.
  EXPECT_EQ(connections().size(), 1u);
}

// The trigger rejects inserts only, so the table can still be read and the failure falls on saving
// the new row.
TEST_F(GoogleDriveSignInTest, ASecretWhoseRowCannotBeSavedIsRemovedAgain) {
  ASSERT_OK(container_->with_database([](storage::Database& db) {
    return db.execute_batch(
        "CREATE TRIGGER refuse_rows BEFORE INSERT ON storage_connections BEGIN SELECT "
        "RAISE(ABORT, 'refused'); END");
  }));
  // With the token accepted by the fake, the error can come only from the database.
  drive_.accept_token("tok");
  EXPECT_ERROR_CODE(authenticate_google_drive_token(*container_, "tok", std::nullopt, std::nullopt),
                    ErrorCode::DatabaseError);
  EXPECT_EQ(credentials_->size(), 0u);
}

// Health is asked for by connection id alone, so the command has to find the row and its secret
// itself.
TEST_F(GoogleDriveSignInTest, HealthOfStoredConnections) {
  drive_.accept_token("tok");
  const auto connection = ASSERT_OK(authenticate_google_drive_token(*container_, "tok", std::nullopt, std::nullopt));
  const auto health = ASSERT_OK(get_google_drive_connection_health(*container_, connection.id));
  EXPECT_EQ(health.state, provider::ConnectionHealthState::Healthy);
  EXPECT_EQ(health.message, "Connected as user@example.com");

  // A fresh random id matches no row, and the error must repeat it.
  const std::string unknown = util::new_uuid_v4();
  EXPECT_ERROR(get_google_drive_connection_health(*container_, unknown), ErrorCode::NotFound,
               fmt::format("Storage connection '{}' not found", unknown));
}

}  // namespace
}  // namespace mq::service
