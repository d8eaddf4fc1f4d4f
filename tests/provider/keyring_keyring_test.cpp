// These tests talk to a real Secret Service: a private bus and gnome-keyring-daemon started
// for this program and stopped when it ends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/provider/keyring.h"
#include "support/result_assertions.h"
#include "support/secret_service_session.h"

namespace mq::provider {
namespace {

// googletest calls SetUp once before the first test and TearDown once after the last, so the tests
// here share one session, and an entry that a test leaves behind is still there for the next.
class SecretServiceEnvironment : public ::testing::Environment {
 public:
  // The session is made here and not in a constructor because the environment object already
  // exists before main, while SetUp waits until tests really run.
  void SetUp() override { session_ = std::make_unique<testing::SecretServiceSession>(); }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<testing::SecretServiceSession> session_;
};

// The variable exists for its initialiser, which registers the environment before main runs the
// tests. googletest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const kSecretService =
    ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment);

// Each test uses accounts of its own, so tests do not see each other's entries.
std::string account_for(std::string_view prefix) {
  // current_test_info() is null outside a running test, so call this from a test body only. With
  // the prefix "never-stored-" the result starts "never-stored-KeyringCredentialStore-".
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return fmt::format("{}{}-{}", prefix, test->test_suite_name(), test->name());
}

TEST(KeyringCredentialStore, StoresReplacesReadsAndDeletesASecret) {
  KeyringCredentialStore store;
  const std::string account = account_for("");
  // A missing entry is a success that holds nullopt, not an error.
  EXPECT_EQ(ASSERT_OK(store.get_secret(kCredentialService, account)), std::nullopt);

  ASSERT_OK(store.store_secret(kCredentialService, account, "first"));
  // Storing again under the same service and account must replace the value. The multi-byte
  // character and the line feed check that the text comes back unaltered.
  ASSERT_OK(store.store_secret(kCredentialService, account, "second \xE2\x9C\xA8 with\nline feed"));
  EXPECT_EQ(ASSERT_OK(store.get_secret(kCredentialService, account)), "second \xE2\x9C\xA8 with\nline feed");
  // Another service with the same account is another entry.
  EXPECT_EQ(ASSERT_OK(store.get_secret("dev.example.other", account)), std::nullopt);

  ASSERT_OK(store.delete_secret(kCredentialService, account));
  EXPECT_EQ(ASSERT_OK(store.get_secret(kCredentialService, account)), std::nullopt);
}

TEST(KeyringCredentialStore, DeletingAnEntryThatNeverExistedSucceeds) {
  KeyringCredentialStore store;
  EXPECT_OK(store.delete_secret(kCredentialService, account_for("never-stored-")));
}

TEST(KeyringCredentialStore, OAuthCredentialsRoundTripWithAllAndNoOptionalFields) {
  KeyringCredentialStore store;
  const auto expiry = util::parse_rfc3339("2030-05-06T07:08:09.250Z").value();
  const OAuthCredentials full =
      OAuthCredentials::from_code_exchange("access", std::string("refresh"), "Bearer", expiry, std::string("scope a"));
  const OAuthCredentials bare =
      OAuthCredentials::from_supplied_tokens("only", std::nullopt, "Bearer", std::nullopt, std::nullopt);
  for (const auto& credentials : {full, bare}) {
    // The access token ends the account name, so the two passes use separate entries, ending in
    // "access" and "only".
    const std::string account = account_for("gdrive_token_") + credentials.access_token;
    ASSERT_OK(store_oauth_credentials(store, kCredentialService, account, credentials));
    EXPECT_EQ(ASSERT_OK(load_oauth_credentials(store, kCredentialService, account)), credentials);
  }
}

TEST(KeyringCredentialStore, LoadersReadJsonBareAndLegacyEntries) {
  KeyringCredentialStore store;
  const std::string id = account_for("");
  const auto json =
      OAuthCredentials::from_device_flow("json-token", std::nullopt, "Bearer", std::nullopt, std::nullopt);

  // A bare token is returned as it was stored, while from a JSON entry the loader returns just the
  // access token.
  ASSERT_OK(store.store_secret(kCredentialService, github_credential_account(id), "ghp_bare"));
  EXPECT_EQ(ASSERT_OK(load_github_credentials(id, store)), "ghp_bare");

  ASSERT_OK(store_oauth_credentials(store, kCredentialService, "gdrive_token_" + id, json));
  EXPECT_EQ(ASSERT_OK(load_google_drive_credentials(id, store)), "json-token");
  ASSERT_OK(store.store_secret(kCredentialService, "dropbox_token_" + id, "sl.bare"));
  EXPECT_EQ(ASSERT_OK(load_dropbox_credentials(id, store)), "sl.bare");

  // Only the older unscoped GitHub entry: it is used.
  const std::string without_own_entry = id + "-legacy";
  // This account name is fixed and not made per test, so the entry would be visible to other tests
  // in the session. Deleting it below cleans up and also sets up the case where neither entry
  // exists.
  ASSERT_OK(store_oauth_credentials(store, kCredentialService, kLegacyGitHubAccount, json));
  EXPECT_EQ(ASSERT_OK(load_github_credentials(without_own_entry, store)), "json-token");
  ASSERT_OK(store.delete_secret(kCredentialService, kLegacyGitHubAccount));
  EXPECT_ERROR(load_github_credentials(without_own_entry, store), ErrorCode::SecurityViolation,
               fmt::format("No GitHub token found in secure storage for connection '{}'", without_own_entry));
}

}  // namespace
}  // namespace mq::provider
