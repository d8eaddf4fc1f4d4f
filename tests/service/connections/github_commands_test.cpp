/*
 * Drives the GitHub sign-in, repository and probe commands against a loopback fake of GitHub, an
 * in-memory keyring and a scratch database. The fixture builds a container for each of its tests,
 * with a fixed clock and with the GitHub client pointed at the fake. A test scripts the fake or
 * seeds rows and secrets, calls a command, then reads back rows, activities, secrets and logged
 * requests through the fixture. Device flow and personal token are both expected to end in one
 * active GitHub connection whose secret lies under an account name built from the connection id.
 * One test builds its own container instead, to see whether the keyring is used while the database
 * is held.
 */
#include "core/service/connections/github_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/uuid.h"
#include "fakes/fake_github.h"
#include "fakes/in_memory_credential_store.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/config_sources.h"
#include "support/connection_rows.h"
#include "support/lock_probing_credential_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

using namespace std::chrono_literals;
using model::ProviderType;
using testing::FakeGitHub;

// The fixture's TokenContext reports this as the current time, so expiry can be compared exactly
// instead of within a tolerance.
const util::Timestamp kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
// Tests register this token with the fake before a sign-in uses it, because a token the fake does
// not know is refused.
constexpr std::string_view kIssuedToken = "gho_issued_device_token_77";
constexpr std::string_view kRefreshToken = "ghr_refresh_token_secret_88";

// Serializes through the to_json overload that argument-dependent lookup finds for the record's
// type, so assertions see field names and nulls as text and not the C++ members.
template <typename Record>
std::string page_form(const Record& record) {
  model::json::Json out;
  to_json(out, record);
  return out.dump();
}

// A container on a scratch database whose GitHub client talks to the loopback fake.
class GitHubCommands : public ::testing::Test {
 protected:
  GitHubCommands() {
    // Only commands that take a TokenContext see this clock; the personal-token and probe commands
    // are called without one.
    context_.now = [] { return kNow; };
    // This client id is what a command must send when its caller passes no id;
    // ClientIdIsSentAsGivenElseConfigured looks for the same value.
    context_.sources =
        testing::config_sources({{"MARROWQUILL_GITHUB_CLIENT_ID", "Iv1.configuredclient1"}}, folder_.path());
    // The container shares the credential store with the fixture, so tests can seed and inspect
    // secrets without going through a command.
    CoreServiceParts parts{credentials_, {}};
    // Both bases lead to the same fake, so sign-in and API requests land in one log in the order
    // they were sent.
    parts.client_settings.github.api_base = fake_.base_url();
    parts.client_settings.github.web_base = fake_.base_url();
    // A lambda cannot capture a member by name, so it copies the shared pointer into its own
    // capture. Stores built here share one remote, which is how a manifest placed in remote_
    // becomes visible to a later probe.
    parts.store_constructors.github = [remote = remote_](provider::GitHubClient, provider::StoreArguments) {
      return std::make_unique<testing::InMemoryStorageProvider>(remote);
    };
    // The container is built last because its settings need the fake's address. parts is moved
    // from here and must not be read afterwards.
    container_.emplace(
        CoreServiceContainer::create({folder_.path() / "mq.db", util::new_uuid_v4()}, std::move(parts)).value());
  }

  // Reads through the container's own database access, so tests see the rows that the commands
  // left there and not a copy kept by the fixture.
  std::vector<model::StorageConnection> connections() {
    return container_
        ->with_database([](storage::Database& db) { return storage::StorageConnectionRepository::list_all(db); })
        .value();
  }

  // The limit of 50 cannot hide an entry here, since these tests expect one activity at most.
  std::vector<model::SyncActivity> activities() {
    return container_
        ->with_database([](storage::Database& db) { return storage::SyncActivityRepository::list_recent(db, 50); })
        .value();
  }

  // The caller gives the update time as text because the sign-in test needs rows of different ages
  // and the repository test needs an old time to compare with. A failed assertion leaves this
  // helper only; the calling test goes on.
  void add_connection(const std::string& id, ProviderType type, bool active, std::optional<std::string> destination,
                      std::string_view updated) {
    ASSERT_OK(container_->with_database([&](storage::Database& db) {
      return testing::insert_connection_row(db, id, type, active, destination, updated);
    }));
  }

  // Looks in the store directly and gives no value when the account is absent, so a test can tell
  // a deleted secret from an empty one.
  std::optional<std::string> secret(std::string_view account) const {
    return credentials_->peek(provider::kCredentialService, account);
  }

  // The answer stays in place until the next call, so a test that loops over answers must set a
  // new one for each row.
  void set_device_answer(std::string body, int status = 200) {
    fake_.set_device_token_answer({status, std::move(body)});
  }

  // Members are destroyed in reverse order of declaration. The container therefore goes first,
  // while the fake server, the database folder and both stores still exist; keep container_ last.
  testing::TempDir folder_;
  FakeGitHub fake_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  std::shared_ptr<testing::InMemoryRemote> remote_ = std::make_shared<testing::InMemoryRemote>();
  provider::github::TokenContext context_;
  std::optional<CoreServiceContainer> container_;
};

// body is what the fake answers; status and message are what the command must make of it.
struct PollRow {
  const char* name;
  const char* body;
  const char* status;
  const char* message;
};

// An answer with neither token nor error counts as still pending. Four known error codes map to
// their own status with no message. Any other code becomes "error", with the description as
// message, or the code itself when there is no description.
constexpr PollRow kWaitingAnswers[] = {
    {"no token and no error", R"({})", "pending", ""},
    {"authorization pending", R"({"error":"authorization_pending"})", "pending", ""},
    {"slow down", R"({"error":"slow_down","interval":10})", "slow_down", ""},
    {"expired", R"({"error":"expired_token"})", "expired", ""},
    {"denied", R"({"error":"access_denied"})", "denied", ""},
    {"other error with description", R"({"error":"unsupported_grant_type","error_description":"Bad grant"})", "error",
     "Bad grant"},
    {"other error without description", R"({"error":"incorrect_client_credentials"})", "error",
     "incorrect_client_credentials"},
};

// These answers are ordinary states of a running flow, so the command must succeed and report them
// in the status instead of returning an error.
TEST_F(GitHubCommands, PollAnswersWithoutTokenStoreNothing) {
  for (const auto& row : kWaitingAnswers) {
    SCOPED_TRACE(row.name);
    // Sent with 400 to show that the body decides the outcome and not the HTTP status.
    set_device_answer(row.body, 400);
    const auto result = poll_github_device_flow(*container_, std::nullopt, FakeGitHub::kDeviceCode, context_);
    ASSERT_OK(result);
    EXPECT_EQ(result->status.status_word(), row.status);
    EXPECT_EQ(result->status.message, row.message);
    EXPECT_FALSE(result->connection);
    EXPECT_FALSE(result->user);
    // The serialized form is checked besides the optionals: a missing connection or user has to
    // appear as null.
    const auto json = model::json::Json::parse(page_form(*result));
    EXPECT_TRUE(json["connection"].is_null());
    EXPECT_TRUE(json["user"].is_null());
  }
  // Checked once after the loop, so a write caused by any one of the seven rows would show up
  // here.
  EXPECT_EQ(credentials_->size(), 0u);
  EXPECT_TRUE(connections().empty());
  EXPECT_TRUE(activities().empty());
}

// A body that cannot be parsed is the case where polling itself fails, and it fails the same way
// for 200 and 500.
TEST_F(GitHubCommands, PollAnswerThatIsNotJsonFailsWhateverItsStatus) {
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    set_device_answer("<html>oops</html>", status);
    const auto result = poll_github_device_flow(*container_, std::nullopt, FakeGitHub::kDeviceCode, context_);
    EXPECT_ERROR_CODE(result, ErrorCode::ProviderError);
    // Only the prefix is compared because the rest comes from the JSON parser.
    EXPECT_TRUE(result.error().message.starts_with("Failed to parse token polling response: "))
        << result.error().message;
  }
}

// Separates an empty id from a missing one: only std::nullopt falls back to the setting, while ""
// goes out as an empty value.
TEST_F(GitHubCommands, ClientIdIsSentAsGivenElseConfigured) {
  // The ampersand ending each expected text marks the end of the value. Without it, "client_id="
  // would also match a request that carried the configured id.
  const struct {
    const char* name;
    std::optional<std::string> given;
    std::string sent;
  } rows[] = {{"given", "Iv1.fromthepage", "client_id=Iv1.fromthepage&"},
              {"empty stays empty", "", "client_id=&"},
              {"missing uses the setting", std::nullopt, "client_id=Iv1.configuredclient1&"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_OK(start_github_device_flow(*container_, row.given, context_));
    ASSERT_OK(poll_github_device_flow(*container_, row.given, FakeGitHub::kDeviceCode, context_));
    // The log keeps growing across rows, so only its end belongs to this round: the start request
    // second to last, the poll last. This relies on the poll sending exactly one request.
    const auto requests = fake_.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(requests[requests.size() - 2].body.starts_with(row.sent)) << requests[requests.size() - 2].body;
    EXPECT_TRUE(requests.back().body.starts_with(row.sent)) << requests.back().body;
  }
}

TEST_F(GitHubCommands, CompletedDeviceFlowSavesConnectionCredentialsAndActivity) {
  // The command looks up the account behind the token before it saves anything, so the fake has to
  // accept the token first.
  fake_.add_token(std::string(kIssuedToken));
  // An answer holding both a token and an error counts as complete.
  set_device_answer(fmt::format(R"({{"access_token":"{}","refresh_token":"{}","expires_in":28800,)"
                                R"("token_type":"bearer","scope":"repo","error":"slow_down"}})",
                                kIssuedToken, kRefreshToken));
  const auto result = poll_github_device_flow(*container_, std::nullopt, FakeGitHub::kDeviceCode, context_);
  ASSERT_OK(result);
  EXPECT_EQ(result->status.status_word(), "complete");
  // The status passes on the lifetime in seconds as received, while the stored credentials below
  // hold the moment of expiry.
  EXPECT_EQ(result->status.expires_in, std::optional<uint64_t>(28800));
  // Stops the test before the optionals are dereferenced below.
  ASSERT_TRUE(result->connection && result->user);
  EXPECT_EQ(result->user->login, FakeGitHub::kLogin);

  const auto saved = connections();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, result->connection->id);
  EXPECT_TRUE(saved[0].is_active);
  EXPECT_EQ(saved[0].account_name, std::optional<std::string>(FakeGitHub::kLogin));

  const auto stored = secret(provider::github_credential_account(saved[0].id));
  ASSERT_TRUE(stored);
  // The device flow stores a JSON record, since it has a refresh token and an expiry to keep; a
  // personal token is stored as bare text.
  const auto credentials = provider::OAuthCredentials::from_json(*stored);
  ASSERT_TRUE(credentials) << *stored;
  EXPECT_EQ(credentials->access_token, kIssuedToken);
  EXPECT_EQ(credentials->refresh_token, std::optional<std::string>(kRefreshToken));
  // The answer said "bearer"; the stored type is capitalized.
  EXPECT_EQ(credentials->token_type, "Bearer");
  // 28800 seconds are eight hours, so a token issued at midnight on 1 March expires at 08:00 that
  // day.
  EXPECT_EQ(credentials->expires_at, std::optional<util::Timestamp>(kNow + 28800s));
  // The answer named the scope "repo", yet the stored record carries none.
  EXPECT_FALSE(credentials->scope);

  const auto logged = activities();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].summary, "Storage provider GitHub connected successfully (octo-user)");
  // A sign-in concerns the whole installation, so its activity is tied to no project.
  EXPECT_FALSE(logged[0].project_id);
}

// Two leading spaces and a trailing tab surround a token the fake knows. The sign-in must succeed
// and the keyring must still hold the text with its blanks.
TEST_F(GitHubCommands, PersonalTokenIsStoredExactlyAsTyped) {
  const std::string typed = fmt::format("  {}\t", FakeGitHub::kToken);
  const auto result = authenticate_github_pat(*container_, typed);
  ASSERT_OK(result);
  ASSERT_TRUE(result->connection);
  EXPECT_EQ(result->status.status_word(), "complete");
  // A pasted token comes without a lifetime, so none may be reported.
  EXPECT_FALSE(result->status.expires_in);
  EXPECT_EQ(secret(provider::github_credential_account(result->connection->id)), std::optional<std::string>(typed));
}

// The token is checked before the first write, so a refusal leaves no secret, no row and no
// activity.
TEST_F(GitHubCommands, RefusedPersonalTokenWritesNothing) {
  const auto result = authenticate_github_pat(*container_, "ghp_not_known_to_github");
  EXPECT_ERROR(result, ErrorCode::ProviderError, "GitHub authentication failed: invalid or expired token");
  EXPECT_EQ(credentials_->size(), 0u);
  EXPECT_TRUE(connections().empty());
  EXPECT_TRUE(activities().empty());
}

// The new connection takes over a repository from the earlier GitHub rows, which are then removed
// with their secrets. Rows of other providers stay as they were.
TEST_F(GitHubCommands, SignInAgainInheritsRepositoryAndRemovesOldConnections) {
  add_connection("gh-old", ProviderType::GitHub, false, "octo-user/older-repo", "2026-01-01T00:00:00+00:00");
  add_connection("gh-newer", ProviderType::GitHub, true, "octo-user/chosen-repo", "2026-01-02T00:00:00+00:00");
  // This is the latest GitHub row but has no repository, so it must not win over gh-newer and
  // leave the new connection without one. It also gets no secret below, so removing it must work
  // without one.
  add_connection("gh-none", ProviderType::GitHub, false, std::nullopt, "2026-01-03T00:00:00+00:00");
  add_connection("drive", ProviderType::GoogleDrive, false, std::nullopt, "2026-01-04T00:00:00+00:00");
  // "github_token" without an id is the legacy account name; it belongs to no row and has to be
  // cleared as well.
  for (const char* account : {"github_token_gh-old", "github_token_gh-newer", "github_token", "gdrive_token_drive"}) {
    ASSERT_OK(credentials_->store_secret(provider::kCredentialService, account, "old-secret"));
  }

  const auto result = authenticate_github_pat(*container_, FakeGitHub::kToken);
  ASSERT_OK(result);
  EXPECT_EQ(result->connection->destination_path, std::optional<std::string>("octo-user/chosen-repo"));

  const auto remaining = connections();
  // Four seeded rows plus the new one, less the three old GitHub rows, leave two.
  ASSERT_EQ(remaining.size(), 2u);
  for (const auto& connection : remaining) {
    if (connection.provider_type == ProviderType::GitHub) {
      EXPECT_EQ(connection.id, result->connection->id);
      EXPECT_TRUE(connection.is_active);
    } else {
      EXPECT_EQ(connection.id, "drive");
      EXPECT_FALSE(connection.is_active);
    }
  }
  for (const char* gone : {"github_token_gh-old", "github_token_gh-newer", "github_token"}) {
    EXPECT_FALSE(secret(gone)) << gone;
  }
  // Clean-up must go by provider: the Drive secret lies under the same keyring service and has to
  // survive.
  EXPECT_TRUE(secret("gdrive_token_drive"));
}

// A secret without a row could not be reached through any connection, so a failed save must leave
// the keyring empty.
TEST_F(GitHubCommands, SecretIsDeletedAgainWhenTheRowCannotBeSaved) {
  ASSERT_OK(
      container_->with_database([](storage::Database& db) { return db.execute("DROP TABLE storage_connections"); }));
  // The token itself is valid, so the failure can only come from the dropped table.
  const auto result = authenticate_github_pat(*container_, FakeGitHub::kToken);
  EXPECT_FALSE(result);
  EXPECT_EQ(credentials_->size(), 0u);
}

TEST(GitHubSignInLocking, SecretsAreWrittenAndDeletedWhileTheDatabaseStaysFree) {
  // A locked keyring answers only once the user unlocks it; no database user may wait on that.
  testing::TempDir dir;
  // This container's credential store counts the calls it receives and those that arrive while the
  // database is held.
  testing::ProbedContainer probed(dir.path() / "marrowquill.db");
  auto& container = probed.container();
  ASSERT_OK(container.with_database([](storage::Database& db) {
    return testing::insert_connection_row(db, "gh-earlier", ProviderType::GitHub, true, "octo-user/notes",
                                          "2026-01-01T00:00:00+00:00");
  }));
  // Seeded through secrets(), which bypasses the counting, so this call is not among the three
  // expected below.
  ASSERT_OK(probed.secrets().store_secret(provider::kCredentialService, "github_token_gh-earlier", "earlier-secret"));

  // Called directly with a ready user and secret, so no token check takes place and no fake GitHub
  // is needed.
  const auto connection = ASSERT_OK(record_github_connection(
      container, model::GitHubUser{.login = "octo-user", .id = 7}, GitHubSecret(std::string("ghp_typed_token"))));

  EXPECT_EQ(probed.probe().calls(), 3);  // the new secret, the earlier connection's and the legacy one
  EXPECT_EQ(probed.probe().calls_under_lock(), 0);
  EXPECT_EQ(probed.secrets().peek(provider::kCredentialService, provider::github_credential_account(connection.id)),
            std::optional<std::string>("ghp_typed_token"));
  EXPECT_FALSE(probed.secrets().peek(provider::kCredentialService, "github_token_gh-earlier"));
}

// Gathers the serialized answers of starting the flow, completing it and signing in with a
// personal token, then searches each of them for every token involved.
TEST_F(GitHubCommands, NoPageAnswerCarriesTheToken) {
  fake_.add_token(std::string(kIssuedToken));
  std::vector<std::string> answers;
  answers.push_back(page_form(start_github_device_flow(*container_, std::nullopt, context_).value()));
  set_device_answer(
      fmt::format(R"({{"access_token":"{}","refresh_token":"{}","expires_in":28800}})", kIssuedToken, kRefreshToken));
  answers.push_back(
      page_form(poll_github_device_flow(*container_, std::nullopt, FakeGitHub::kDeviceCode, context_).value()));
  answers.push_back(page_form(authenticate_github_pat(*container_, FakeGitHub::kToken).value()));
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    for (const std::string_view token : {kIssuedToken, kRefreshToken, FakeGitHub::kToken}) {
      EXPECT_EQ(answer.find(token), std::string::npos) << token;
    }
    // Field names must be missing too, so that even a blanked or null token field fails the test.
    EXPECT_EQ(answer.find("access_token"), std::string::npos);
    EXPECT_EQ(answer.find("refresh_token"), std::string::npos);
  }
}

// No row or secret exists for "gh-1". A check made any later would therefore fail with a different
// message, or after a request had gone out.
TEST_F(GitHubCommands, PublicRepositoryIsRefusedBeforeAnyRequest) {
  const auto result = create_github_context_repository(*container_, "gh-1", "repo", false, context_);
  EXPECT_ERROR(result, ErrorCode::SecurityViolation,
               "Only private repositories are permitted for Marrowquill context synchronization");
  EXPECT_TRUE(fake_.requests().empty());
}

// With no name given, the default marrowquill-context is created, and its full name, owner
// included, becomes the connection's destination.
TEST_F(GitHubCommands, CreatedRepositoryBecomesTheConnectionsRepository) {
  const std::string id = util::new_uuid_v4();
  // The command needs both halves: the row to update and the secret to authenticate with.
  add_connection(id, ProviderType::GitHub, true, std::nullopt, "2026-01-01T00:00:00+00:00");
  ASSERT_OK(credentials_->store_secret(provider::kCredentialService, provider::github_credential_account(id),
                                       FakeGitHub::kToken));
  const auto created = create_github_context_repository(*container_, id, std::nullopt, true, context_);
  ASSERT_OK(created);
  EXPECT_EQ(created->full_name, "octo-user/marrowquill-context");
  // Parsing and dumping evens out whitespace, so the comparison is about the fields, their values
  // and their order.
  const auto body = model::json::Json::parse(fake_.requests().back().body);
  EXPECT_EQ(body.dump(), R"({"name":"marrowquill-context","private":true,)"
                         R"("description":"Personal AI context store synchronized by Marrowquill","auto_init":true})");
  EXPECT_EQ(connections()[0].destination_path, std::optional<std::string>("octo-user/marrowquill-context"));
  // Setting the destination must also move the update time past the seeded one.
  EXPECT_GT(connections()[0].updated_at, util::parse_rfc3339("2026-01-01T00:00:00+00:00").value());

  // The same name again: GitHub's 422 names the repository and the connection is unchanged.
  ASSERT_OK(container_->with_database(
      [](storage::Database& db) { return db.execute("UPDATE storage_connections SET destination_path = NULL"); }));
  // The destination was cleared first because a stray second update would write the same text as
  // before; starting from NULL makes it visible.
  const auto again = create_github_context_repository(*container_, id, std::nullopt, true, context_);
  EXPECT_ERROR(again, ErrorCode::ValidationError, "Repository 'marrowquill-context' already exists or name is invalid");
  EXPECT_FALSE(connections()[0].destination_path);
}

// Only a secret is seeded and no row, so listing depends on the keyring entry alone.
TEST_F(GitHubCommands, ListingReturnsOnlyTheFirstPage) {
  ASSERT_OK(credentials_->store_secret(provider::kCredentialService, "github_token_gh-1", FakeGitHub::kToken));
  // Zero padding gives repo-000 to repo-104, five more than one page holds. The last one added is
  // expected at the front.
  for (int i = 0; i < 105; ++i) fake_.add_repository(FakeGitHub::kLogin, fmt::format("repo-{:03}", i));
  const auto listed = list_github_repositories(*container_, "gh-1", context_);
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ(listed->front().name, "repo-104");
  // A single request shows that the command does not go on to a second page.
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].target, "/user/repos?type=all&sort=updated&per_page=100");
}

TEST_F(GitHubCommands, ListingRenewsAnExpiredDeviceFlowToken) {
  // The expiry lies one hour before the fixture's clock, so the command must use the refresh token
  // before it lists.
  const provider::OAuthCredentials expired{"gho_expired_token", std::string(kRefreshToken), "Bearer", kNow - 1h,
                                           std::nullopt};
  ASSERT_OK(
      provider::store_oauth_credentials(*credentials_, provider::kCredentialService, "github_token_gh-1", expired));
  // The expired token is never registered with the fake, so the listing can succeed only if the
  // renewed token is the one sent.
  fake_.add_token("gho_renewed_token");
  fake_.set_refresh_answer({200, R"({"access_token":"gho_renewed_token","expires_in":28800,"token_type":"bearer"})"});
  fake_.add_repository(FakeGitHub::kLogin, "ctx");
  const auto listed = list_github_repositories(*container_, "gh-1", context_);
  ASSERT_OK(listed);
  EXPECT_EQ(listed->size(), 1u);
}

// Nothing is seeded, so the lookup in the keyring fails, and the message must name the connection
// asked for.
TEST_F(GitHubCommands, ListingWithoutCredentialsIsASecurityViolation) {
  EXPECT_ERROR(list_github_repositories(*container_, "gh-1", context_), ErrorCode::SecurityViolation,
               "No GitHub token found in secure storage for connection 'gh-1'");
}

TEST_F(GitHubCommands, ProbeTellsExistingDataFromANewRepository) {
  add_connection("gh-1", ProviderType::GitHub, true, "octo-user/ctx", "2026-01-01T00:00:00+00:00");
  // remote_ holds no manifest yet; the answer then has a type only and no project_ids field.
  const auto fresh = probe_github_repository(*container_, "gh-1");
  ASSERT_OK(fresh);
  EXPECT_EQ(page_form(*fresh), R"({"type":"brand_new"})");
  model::CloudManifest manifest;
  manifest.project_identity = "workspace-a";
  // Put straight into the shared remote, so the same connection now finds data and reports
  // workspace-a as a project id.
  remote_->manifests["workspace-a"] = manifest;
  const auto existing = probe_github_repository(*container_, "gh-1");
  ASSERT_OK(existing);
  EXPECT_EQ(page_form(*existing), R"({"type":"existing_marrowquill_repo","project_ids":["workspace-a"]})");
  EXPECT_ERROR(probe_github_repository(*container_, "gone"), ErrorCode::NotFound,
               "Storage connection 'gone' not found");
}

}  // namespace
}  // namespace mq::service
