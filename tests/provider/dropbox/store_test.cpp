#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/model/cloud_manifest.h"
#include "core/provider/dropbox/auth.h"
#include "core/provider/dropbox/client.h"
#include "core/provider/dropbox/push.h"
#include "core/provider/dropbox/store.h"
#include "core/util/running_process.h"
#include "core/util/time_format.h"
#include "fakes/fake_dropbox.h"
#include "fakes/in_memory_credential_store.h"
#include "support/push_lock_owners.h"
#include "support/push_lock_wording.h"
#include "support/request_faults.h"
#include "support/result_assertions.h"
#include "support/waiting.h"

namespace mq::provider::dropbox {
namespace {

using Answer = testing::FakeDropbox::Answer;
using namespace std::chrono_literals;

constexpr const char* kConnection = "c0ffee00-0000-4000-8000-000000000001";
constexpr const char* kStoreAccount = R"({"account_id":"dbid:1","name":{"display_name":""},"email":"ada@example.com"})";
constexpr const char* kProject = "acme-app";

OAuthCredentials creds(std::string access, std::optional<std::string> refresh = std::nullopt,
                       std::optional<util::Timestamp> expires_at = std::nullopt) {
  return OAuthCredentials::from_supplied_tokens(std::move(access), std::move(refresh), "Bearer", expires_at,
                                                std::nullopt);
}

class DropboxStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set_account_json(kStoreAccount);
    fake_.accept_token("good");
    store_credentials(creds("good", "refresh-1"));
    fake_.accept_refresh_token("refresh-1");
  }

  void store_credentials(const OAuthCredentials& credentials) {
    ASSERT_TRUE(
        store_oauth_credentials(*credentials_, kCredentialService, dropbox_credential_account(kConnection), credentials)
            .has_value());
  }

  std::optional<OAuthCredentials> stored_credentials() const {
    auto text = credentials_->peek(kCredentialService, dropbox_credential_account(kConnection));
    if (!text) return std::nullopt;
    return OAuthCredentials::from_json(*text).value();
  }

  DropboxProvider make_store(std::optional<std::string> destination = std::nullopt) {
    auto config = fake_.config();
    config.clock = [this] { return now_; };
    return DropboxProvider::create(config, kConnection, destination, std::nullopt, credentials_);
  }

  DropboxProvider connected_store() {
    auto store = make_store();
    EXPECT_TRUE(store.connect().has_value());
    return store;
  }

  static std::string remote(std::string_view relative) { return fmt::format("/projects/acme-app/{}", relative); }

  testing::FakeDropbox fake_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  util::Timestamp now_ = util::parse_rfc3339("2026-12-16T03:00:00Z").value();
};

TEST_F(DropboxStore, DataOperationsRefuseAnUnconnectedStore) {
  auto store = make_store();
  EXPECT_ERROR(store.read_manifest(kProject), ErrorCode::ProviderError, "Dropbox provider is not connected");
  EXPECT_ERROR(store.read_resource(kProject, "a.md"), ErrorCode::ProviderError, "Dropbox provider is not connected");
  EXPECT_ERROR(store.push_changes(kProject, {}), ErrorCode::ProviderError, "Dropbox provider is not connected");
  EXPECT_ERROR(store.delete_resources(kProject, {}), ErrorCode::ProviderError, "Dropbox provider is not connected");
  EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_F(DropboxStore, ConnectLabelsTheAccountAndRefreshesARejectedToken) {
  store_credentials(creds("revoked", "refresh-1"));
  auto store = make_store();
  ASSERT_OK(store.connect());
  EXPECT_TRUE(store.is_connected());
  EXPECT_EQ(store.account_name(), "ada@example.com");  // empty display name: the e-mail
  const auto renewed = stored_credentials().value();
  EXPECT_EQ(renewed.access_token, "refreshed-1");
  EXPECT_EQ(renewed.refresh_token, "refresh-1");  // kept: the answer had none
  EXPECT_EQ(renewed.expires_at, now_ + 14400s);
  const auto refresh = fake_.requests_to("/oauth2/token").at(0);
  EXPECT_TRUE(refresh.body.starts_with("grant_type=refresh_token&refresh_token=refresh-1&client_id="));
}

TEST_F(DropboxStore, DueTokensAreRefreshedFirstAndAFailedRefreshFallsBack) {
  struct Row {
    const char* name;
    std::chrono::seconds expires_in;
    bool refresh_known;
    const char* sent;
  };
  const Row rows[] = {{"ExactlyAtTheMargin", 60s, true, "refreshed-1"},
                      {"JustOutsideTheMargin", 61s, true, "good"},
                      {"RefreshRefused", 10s, false, "good"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeDropbox fake;
    fake.accept_token("good");
    if (row.refresh_known) fake.accept_refresh_token("refresh-1");
    store_credentials(creds("good", "refresh-1", now_ + row.expires_in));
    auto config = fake.config();
    config.clock = [this] { return now_; };
    EXPECT_EQ(ASSERT_OK(dropbox_access_token(config, kConnection, *credentials_)), row.sent);
  }
  store_credentials(creds("good"));
  EXPECT_ERROR(refresh_dropbox_token(kConnection, *credentials_, fake_.config()), ErrorCode::SecurityViolation,
               "Cannot refresh Dropbox token: No refresh token stored in credentials");
  store_credentials(creds("good", "unknown-refresh"));
  const auto refused = refresh_dropbox_token(kConnection, *credentials_, fake_.config());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Dropbox token refresh failed (HTTP 400): "))
      << refused.error().message;
}

// A token answer cut off on its way (the connection closed halfway through the body) is a
// request that failed, never the service's malformed answer, and nothing is stored from it. It
// wrote nothing in the store, so no write is in doubt.
TEST_F(DropboxStore, ATokenAnswerCutOffIsAFailedRequest) {
  fake_.accept_refresh_token("refresh-1");
  fake_.accept_code("code-1", R"({"access_token":"new","token_type":"bearer","refresh_token":"r"})");
  fake_.fail_requests([] { return testing::RequestFault{testing::RequestFault::Kind::CutAnswer}; });
  const auto refreshed = refresh_dropbox_token(kConnection, *credentials_, fake_.config());
  const auto exchanged =
      exchange_dropbox_authorization_code(fake_.config(), "client", std::nullopt, "code-1", "verifier", "r");
  fake_.fail_requests(nullptr);
  ASSERT_FALSE(refreshed.has_value());
  ASSERT_FALSE(exchanged.has_value());
  for (const auto& [error, request] : {std::pair{refreshed.error(), "Dropbox token refresh request"},
                                       std::pair{exchanged.error(), "Dropbox OAuth token request"}}) {
    EXPECT_EQ(error.code, ErrorCode::ProviderError) << error.to_debug_text();
    EXPECT_FALSE(error.answer_lost) << error.to_debug_text();
    EXPECT_TRUE(error.message.starts_with(fmt::format("Failed to send {}: its answer did not arrive whole", request)))
        << error.message;
  }
  EXPECT_EQ(stored_credentials()->access_token, "good");
  EXPECT_EQ(fake_.requests_to("/oauth2/token").size(), 2u);
}

TEST_F(DropboxStore, RefreshAnswersAreReadSafely) {
  fake_.script("/oauth2/token",
               Answer{200, R"({"access_token":"huge","token_type":"bearer","expires_in":18446744073709551615})", {}});
  EXPECT_EQ(ASSERT_OK(refresh_dropbox_token(kConnection, *credentials_, fake_.config())), "huge");
  EXPECT_EQ(stored_credentials()->expires_at, std::nullopt);  // beyond any time: no expiry, no crash

  fake_.script("/oauth2/token", Answer{400, R"({"error":"x","access_token":"leak-1","refresh_token":"leak-2"})", {}});
  fake_.script("/oauth2/token", Answer{200, R"({"access_token":"leak-3"})", {}});
  for (const auto code : {ErrorCode::SecurityViolation, ErrorCode::SerializationError}) {
    const auto refused = refresh_dropbox_token(kConnection, *credentials_, fake_.config());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, code);
    EXPECT_EQ(refused.error().message.find("leak"), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find("[REDACTED]"), std::string::npos);
  }
  EXPECT_EQ(stored_credentials()->access_token, "huge");  // failures write nothing back
}

TEST_F(DropboxStore, ConnectNeverQuotesTheStoredRefreshToken) {
  // The access token is refused, and the token endpoint's error page echoes the refresh form.
  store_credentials(creds("revoked", "refresh-secret-1"));
  fake_.script("/oauth2/token",
               Answer{400,
                      "<html><body>Bad request: grant_type=refresh_token&refresh_token=refresh-secret-1&client_id=app"
                      "</body></html>",
                      {}});
  auto store = make_store();
  const auto connected = store.connect();
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().code, ErrorCode::SecurityViolation);
  EXPECT_EQ(connected.error().message.find("refresh-secret-1"), std::string::npos) << connected.error().message;
  EXPECT_NE(connected.error().message.find("refresh_token=[REDACTED]"), std::string::npos);
}

TEST_F(DropboxStore, StoredEntriesOtherThanCredentials) {
  const std::string account = dropbox_credential_account(kConnection);
  auto config = fake_.config();
  ASSERT_OK(credentials_->store_secret(kCredentialService, account, "bare-token"));
  EXPECT_EQ(ASSERT_OK(dropbox_access_token(config, kConnection, *credentials_)), "bare-token");
  // Damaged credential JSON must never be sent as a bearer token.
  ASSERT_OK(credentials_->store_secret(kCredentialService, account, R"( {"accessToken":"a","refreshToken":"secret")"));
  EXPECT_ERROR_CODE(dropbox_access_token(config, kConnection, *credentials_), ErrorCode::SecurityViolation);
  ASSERT_OK(credentials_->delete_secret(kCredentialService, account));
  EXPECT_ERROR(dropbox_access_token(config, kConnection, *credentials_), ErrorCode::SecurityViolation,
               fmt::format("No Dropbox credentials found in secure storage for connection '{}'", kConnection));
}

TEST_F(DropboxStore, HealthCheckWorksWithoutConnecting) {
  auto store = make_store();
  EXPECT_EQ(ASSERT_OK(store.health_check()).message, "Connected as ada@example.com");

  store_credentials(creds("revoked"));
  const auto rejected = ASSERT_OK(store.health_check());
  EXPECT_EQ(rejected, (ConnectionHealth{ConnectionHealthState::Disconnected, "Dropbox token expired or revoked", {}}));

  store_credentials(creds("revoked", "refresh-1"));
  EXPECT_EQ(ASSERT_OK(store.health_check()).state, ConnectionHealthState::Healthy);
  EXPECT_EQ(stored_credentials()->access_token, "refreshed-1");

  ASSERT_OK(credentials_->delete_secret(kCredentialService, dropbox_credential_account(kConnection)));
  EXPECT_EQ(ASSERT_OK(store.health_check()).state, ConnectionHealthState::Disconnected);
  EXPECT_FALSE(store.is_connected());
}

TEST_F(DropboxStore, SyncLikeRoundTrip) {
  auto store = connected_store();
  EXPECT_EQ(ASSERT_OK(store.read_manifest(kProject)), std::nullopt);

  model::CloudManifest manifest;
  manifest.project_identity = kProject;
  manifest.created_at = now_;
  manifest.updated_at = now_;
  manifest.last_device_id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  const std::vector<RemoteChange> first = {
      UpsertChange{"CLAUDE.md", "# rules", std::nullopt},
      UpsertChange{".cursor/rules/r\xC3\xA8gles.mdc", "accents", std::nullopt},
      UpsertChange{"manifest.json", manifest.to_json_pretty().value(), std::nullopt}};
  const auto pushed = ASSERT_OK(store.push_changes(kProject, first));
  EXPECT_EQ(pushed.applied_paths,
            (std::vector<std::string>{"CLAUDE.md", ".cursor/rules/r\xC3\xA8gles.mdc", "manifest.json"}));
  EXPECT_EQ(pushed.new_revision, fake_.rev_of(remote("manifest.json")));

  // Another store of the same connection (a later sync pass) reads what the first wrote.
  auto later = connected_store();
  EXPECT_EQ(ASSERT_OK(later.read_manifest(kProject)), manifest);
  EXPECT_EQ(ASSERT_OK(later.read_resource(kProject, ".cursor/rules/r\xC3\xA8gles.mdc")), "accents");

  // Edit against the revision read, then delete.
  const auto rev = fake_.rev_of(remote("CLAUDE.md"));
  ASSERT_OK(later.push_changes(kProject, {UpsertChange{"CLAUDE.md", "# rules v2", rev}}));
  EXPECT_EQ(fake_.content_of(remote("CLAUDE.md")), "# rules v2");
  ASSERT_OK(later.delete_resources(kProject, {"CLAUDE.md"}));
  EXPECT_EQ(fake_.content_of(remote("CLAUDE.md")), std::nullopt);
  EXPECT_ERROR_CODE(later.read_resource(kProject, "CLAUDE.md"), ErrorCode::NotFound);
}

TEST_F(DropboxStore, ManifestThatIsNotUtf8IsRefused) {
  auto store = connected_store();
  fake_.put_file(remote("manifest.json"), "{\xFF}");
  EXPECT_ERROR_CODE(store.read_manifest(kProject), ErrorCode::SerializationError);
}

// The stale-revision matrix: what the expected version names against the file's revision and
// the revision this store recorded.
TEST_F(DropboxStore, ExpectedVersionsMustNameTheCurrentOrTheCachedRevision) {
  enum class Expect { CurrentRev, CachedRev, Other };
  struct Row {
    const char* name;
    bool upsert;
    bool file_exists;
    Expect expected;
    std::optional<std::string> error;  // none: applied
  };
  const Row rows[] = {
      {"UpsertCurrent", true, true, Expect::CurrentRev, std::nullopt},
      {"UpsertCached", true, true, Expect::CachedRev, std::nullopt},
      {"UpsertOther", true, true, Expect::Other,
       "Stale remote revision for 'a.md': expected 'stale', but remote is rev='Some(\"{current}\")'"},
      {"UpsertMissingCached", true, false, Expect::CachedRev, std::nullopt},
      {"UpsertMissingOther", true, false, Expect::Other,
       "Stale remote revision for 'a.md': expected 'stale', but remote is rev='None'"},
      {"DeleteCurrent", false, true, Expect::CurrentRev, std::nullopt},
      {"DeleteCached", false, true, Expect::CachedRev, std::nullopt},
      {"DeleteOther", false, true, Expect::Other,
       "Stale remote revision for 'a.md': expected 'stale', but remote is rev='Some(\"{current}\")'"},
      {"DeleteMissingCached", false, false, Expect::CachedRev, std::nullopt},
      {"DeleteMissingOther", false, false, Expect::Other,
       "Stale remote version token for 'a.md': file already deleted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeDropbox fake;
    fake.set_account_json(kStoreAccount);
    fake.accept_token("good");
    store_credentials(creds("good"));
    auto store = DropboxProvider::create(fake.config(), kConnection, std::nullopt, std::nullopt, credentials_);
    ASSERT_OK(store.connect());
    // This store's own last push recorded the revision of "b.md"; another device then wrote "a.md".
    const auto cached = ASSERT_OK(store.push_changes(kProject, {UpsertChange{"b.md", "b", std::nullopt}})).new_revision;
    std::string current;
    if (row.file_exists) current = fake.put_file(remote("a.md"), "theirs");
    const std::string expected = row.expected == Expect::CurrentRev  ? current
                                 : row.expected == Expect::CachedRev ? *cached
                                                                     : "stale";
    fake.clear_requests();
    RemoteChange change = row.upsert ? RemoteChange(UpsertChange{"a.md", "mine", expected})
                                     : RemoteChange(DeleteChange{"a.md", expected});
    const auto result = store.push_changes(kProject, {change});
    if (row.error) {
      std::string message = *row.error;
      if (auto at = message.find("{current}"); at != std::string::npos) message.replace(at, 9, current);
      EXPECT_ERROR(result, ErrorCode::ConflictError, message);
      EXPECT_EQ(fake.content_of(remote("a.md")), row.file_exists ? std::optional<std::string>("theirs") : std::nullopt);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->applied_paths, std::vector<std::string>{"a.md"});
    EXPECT_EQ(fake.content_of(remote("a.md")), row.upsert ? std::optional<std::string>("mine") : std::nullopt);
    // The push lock's own upload and deletion aside.
    const auto of_a = [](std::vector<testing::RecordedRequest> requests) {
      std::erase_if(requests, [](const testing::RecordedRequest& request) {
        const std::string argument = request.header("Dropbox-API-Arg").value_or(request.body);
        return argument.find("/a.md") == std::string::npos;
      });
      return requests;
    };
    if (!row.file_exists && !row.upsert) {
      EXPECT_EQ(of_a(fake.requests_to("/2/files/delete_v2")).size(), 0u);
    }
    if (row.upsert && row.file_exists) {
      // The update names the file's current revision, never the expected one.
      const auto upload = of_a(fake.requests_to("/2/files/upload")).at(0);
      EXPECT_NE(upload.header("Dropbox-API-Arg")->find(fmt::format(R"("update":"{}")", current)), std::string::npos);
    }
  }
}

TEST_F(DropboxStore, EveryPathIsValidatedBeforeAnyRequest) {
  auto store = connected_store();
  fake_.clear_requests();
  const std::vector<RemoteChange> batch = {UpsertChange{"a.md", "a", std::nullopt}, DeleteChange{"b.md", std::nullopt},
                                           UpsertChange{"../escape.md", "x", std::nullopt}};
  EXPECT_FALSE(store.push_changes(kProject, batch).has_value());
  EXPECT_EQ(fake_.requests().size(), 0u);
  EXPECT_EQ(fake_.file_count(), 0u);
}

TEST_F(DropboxStore, AFailureEndsTheBatchAndKeepsTheCache) {
  auto store = connected_store();
  const auto cached = ASSERT_OK(store.push_changes(kProject, {UpsertChange{"x.md", "x", std::nullopt}})).new_revision;
  // The push lock is taken first, then a.md goes through and b.md fails.
  fake_.script("/2/files/upload", Answer{200, R"({"rev":"lock"})", {}});
  fake_.script("/2/files/upload",
               Answer{200, fmt::format(R"({{"rev":"first","content_hash":"{}"}})", dropbox_content_hash("a")), {}});
  fake_.script("/2/files/upload", Answer{400, "bad", {}});
  const std::vector<RemoteChange> batch = {UpsertChange{"a.md", "a", std::nullopt},
                                           UpsertChange{"b.md", "b", std::nullopt},
                                           UpsertChange{"c.md", "c", std::nullopt}};
  fake_.clear_requests();
  EXPECT_ERROR_CODE(store.push_changes(kProject, batch), ErrorCode::ProviderError);
  EXPECT_EQ(fake_.requests_to("/2/files/upload").size(), 3u);     // the lock, a.md, b.md: c.md never sent
  EXPECT_EQ(fake_.requests_to("/2/files/delete_v2").size(), 1u);  // the lock is given back
  EXPECT_EQ(store.revision_cache().get(kProject), cached);
}

TEST_F(DropboxStore, AnUploadTheAnswerDoesNotConfirmFailsThePush) {
  auto store = connected_store();
  fake_.script("/2/files/upload", Answer{200, R"({"rev":"lock"})", {}});
  fake_.script("/2/files/upload",
               Answer{200, fmt::format(R"({{"rev":"r1","content_hash":"{}"}})", dropbox_content_hash("older")), {}});
  EXPECT_ERROR(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}), ErrorCode::ProviderError,
               "Dropbox answered the upload of 'a.md' without the content that was sent");
  EXPECT_EQ(store.revision_cache().get(kProject), std::nullopt);
}

TEST_F(DropboxStore, OnlyUploadsGiveARevision) {
  auto store = connected_store();
  fake_.put_file(remote("a.md"), "a");
  const auto deletions = ASSERT_OK(
      store.push_changes(kProject, {DeleteChange{"a.md", std::nullopt}, DeleteChange{"gone.md", std::nullopt}}));
  EXPECT_EQ(deletions.applied_paths, (std::vector<std::string>{"a.md", "gone.md"}));
  EXPECT_EQ(deletions.new_revision, std::nullopt);
  EXPECT_EQ(store.revision_cache().get(kProject), std::nullopt);

  // The last upload's answer decides, even when it carries no revision.
  fake_.script("/2/files/upload", Answer{200, R"({"rev":"lock"})", {}});
  fake_.script("/2/files/upload",
               Answer{200, fmt::format(R"({{"rev":"r1","content_hash":"{}"}})", dropbox_content_hash("a")), {}});
  fake_.script("/2/files/upload", Answer{200, R"({"size":1})", {}});
  const auto mixed = ASSERT_OK(
      store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}, UpsertChange{"b.md", "b", std::nullopt}}));
  EXPECT_EQ(mixed.new_revision, std::nullopt);
  EXPECT_EQ(ASSERT_OK(store.push_changes(kProject, {})), PushOutcome{});
}

// A push lock left behind by a killed push holds others off until it is stale, then is taken
// over; a manifest changed since the last read is never written over.
TEST_F(DropboxStore, PushesAreKeptApartByTheLockAndTheManifestRevision) {
  auto store = connected_store();
  fake_.put_file(remote("manifest.json.lock"), R"({"acquiredAt":"now"})");
  EXPECT_ERROR_CODE(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}),
                    ErrorCode::StaleRemoteError);
  EXPECT_EQ(fake_.content_of(remote("a.md")), std::nullopt);
  fake_.put_file(remote("manifest.json.lock"), R"({"acquiredAt":"long ago"})", "2020-01-01T00:00:00Z");
  ASSERT_OK(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}));
  EXPECT_EQ(fake_.content_of(remote("a.md")), "a");
  EXPECT_EQ(fake_.content_of(remote("manifest.json.lock")), std::nullopt);

  model::CloudManifest manifest;
  manifest.project_identity = kProject;
  manifest.last_device_id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  const UpsertChange write{"manifest.json", manifest.to_json_pretty().value(), std::nullopt};
  ASSERT_EQ(ASSERT_OK(store.read_manifest(kProject)), std::nullopt);
  fake_.put_file(remote("manifest.json"), write.content);  // another device was first
  EXPECT_ERROR_CODE(store.push_changes(kProject, {write}), ErrorCode::StaleRemoteError);
  ASSERT_OK(store.read_manifest(kProject));
  fake_.put_file(remote("manifest.json"), write.content);  // and again after this read
  EXPECT_ERROR_CODE(store.push_changes(kProject, {write}), ErrorCode::StaleRemoteError);
  ASSERT_OK(store.read_manifest(kProject));
  ASSERT_OK(store.push_changes(kProject, {write}));
  const auto upload = fake_.requests_to("/2/files/upload");
  EXPECT_NE(upload.back().header("Dropbox-API-Arg")->find(R"("mode":{".tag":"update")"), std::string::npos);
}

TEST_F(DropboxStore, ListsTheProjectsFilesThroughEveryPage) {
  auto store = connected_store();
  for (const char* path : {"a.md", "b/c.md", "b/d.md", "manifest.json", "manifest.json.lock", "e.md"}) {
    fake_.put_file(remote(path), path);
  }
  fake_.put_file("/projects/acme-app-other/x.md", "x");
  EXPECT_EQ(ASSERT_OK(store.list_resources(kProject)), (std::vector<std::string>{"a.md", "b/c.md", "b/d.md", "e.md"}));
  EXPECT_GT(fake_.requests_to("/2/files/list_folder/continue").size(), 0u);
}

TEST_F(DropboxStore, DisconnectForgetsRevisions) {
  auto store = connected_store();
  ASSERT_OK(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}));
  ASSERT_NE(store.revision_cache().get(kProject), std::nullopt);
  ASSERT_OK(store.disconnect());
  EXPECT_FALSE(store.is_connected());
  EXPECT_EQ(store.revision_cache().get(kProject), std::nullopt);
}

}  // namespace
}  // namespace mq::provider::dropbox

namespace mq::provider::dropbox {
namespace {

constexpr std::string_view kThisDevice = "7d2b8f1e-0000-4000-8000-00000000000a";
constexpr std::string_view kOtherDevice = "7d2b8f1e-0000-4000-8000-00000000000b";

class DropboxSharedStore : public DropboxStore {
 protected:
  // A connected store of one device, with the idle time of its push locks. This device's stores
  // belong to one program (they share its live locks) unless given another's.
  DropboxProvider device_store(std::string_view device, std::chrono::milliseconds idle = PushLockSettings::kDefaultIdle,
                               std::shared_ptr<LivePushLocks> program = nullptr) {
    auto config = fake_.config();
    config.push_lock.device_id = std::string(device);
    config.push_lock.idle = idle;
    if (program) {
      config.push_lock.live = std::move(program);
    } else if (device == kThisDevice) {
      config.push_lock.live = this_program_;
    }
    auto store = DropboxProvider::create(config, kConnection, std::nullopt, std::nullopt, credentials_);
    EXPECT_TRUE(store.connect().has_value());
    return store;
  }
  void put_lock(std::string_view device, std::optional<std::string> written = std::nullopt) {
    put_lock(PushLockOwner{std::string(device), "not this pass"}, std::move(written));
  }
  void put_lock(const PushLockOwner& owner, std::optional<std::string> written = std::nullopt) {
    fake_.put_file(remote("manifest.json.lock"), push_lock_content(owner), std::move(written));
  }
  [[nodiscard]] PushLockOwner dead_pass_of_this_program() const {
    return mq::testing::dead_pass_of(kThisDevice, *this_program_);
  }
  std::shared_ptr<LivePushLocks> this_program_ = std::make_shared<LivePushLocks>();
};

// Whether another pass's lock holds this push off, judged by the service's own times only
// (the lock's server_modified against the answer's Date).
TEST_F(DropboxSharedStore, APushLockIsJudgedByTheServicesClockAlone) {
  struct Row {
    const char* name;
    PushLockOwner holder;
    std::chrono::milliseconds service_clock;  // the service's clock against this device's
    std::optional<std::string> lock_written;  // none: just now, by the service's clock
    bool taken;
  };
  const PushLockOwner other{std::string(kOtherDevice), "not this pass"};
  const Row rows[] = {
      {"another device's lock, just written", other, 0ms, std::nullopt, false},
      {"the service's clock 15 minutes ahead", other, 15min, std::nullopt, false},
      {"the service's clock 15 minutes behind", other, -15min, std::nullopt, false},
      {"unrenewed for longer than the idle time", other, 0ms, "2020-01-01T00:00:00Z", true},
      {"this program's own lock of a pass that is gone", dead_pass_of_this_program(), 0ms, std::nullopt, true},
      {"this device's lock of another program", mq::testing::pass_of_another_program(kThisDevice), 0ms, std::nullopt,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake_.set_clock_offset(row.service_clock);
    auto store = device_store(kThisDevice);
    fake_.put_file(remote("a.md"), "a1");
    put_lock(row.holder, row.lock_written);
    auto pushed = store.push_changes(kProject, {UpsertChange{"a.md", "a2", std::nullopt}});
    if (row.taken) {
      ASSERT_OK(std::move(pushed));
      EXPECT_EQ(fake_.content_of(remote("a.md")), "a2");
      EXPECT_EQ(fake_.content_of(remote("manifest.json.lock")), std::nullopt);
    } else {
      ASSERT_FALSE(pushed.has_value());
      EXPECT_EQ(pushed.error().code, ErrorCode::StaleRemoteError);
      // Just written, with the default idle time of 90 s: whole seconds of the store's clock
      // and a slow machine may take a second or a few off what is left.
      const auto frees_in = mq::testing::lock_frees_in_seconds(pushed.error().message);
      ASSERT_TRUE(frees_in.has_value()) << pushed.error().message;
      EXPECT_GE(*frees_in, 60) << pushed.error().message;
      EXPECT_LE(*frees_in, 90) << pushed.error().message;
      EXPECT_EQ(fake_.content_of(remote("a.md")), "a1");
    }
  }
  fake_.set_clock_offset(0ms);
}

// A killed device's lock frees after the short idle time, not after minutes.
TEST_F(DropboxSharedStore, AnUnrenewedLockFreesAfterTheIdleTime) {
  auto store = device_store(kThisDevice, 2s);
  put_lock(kOtherDevice);
  EXPECT_ERROR_CODE(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}),
                    ErrorCode::StaleRemoteError);
  fake_.set_clock_offset(3s);  // the holder has been quiet for longer than the idle time
  ASSERT_OK(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}));
  EXPECT_EQ(fake_.content_of(remote("a.md")), "a");
  fake_.set_clock_offset(0ms);
}

// A holder renews its lock while it works, so a long push is not taken over; one whose lock
// was taken over all the same (it went quiet too long) stops writing.
TEST_F(DropboxSharedStore, AHolderRenewsItsLockAndStopsWhenItWasTakenOver) {
  for (const bool taken_over : {false, true}) {
    SCOPED_TRACE(taken_over ? "taken over while it wrote" : "renewed while it wrote");
    for (const char* path : {"a.md", "b.md", "c.md"}) (void)fake_.put_file(remote(path), "before");
    // An idle time this short renews before every write.
    auto holder = device_store(kThisDevice, 1ms);
    auto other = device_store(kOtherDevice);
    std::optional<Result<PushOutcome>> others_push;
    fake_.on_request([&](const std::string& endpoint, const std::string& path) {
      if (endpoint != "/2/files/upload") return;
      // Ten minutes pass while the first file is written.
      if (path == remote("a.md")) fake_.set_clock_offset(10min);
      if ((path == remote("b.md") && !taken_over) || (path == remote("a.md") && taken_over)) {
        others_push = other.push_changes(kProject, {UpsertChange{"c.md", "c", std::nullopt}});
      }
    });
    auto pushed = holder.push_changes(
        kProject, {UpsertChange{"a.md", "a", std::nullopt}, UpsertChange{"b.md", "b", std::nullopt}});
    fake_.on_request(nullptr);
    fake_.set_clock_offset(0ms);
    ASSERT_TRUE(others_push.has_value());
    if (taken_over) {
      EXPECT_ERROR(std::move(pushed), ErrorCode::StaleRemoteError,
                   "The remote manifest of project 'acme-app' was taken over by another device while this one "
                   "wrote; synchronise again");
      ASSERT_OK(std::move(*others_push));
      EXPECT_EQ(fake_.content_of(remote("b.md")), "before");
    } else {
      ASSERT_OK(std::move(pushed));
      EXPECT_ERROR_CODE(std::move(*others_push), ErrorCode::StaleRemoteError);
      EXPECT_EQ(fake_.content_of(remote("c.md")), "before");
    }
  }
}

// A holder waits out a rate limit's Retry-After inside its push, longer than the lock's idle
// time (a minute against the other device's half minute). Before the request goes out again it renews its lock, so a
// device that comes later is held off; when another device took the lock over during the wait and pushed its own file,
// the request is not repeated: repeated, it would land over that device's file, which the
// store's manifest then lists with bytes the store no longer holds.
TEST_F(DropboxSharedStore, AHolderWaitingOutARateLimitKeepsItsLockOrStopsBeforeRepeating) {
  for (const bool taken_over : {true, false}) {
    SCOPED_TRACE(taken_over ? "taken over during the wait" : "another device tries after the wait");
    (void)fake_.put_file(remote("a.md"), "before");
    // The other device takes over a lock unrenewed for half a minute: less than the wait.
    auto other = device_store(kOtherDevice, 30s);
    std::optional<Result<PushOutcome>> others_push;
    const auto others_turn = [&] { others_push = other.push_changes(kProject, {UpsertChange{"a.md", "theirs", {}}}); };
    auto config = fake_.config();
    config.push_lock.device_id = std::string(kThisDevice);
    // Renewals are always due: the wait below passes on the service's clock only.
    config.push_lock.idle = 1ms;
    // The wait: the service's clock moves on by it.
    config.wait = [&](std::chrono::milliseconds pause) {
      fake_.set_clock_offset(pause);
      if (taken_over) others_turn();
    };
    auto holder = DropboxProvider::create(config, kConnection, std::nullopt, std::nullopt, credentials_);
    ASSERT_OK(holder.connect());
    int uploads_of_a = 0;
    fake_.on_request([&](const std::string& endpoint, const std::string& path) {
      if (endpoint != "/2/files/upload" || path != remote("a.md") || others_push) return;
      if (++uploads_of_a == 1) fake_.script("/2/files/upload", testing::FakeDropbox::rate_limited(60));
      if (uploads_of_a == 2 && !taken_over) others_turn();
    });
    auto pushed = holder.push_changes(kProject, {UpsertChange{"a.md", "mine", std::nullopt}});
    fake_.on_request(nullptr);
    fake_.set_clock_offset(0ms);
    ASSERT_TRUE(others_push.has_value());
    if (taken_over) {
      EXPECT_ERROR_CODE(std::move(pushed), ErrorCode::StaleRemoteError);
      ASSERT_OK(std::move(*others_push));
      EXPECT_EQ(fake_.content_of(remote("a.md")), "theirs");
    } else {
      ASSERT_OK(std::move(pushed));
      EXPECT_ERROR_CODE(std::move(*others_push), ErrorCode::StaleRemoteError);
      EXPECT_EQ(fake_.content_of(remote("a.md")), "mine");
    }
    EXPECT_EQ(fake_.content_of(remote("manifest.json.lock")), std::nullopt);
  }
}

// Another program of this device (the headless runner beside the app, a restored data folder)
// pushing while this one holds the lock is held off like any other pass: the device is the same,
// the pass is not.
TEST_F(DropboxSharedStore, AnotherProgramOfThisDeviceWaitsForItsLiveLock) {
  auto holder = device_store(kThisDevice);
  auto other = device_store(kThisDevice, PushLockSettings::kDefaultIdle, std::make_shared<LivePushLocks>());
  std::optional<Result<PushOutcome>> others_push;
  fake_.on_request([&](const std::string& endpoint, const std::string& path) {
    if (endpoint != "/2/files/upload" || path != remote("a.md") || others_push) return;
    others_push = other.push_changes(kProject, {UpsertChange{"c.md", "c", std::nullopt}});
  });
  ASSERT_OK(holder.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}));
  fake_.on_request(nullptr);
  ASSERT_TRUE(others_push.has_value());
  EXPECT_ERROR_CODE(std::move(*others_push), ErrorCode::StaleRemoteError);
  EXPECT_EQ(fake_.content_of(remote("c.md")), std::nullopt);
}

// A lock whose time lies ahead of the service's own clock is not renewed for ever: it frees once
// the service's clock has gone the idle time past the moment it was first seen so.
TEST_F(DropboxSharedStore, ALockWrittenLaterThanTheServicesClockFreesAfterTheIdleTime) {
  auto store = device_store(kThisDevice, 2s);
  put_lock(kOtherDevice, "2100-01-01T00:00:00Z");
  EXPECT_ERROR_CODE(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}),
                    ErrorCode::StaleRemoteError);
  fake_.set_clock_offset(3s);
  ASSERT_OK(store.push_changes(kProject, {UpsertChange{"a.md", "a", std::nullopt}}));
  EXPECT_EQ(fake_.content_of(remote("a.md")), "a");
  fake_.set_clock_offset(0ms);
}

// A push that ends on an upload whose answer never came (carried out only after the client gave
// up) leaves its lock to expire, and not even this program takes it back sooner: the upload may
// still land. One that ends on a read whose answer was cut off (the service takes reads as POSTs
// too) changed nothing, and releases its lock.
TEST_F(DropboxSharedStore, APushEndingOnAWriteInDoubtLeavesItsLockAndOnALostReadReleasesIt) {
  using testing::RequestFault;
  const struct {
    const char* name;
    const char* endpoint;
    const char* file;
    RequestFault::Kind fault;
    bool in_doubt;
  } rows[] = {
      {"the manifest's revision check, its answer cut off", "/2/files/get_metadata", "manifest.json",
       RequestFault::Kind::CutAnswer, false},
      {"the file's upload, carried out after the client gave up", "/2/files/upload", "a.md",
       RequestFault::Kind::LateAnswer, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeDropbox fake;
    fake.set_account_json(kStoreAccount);
    fake.accept_token("good");
    model::CloudManifest manifest;
    manifest.project_identity = kProject;
    manifest.last_device_id = std::string(kThisDevice);
    const UpsertChange listing{"manifest.json", manifest.to_json_pretty().value(), std::nullopt};
    fake.put_file(remote("manifest.json"), listing.content);
    fake.put_file(remote("a.md"), "a1");
    auto config = fake.config();
    config.push_lock.device_id = std::string(kThisDevice);
    config.push_lock.live = this_program_;
    // Only a row whose write is held needs a client that gives up soon; every request of the other
    // row is answered (or cut off) at once, however slowly a loaded machine gets to it.
    if (row.in_doubt) config.client = http::HttpClient::create({.total_timeout = std::chrono::seconds(1)});
    auto mine = DropboxProvider::create(config, kConnection, std::nullopt, std::nullopt, credentials_);
    ASSERT_OK(mine.connect());
    ASSERT_OK(mine.read_manifest(kProject));

    std::atomic<bool> due{false};
    fake.on_request([&](const std::string& endpoint, const std::string& path) {
      if (endpoint == row.endpoint && path == remote(row.file)) due = true;
    });
    auto gate = std::make_shared<testing::AnswerGate>();
    fake.fail_requests([&due, fault = RequestFault{row.fault, std::chrono::seconds(1), testing::failure_deadline(),
                                                   gate}] { return due.exchange(false) ? fault : RequestFault{}; });
    auto pushed = mine.push_changes(kProject, {UpsertChange{"a.md", "a2", std::nullopt}, listing});
    fake.fail_requests(nullptr);
    fake.on_request(nullptr);
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().answer_lost, row.in_doubt) << pushed.error().to_debug_text();
    EXPECT_EQ(fake.content_of(remote("manifest.json.lock")).has_value(), row.in_doubt);
    gate->open();
    if (!row.in_doubt) continue;
    ASSERT_TRUE(testing::wait_until([&] { return fake.content_of(remote("a.md")) == "a2"; }, "the late upload landed"));
    EXPECT_ERROR_CODE(mine.push_changes(kProject, {UpsertChange{"a.md", "a3", std::nullopt}}),
                      ErrorCode::StaleRemoteError);
    EXPECT_EQ(fake.content_of(remote("a.md")), "a2");
  }
}

}  // namespace
}  // namespace mq::provider::dropbox
