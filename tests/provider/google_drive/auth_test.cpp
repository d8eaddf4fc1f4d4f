/*
 * Checks how Google Drive access tokens are judged, renewed and read back. The first tests call
 * the pure rules directly with a fixed time: whether a token is due, what expiry a lifetime gives,
 * and how a refresh answer merges into the stored credentials. The later ones write an entry into
 * an in-memory store and then ask for a token through a state object that shares that store, clock
 * included. A refresh attempt there has nowhere to go, so they cover the stored token, the
 * fallback to it and the errors.
 */
#include "core/provider/google_drive/auth.h"

#include <gtest/gtest.h>

#include "fakes/in_memory_credential_store.h"
#include "support/result_assertions.h"

namespace mq::provider::google_drive {
namespace {

using namespace std::chrono_literals;

// The fixture's clock returns this same instant, so expiries written as offsets from it give the
// same result on any day.
const util::Timestamp kAuthNow = util::parse_rfc3339("2026-06-01T12:00:00Z").value();

OAuthCredentials stored(std::optional<util::Timestamp> expires_at, std::optional<std::string> refresh_token) {
  // The fields are filled by position: access token, refresh token, token type, expiry, scope.
  // Reordering them in the struct would silently swap the strings here.
  return OAuthCredentials{"stored-token", std::move(refresh_token), "Bearer", expires_at, "scope-a"};
}

TEST(DriveTokenRulesTest, DueWhenExpiringWithinAMinute) {
  struct Row {
    const char* name;
    std::optional<util::Timestamp> expires_at;
    bool due;
  };
  // The limit is inclusive: at 12:00:00 a token that expires at 12:01:00 is due, one that expires
  // at 12:01:01 is not. A token without an expiry does not count as due.
  const Row rows[] = {
      {"no expiry", std::nullopt, false},
      {"exactly a minute away", kAuthNow + 60s, true},
      {"61 seconds away", kAuthNow + 61s, false},
      {"already past", kAuthNow - 1h, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_token_due(stored(row.expires_at, "r"), kAuthNow), row.due) << row.name;
  }
}

TEST(DriveTokenRulesTest, LifetimesThatDoNotFitGiveNoExpiry) {
  EXPECT_EQ(expiry_from_lifetime(kAuthNow, 3600), kAuthNow + 1h);
  // A negative lifetime is kept as an expiry in the past, here 11:59:30, so the due rule above
  // will pick the token up.
  EXPECT_EQ(expiry_from_lifetime(kAuthNow, -30), kAuthNow - 30s);
  EXPECT_EQ(expiry_from_lifetime(kAuthNow, std::nullopt), std::nullopt);
  // Adding this many seconds cannot be represented as a timestamp. The result must be no expiry,
  // not a wrapped date.
  EXPECT_EQ(expiry_from_lifetime(kAuthNow, INT64_MAX), std::nullopt);
  EXPECT_EQ(expiry_from_lifetime(kAuthNow, INT64_MIN), std::nullopt);
}

TEST(DriveTokenRulesTest, RefreshKeepsStoredValuesOnlyWhereTheAnswerHasNone) {
  const OAuthCredentials old = stored(kAuthNow - 1h, "old-refresh");
  // The answer holds only a token and a type, so the refresh token and scope carry over. The old
  // expiry of 11:00 must not, or the new token would count as due at once.
  const auto bare = credentials_after_refresh(old, GoogleDriveTokenResponse{"new", "bearer"}, kAuthNow);
  EXPECT_EQ(bare, (OAuthCredentials{"new", "old-refresh", "bearer", std::nullopt, "scope-a"}));
  // With all fields present nothing old survives, and the lifetime of 120 seconds becomes an
  // expiry of 12:02:00.
  const auto full = credentials_after_refresh(
      old, GoogleDriveTokenResponse{"new", "Bearer", 120, "new-refresh", "scope-b"}, kAuthNow);
  EXPECT_EQ(full, (OAuthCredentials{"new", "new-refresh", "Bearer", kAuthNow + 120s, "scope-b"}));
}

// Each test gets a fresh fixture and so an empty store. The state holds the same store object as
// the fixture, which lets a test change or inspect entries behind the code being called.
class DriveAccessTokenTest : public ::testing::Test {
 protected:
  DriveAccessTokenTest() {
    state_.connection_id = "c1";
    state_.credentials = credentials_;
    state_.root_folder_name = "Marrowquill";
    state_.config.clock = [] { return kAuthNow; };
    // No token service listens here: a refresh attempt fails to send.
    state_.config.oauth_base_url = "http://127.0.0.1:9";
  }
  void put(std::string_view secret) {
    // The key ends in the connection id set in the constructor. If the two differ, lookups find no
    // entry.
    ASSERT_OK(credentials_->store_secret(kCredentialService, "gdrive_token_c1", secret));
  }

  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  DriveStoreState state_;
};

TEST_F(DriveAccessTokenTest, UsesTheStoredTokenWhenNoRefreshCanHappen) {
  struct Row {
    const char* name;
    OAuthCredentials credentials;
  };
  const Row rows[] = {
      {"not due", stored(kAuthNow + 2h, "r")},
      {"due without refresh token", stored(kAuthNow, std::nullopt)},
      {"no expiry", stored(std::nullopt, "r")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    put(row.credentials.serialize());
    EXPECT_EQ(ASSERT_OK(google_drive_access_token(state_)), "stored-token");
  }
}

TEST_F(DriveAccessTokenTest, AFailedRefreshOfADueTokenFallsBackToTheStoredOne) {
  // Ten seconds left is inside the one-minute limit and a refresh token is present, so this entry
  // does lead to a refresh attempt.
  const std::string before = stored(kAuthNow + 10s, "r").serialize();
  put(before);
  EXPECT_EQ(ASSERT_OK(google_drive_access_token(state_)), "stored-token");
  // The entry must be unchanged after the failure, since losing its refresh token would rule out a
  // later attempt.
  EXPECT_EQ(credentials_->peek(kCredentialService, "gdrive_token_c1"), before);
  // Called directly, the same failure is the caller's to see.
  EXPECT_ERROR_CODE(refresh_google_token(state_), ErrorCode::ProviderError);
}

TEST_F(DriveAccessTokenTest, BareTokensAndDamagedEntries) {
  // An entry that is plain text and not credential JSON is used as the token itself. It has
  // nothing to refresh with, so a direct refresh is refused.
  put("ya29.bare-token");
  EXPECT_EQ(ASSERT_OK(google_drive_access_token(state_)), "ya29.bare-token");
  EXPECT_ERROR(refresh_google_token(state_), ErrorCode::SecurityViolation,
               "Stored credentials do not contain OAuth refresh metadata");

  // Damaged credential JSON would carry the refresh token along if sent as a bearer token.
  put(R"({"accessToken":"a","refreshToken":"secret-refresh")");
  // The entry lacks its closing brace, so it does not parse. It must end in an error here and not
  // take the plain-text route of the bare token above.
  const auto damaged = google_drive_access_token(state_);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().code, ErrorCode::SecurityViolation);
  // The error text must not quote the entry, because messages travel further than the credential
  // store.
  EXPECT_EQ(damaged.error().message.find("secret-refresh"), std::string::npos);
}

TEST_F(DriveAccessTokenTest, MissingEntriesAndMissingRefreshTokens) {
  EXPECT_ERROR(google_drive_access_token(state_), ErrorCode::SecurityViolation,
               "No Google Drive credentials found for connection 'c1'");
  EXPECT_ERROR(refresh_google_token(state_), ErrorCode::SecurityViolation,
               "Cannot refresh Google Drive token: No OAuth refresh credentials found in keyring");
  // The same kind of entry still yields its token in the access test above; only an explicit
  // refresh fails for lack of a refresh token.
  put(stored(kAuthNow, std::nullopt).serialize());
  EXPECT_ERROR(refresh_google_token(state_), ErrorCode::SecurityViolation,
               "Cannot refresh Google Drive token: No refresh token stored in credentials");
  // An entry is present at this point, so the error can only come from the store. It has to arrive
  // unchanged and not be reported as missing credentials.
  credentials_->set_failure(AppError(ErrorCode::SecurityViolation, "keyring down"));
  EXPECT_ERROR(google_drive_access_token(state_), ErrorCode::SecurityViolation, "keyring down");
}

}  // namespace
}  // namespace mq::provider::google_drive
