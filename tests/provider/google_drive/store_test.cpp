#include "core/provider/google_drive/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "core/provider/google_drive/auth.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/lock.h"
#include "core/provider/quoted_body.h"
#include "core/util/content_hash.h"
#include "core/util/running_process.h"
#include "fakes/fake_google_drive.h"
#include "fakes/in_memory_credential_store.h"
#include "support/push_lock_owners.h"
#include "support/push_lock_wording.h"
#include "support/request_faults.h"
#include "support/result_assertions.h"
#include "support/waiting.h"

namespace mq::provider::google_drive {
namespace {

using namespace std::chrono_literals;
using testing::FakeGoogleDrive;

const util::Timestamp kProviderNow = util::parse_rfc3339("2026-06-01T12:00:00Z").value();
constexpr std::string_view kDriveAccount = "gdrive_token_c1";

class DriveStoreTest : public ::testing::Test {
 protected:
  DriveStoreTest() {
    drive_.accept_token("tok-1");
    put_credentials(OAuthCredentials{"tok-1", "refresh-0", "Bearer", std::nullopt, "scope"});
  }

  GoogleDriveConfig config() {
    GoogleDriveConfig config;
    config.api_base_url = drive_.base_url();
    config.oauth_base_url = drive_.base_url();
    config.clock = [] { return kProviderNow; };
    config.pause = [this](std::chrono::milliseconds wait) { pauses_.push_back(wait); };
    return config;
  }
  GoogleDriveProvider store(std::optional<std::string> destination = std::nullopt) {
    return GoogleDriveProvider::create(config(), "c1", destination, std::nullopt, credentials_);
  }
  void put_credentials(const OAuthCredentials& credentials) {
    ASSERT_OK(store_oauth_credentials(*credentials_, kCredentialService, kDriveAccount, credentials));
  }
  OAuthCredentials stored_credentials() {
    return OAuthCredentials::from_json(credentials_->peek(kCredentialService, kDriveAccount).value()).value();
  }
  FakeGoogleDrive drive_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  std::vector<std::chrono::milliseconds> pauses_;
};

model::CloudManifest manifest_of(std::string_view identity,
                                 const std::vector<std::pair<std::string, std::string>>& files) {
  auto manifest = model::CloudManifest::create(identity, std::nullopt, "00000000-0000-4000-8000-000000000001").value();
  for (const auto& [path, content] : files) {
    auto entry = model::ManifestResource::create(path, model::ContextResourceType::file(),
                                                 util::compute_content_hash(content), content.size(), kProviderNow);
    EXPECT_TRUE(manifest.upsert_resource(entry.value()).has_value());
  }
  return manifest;
}

// What a sync pass does with the store: connect, find no manifest, push nested new files with
// the manifest last, read everything back, delete a file. Each step's requests are counted.
TEST_F(DriveStoreTest, SyncRoundTripThroughTheStore) {
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  // about, then the destination folder: top level, anywhere, created, the top level again (to
  // settle with another device that made one at the same moment).
  EXPECT_EQ(drive_.count("GET", "/drive/v3/about"), 1u);
  EXPECT_EQ(drive_.count("GET", "/drive/v3/files"), 3u);
  EXPECT_EQ(drive_.count("POST", "/drive/v3/files"), 1u);
  EXPECT_EQ(drive_store.account_name(), "Drive User");
  drive_.clear_log();

  EXPECT_EQ(ASSERT_OK(drive_store.read_manifest("team/app")), std::nullopt);
  // Two project folders looked up, created and looked up again, then the manifest looked up, in
  // the search and, as it shows none, in the project folder's listing (empty: one page).
  EXPECT_EQ(drive_.count("GET", "/drive/v3/files"), 2u * 2u + 1u + 1u);
  EXPECT_EQ(drive_.count("POST", "/drive/v3/files"), 2u);
  EXPECT_EQ(drive_.requests().size(), 8u);
  drive_.clear_log();

  const std::vector<std::pair<std::string, std::string>> files = {{"AGENTS.md", "# agents\n"},
                                                                  {".cursor/rules/style.mdc", "be terse"}};
  const auto manifest = manifest_of("team/app", files);
  const std::string manifest_text = manifest.to_json_pretty().value();
  const std::vector<RemoteChange> batch = {UpsertChange{files[0].first, files[0].second, std::nullopt},
                                           UpsertChange{files[1].first, files[1].second, std::nullopt},
                                           UpsertChange{"manifest.json", manifest_text, std::nullopt}};
  const PushOutcome outcome = ASSERT_OK(drive_store.push_changes("team/app", batch));
  EXPECT_EQ(outcome.applied_paths, (std::vector<std::string>{"AGENTS.md", ".cursor/rules/style.mdc", "manifest.json"}));
  ASSERT_TRUE(outcome.new_revision.has_value());
  EXPECT_TRUE(outcome.new_revision->starts_with("rev-")) << *outcome.new_revision;
  // The push lock: created with its owner in one upload, looked up in the folder's listing (it
  // is the first, and the folder holds nothing else yet: one page), deleted at the end. The manifest read found none:
  // it is looked up once more to be sure it is still absent, in the search and the folder's listing (the lock: one
  // page). AGENTS.md: search, the folder's listing (the lock: one page; the push lists each folder once), create,
  // upload. The nested file: search for ".cursor" (missing, and not in that listing), then ".cursor" and "rules"
  // searched, created and searched again, the file created and uploaded. The manifest: search (not in the listing
  // either), create, upload. The project folder came from the cache.
  EXPECT_EQ(drive_.count("GET", "/drive/v3/files"), 1u + 1u + 1u + 1u + 1u + 5u + 1u);
  EXPECT_EQ(drive_.count("POST", "/upload/drive/v3/files"), 1u);
  EXPECT_EQ(drive_.count("POST", "/drive/v3/files"), 1u + 3u + 1u);
  EXPECT_EQ(drive_.count("PATCH", "/upload/drive/v3/files/"), 3u);
  EXPECT_EQ(drive_.count("DELETE", "/drive/v3/files/"), 1u);
  EXPECT_EQ(drive_.requests().size(), 21u);
  // The manifest was the last upload, and the lock went after it.
  const auto requests = drive_.requests();
  EXPECT_EQ(requests[requests.size() - 2].body, manifest_text);
  EXPECT_EQ(requests.back().method, "DELETE");
  EXPECT_TRUE(drive_
                  .children(drive_.at_path(drive_.children("root", "Marrowquill").at(0).id, "team/app")->id,
                            "manifest.json.lock")
                  .empty());
  drive_.clear_log();

  const auto root = drive_.children("root", "Marrowquill").at(0).id;
  const auto nested = drive_.at_path(root, "team/app/.cursor/rules/style.mdc");
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->content, "be terse");
  EXPECT_EQ(nested->mime_type, "text/plain");

  const auto read_back = ASSERT_OK(drive_store.read_manifest("team/app"));
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(*read_back, model::CloudManifest::from_json(manifest_text).value());
  EXPECT_EQ(ASSERT_OK(drive_store.read_resource("team/app", ".cursor/rules/style.mdc")), "be terse");
  // Manifest: search and download; the nested file: two folders, the file, the download.
  EXPECT_EQ(drive_.count("GET", "/drive/v3/files"), 2u + 4u);
  drive_.clear_log();

  ASSERT_OK(drive_store.delete_resources("team/app", {"AGENTS.md", "never-pushed.md"}));
  // The file and the push lock (created with its owner, looked up in the folder's listing, which
  // holds four items here: two pages of the fake's, deleted); the file the search does not show
  // is looked for in that listing too (two pages more), as one created a moment ago would be.
  EXPECT_EQ(drive_.count("DELETE", "/drive/v3/files/"), 2u);
  EXPECT_EQ(drive_.requests().size(), 3u + 4u + 2u);
  EXPECT_FALSE(drive_.at_path(root, "team/app/AGENTS.md").has_value());
  EXPECT_ERROR(drive_store.read_resource("team/app", "AGENTS.md"), ErrorCode::NotFound,
               "Resource 'AGENTS.md' not found in project 'team/app' on Google Drive");

  // Every request carried the token and asked for JSON; none carried a body it should not.
  for (const auto& request : drive_.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("Accept"), "application/json");
  }
  EXPECT_TRUE(pauses_.empty());
}

// Two files of one name, the first created ranked first by every search: side by side in the
// project folder, or each in one of two folders of one name (a second ".cursor" created where the
// search did not show the first yet). A read told the listed bytes' hash answers the file that
// holds them, and looks past the first only when the first does not.
TEST_F(DriveStoreTest, AReadToldTheListedHashTakesTheNamesakeThatHoldsThoseBytes) {
  struct Layout {
    std::string path;
    // Makes the two files in the project folder.
    std::function<void(FakeGoogleDrive&, const std::string& project)> make;
  };
  const Layout side_by_side{"AGENTS.md", [](FakeGoogleDrive& drive, const std::string& project) {
                              drive.add_file("AGENTS.md", project, "first\n", "2024-01-01T00:00:00.000Z");
                              drive.add_file("AGENTS.md", project, "second\n", "2024-02-01T00:00:00.000Z");
                            }};
  const Layout in_two_folder_chains{
      ".cursor/rules/style.mdc", [](FakeGoogleDrive& drive, const std::string& project) {
        for (const auto& [created, content] :
             {std::pair{"2024-01-01T00:00:00.000Z", "first\n"}, std::pair{"2024-02-01T00:00:00.000Z", "second\n"}}) {
          const auto rules = drive.add_folder("rules", drive.add_folder(".cursor", project, created), created);
          drive.add_file("style.mdc", rules, content, created);
        }
      }};
  struct Row {
    const char* name;
    const Layout& layout;
    std::string listed;
    std::string answered;
    // Requests beyond the manifest read: the first file's lookup and download, then the folders'
    // listings and the other file's download. None: not counted.
    std::optional<size_t> requests;
  };
  const std::vector<Row> rows = {
      {"the first holds them", side_by_side, "first\n", "first\n", 2},
      {"the second holds them", side_by_side, "second\n", "second\n", 4},
      {"neither holds them: the first, for the caller to refuse", side_by_side, "third\n", "first\n", 4},
      {"the first holds them, the folders doubled", in_two_folder_chains, "first\n", "first\n", 4},
      {"the second holds them, in the second folders", in_two_folder_chains, "second\n", "second\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeGoogleDrive drive;
    drive.accept_token("tok-1");
    auto config = this->config();
    config.api_base_url = drive.base_url();
    config.oauth_base_url = drive.base_url();
    auto drive_store = GoogleDriveProvider::create(config, "c1", std::nullopt, std::nullopt, credentials_);
    ASSERT_OK(drive_store.connect());
    const auto root = drive_store.state().caches->root_folder_id.read().value();
    row.layout.make(drive, drive.add_folder("app", drive.add_folder("team", root)));
    EXPECT_EQ(ASSERT_OK(drive_store.read_manifest("team/app")), std::nullopt);
    drive.clear_log();

    const std::string listed = util::compute_content_hash(row.listed);
    EXPECT_EQ(ASSERT_OK(drive_store.read_listed_resource("team/app", row.layout.path, listed)), row.answered);
    if (row.requests) {
      EXPECT_EQ(drive.requests().size(), *row.requests);
    }
    EXPECT_EQ(ASSERT_OK(drive_store.read_resource("team/app", row.layout.path)), "first\n");
  }
}

TEST_F(DriveStoreTest, TheListingSendsItsFieldsAsTheOtherRequestsDo) {
  ASSERT_OK(store().connect());
  size_t listings = 0;
  for (const auto& request : drive_.requests()) {
    if (request.method != "GET" || request.path != "/drive/v3/files") continue;
    ++listings;
    EXPECT_TRUE(request.target.starts_with(
        "/drive/v3/files?fields=files(id,name,parents,mimeType,version,md5Checksum,headRevisionId,createdTime,"
        "modifiedTime,size,trashed),nextPageToken&spaces=drive"))
        << request.target;
  }
  EXPECT_GT(listings, 0u);
}

TEST_F(DriveStoreTest, ErrorsQuoteABoundedRedactedExcerpt) {
  // The token endpoint's error page echoes the refresh form with the stored refresh token.
  drive_.script_token_answers(
      {{400, "<html>Bad request: client_id=app&refresh_token=refresh-0&grant_type=refresh_token</html>"}});
  auto state = store().state();
  const auto refused = refresh_google_token(state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message.find("refresh-0"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("refresh_token=[REDACTED]"), std::string::npos) << refused.error().message;

  const std::string huge(256 * 1024, 'e');
  drive_.script_answers("GET", "/drive/v3/about", {{403, huge}});
  const auto about = get_drive_about(config(), "tok-1");
  ASSERT_FALSE(about.has_value());
  EXPECT_LT(about.error().message.size(), 2 * kQuotedBodyBytes);
  EXPECT_NE(about.error().message.find("\u2026 (262144 bytes)"), std::string::npos)
      << about.error().message.substr(0, 200);
}

TEST_F(DriveStoreTest, DataOperationsNeedAConnectedStore) {
  auto drive_store = store();
  EXPECT_ERROR(drive_store.read_manifest("p"), ErrorCode::ProviderError, "Google Drive provider is not connected");
  EXPECT_ERROR(drive_store.delete_resources("p", {}), ErrorCode::ProviderError,
               "Google Drive provider is not connected");
  ASSERT_OK(drive_store.connect());
  ASSERT_OK(drive_store.delete_resources("p", {}));
  ASSERT_OK(drive_store.disconnect());
  EXPECT_EQ(drive_store.state().caches->root_folder_id.read(), std::nullopt);
  EXPECT_ERROR(drive_store.push_changes("p", {}), ErrorCode::ProviderError, "Google Drive provider is not connected");
  EXPECT_EQ(drive_.count("", "/drive/v3/about"), 1u);
}

TEST_F(DriveStoreTest, ServerErrorsAreRepeatedFourTimesWithGrowingPauses) {
  drive_.script_answers("GET", "/drive/v3/about",
                        {{503, "busy 1"}, {503, "busy 2"}, {503, "busy 3"}, {503, "busy 4"}, {200, "unused"}});
  EXPECT_ERROR(get_drive_about(config(), "tok-1"), ErrorCode::ProviderError,
               "Google Drive API error (HTTP 503): busy 4");
  EXPECT_EQ(drive_.count("GET", "/drive/v3/about"), 4u);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{50ms, 100ms, 200ms}));
}

TEST_F(DriveStoreTest, RepeatsEndAtTheFirstOtherAnswer) {
  struct Row {
    const char* name;
    std::vector<FakeGoogleDrive::ScriptedAnswer> answers;
    size_t requests;
    std::optional<ErrorCode> error;
  };
  const std::vector<Row> rows = {
      {"rate limit then success", {{403, R"({"reason":"rateLimitExceeded"})"}}, 2, std::nullopt},
      {"quota then success", {{403, "quotaExceeded"}, {429, ""}}, 3, std::nullopt},
      {"forbidden for another reason", {{403, "insufficientFilePermissions"}}, 1, ErrorCode::ProviderError},
      {"401 is not repeated", {{401, "expired"}}, 1, ErrorCode::SecurityViolation},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    drive_.clear_log();
    drive_.script_answers("GET", "/drive/v3/about", row.answers);
    const auto about = get_drive_about(config(), "tok-1");
    EXPECT_EQ(drive_.count("GET", "/drive/v3/about"), row.requests);
    EXPECT_EQ(about.has_value(), !row.error.has_value());
    if (!about.has_value() && row.error) {
      EXPECT_EQ(about.error().code, *row.error);
    }
  }
  auto no_retries = config();
  no_retries.max_retries = 0;
  drive_.clear_log();
  drive_.script_answers("GET", "/drive/v3/about", {{429, "slow down"}});
  EXPECT_ERROR(get_drive_about(no_retries, "tok-1"), ErrorCode::ProviderError,
               "Google Drive API error (HTTP 429): slow down");
  EXPECT_EQ(drive_.count("GET", "/drive/v3/about"), 1u);
}

TEST_F(DriveStoreTest, DownloadsAndDeletesMapTheirOwnStatuses) {
  const std::string id = drive_.add_file("a.md", "root", "content");
  drive_.script_answers("GET", "/drive/v3/files/" + id, {{403, "quotaExceeded"}});
  EXPECT_ERROR(download_drive_file(config(), "tok-1", id), ErrorCode::ProviderError,
               "Google Drive download failed (HTTP 403): quotaExceeded");
  EXPECT_ERROR(download_drive_file(config(), "tok-1", "no such id"), ErrorCode::NotFound,
               "Google Drive file 'no such id' not found (HTTP 404)");
  EXPECT_EQ(ASSERT_OK(download_drive_file(config(), "tok-1", id)), "content");

  drive_.script_answers("DELETE", "/drive/v3/files/" + id, {{403, "quotaExceeded"}});
  EXPECT_ERROR(delete_drive_file(config(), "tok-1", id), ErrorCode::ProviderError,
               "Google Drive delete failed (HTTP 403): quotaExceeded");
  ASSERT_OK(delete_drive_file(config(), "tok-1", id));
  ASSERT_OK(delete_drive_file(config(), "tok-1", id));  // already gone
  EXPECT_FALSE(drive_.item(id).has_value());
}

TEST_F(DriveStoreTest, UploadsSendTheExpectedVersionAsIfMatch) {
  const std::string id = drive_.add_file("a.md", "root", "old");
  const auto head = drive_.item(id)->head_revision_id.value();
  EXPECT_ERROR_CODE(update_drive_file_content(config(), "tok-1", id, "new", std::string("rev-stale")),
                    ErrorCode::ConflictError);
  const auto uploaded = ASSERT_OK(update_drive_file_content(config(), "tok-1", id, "new", "\"" + head + "\""));
  EXPECT_EQ(drive_.item(id)->content, "new");
  EXPECT_EQ(drive_.requests().back().header("If-Match"), "\"" + head + "\"");
  EXPECT_EQ(drive_.requests().back().header("Content-Type"), "application/octet-stream");
  EXPECT_NE(uploaded.head_revision_id, head);
}

// Several folders of the same name: trashed ones are never used, the earliest-created wins,
// and the top level is preferred over a folder of the same name elsewhere.
TEST_F(DriveStoreTest, FolderResolutionPrefersTheEarliestLiveFolder) {
  const std::string elsewhere = drive_.add_folder("Marrowquill", drive_.add_folder("Archive"), "2020-01-01T00:00:00Z");
  const std::string trashed = drive_.add_folder("Marrowquill", "root", "2021-01-01T00:00:00Z");
  drive_.trash(trashed);
  const std::string later = drive_.add_folder("Marrowquill", "root", "2024-01-01T00:00:00Z");
  const std::string earlier = drive_.add_folder("Marrowquill", "root", "2023-01-01T00:00:00Z");
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  EXPECT_EQ(drive_store.state().caches->root_folder_id.read(), earlier);
  (void)elsewhere;
  (void)later;

  // A duplicate project folder: the older one holds the manifest that is read.
  const std::string old_project = drive_.add_folder("p", earlier, "2023-02-01T00:00:00Z");
  const std::string new_project = drive_.add_folder("p", earlier, "2023-03-01T00:00:00Z");
  drive_.add_file("manifest.json", new_project, "not even json");
  drive_.add_file("manifest.json", old_project, manifest_of("p", {}).to_json_pretty().value());
  const auto manifest = ASSERT_OK(drive_store.read_manifest("p"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->project_identity, "p");

  // A trashed project folder leads to a new one beside it.
  drive_.trash(old_project);
  drive_.trash(new_project);
  auto fresh = store();
  ASSERT_OK(fresh.connect());
  EXPECT_EQ(ASSERT_OK(fresh.read_manifest("p")), std::nullopt);
  EXPECT_EQ(drive_.children(earlier, "p").size(), 1u);
}

TEST_F(DriveStoreTest, QuotesAndBackslashesInNamesStayInsideTheQueryLiteral) {
  auto drive_store = store("it's a \\'folder\\");
  ASSERT_OK(drive_store.connect());
  const auto created = drive_.children("root", "it's a \\'folder\\");
  ASSERT_EQ(created.size(), 1u);
  // Found again by a new store instead of being created twice.
  auto again = store("it's a \\'folder\\");
  ASSERT_OK(again.connect());
  EXPECT_EQ(drive_.children("root", "it's a \\'folder\\").size(), 1u);
  // A folder segment with a quote is created under its plain name.
  ASSERT_OK(again.push_changes("p", {UpsertChange{"o'brien/notes.md", "x", std::nullopt}}));
  const auto project = drive_.children(created[0].id, "p").at(0);
  EXPECT_TRUE(drive_.at_path(project.id, "o'brien/notes.md").has_value());
}

TEST_F(DriveStoreTest, AStaleVersionMidBatchLeavesEarlierItemsAppliedAndTheCacheUnchanged) {
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  const auto first = ASSERT_OK(drive_store.push_changes(
      "p", {UpsertChange{"a.md", "a1", std::nullopt}, UpsertChange{"b.md", "b1", std::nullopt}}));
  const auto revision_before = drive_store.state().caches->revisions.read();
  ASSERT_EQ(revision_before.at("p"), first.new_revision);

  const auto root = drive_store.state().caches->root_folder_id.read().value();
  const auto project = drive_.children(root, "p").at(0).id;
  const auto b_head = drive_.at_path(project, "b.md")->head_revision_id.value();
  const auto stale = drive_store.push_changes(
      "p", {UpsertChange{"a.md", "a2", std::nullopt}, UpsertChange{"b.md", "b2", std::string("rev-old")},
            UpsertChange{"c.md", "c2", std::nullopt}});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, ErrorCode::ConflictError);
  EXPECT_EQ(stale.error().message,
            fmt::format("Stale remote version token for 'b.md': expected 'rev-old', but remote is rev='Some(\"{}\")'",
                        b_head));
  EXPECT_EQ(drive_.at_path(project, "a.md")->content, "a2");
  EXPECT_EQ(drive_.at_path(project, "b.md")->content, "b1");
  EXPECT_FALSE(drive_.at_path(project, "c.md").has_value());
  EXPECT_EQ(drive_store.state().caches->revisions.read(), revision_before);

  // The versions that hold: the remote head, the file id, and this store's last revision
  // even when the remote head has moved on since.
  const auto b_id = drive_.at_path(project, "b.md")->id;
  ASSERT_OK(drive_store.push_changes("p", {UpsertChange{"b.md", "b3", b_head}}));
  ASSERT_OK(drive_store.push_changes("p", {UpsertChange{"b.md", "b4", b_id}}));
  const std::string last = drive_store.state().caches->revisions.read().at("p");
  ASSERT_OK(update_drive_file_content(config(), "tok-1", b_id, "moved on elsewhere", std::nullopt));
  ASSERT_OK(drive_store.push_changes("p", {UpsertChange{"b.md", "b5", last}}));
  EXPECT_EQ(drive_.at_path(project, "b.md")->content, "b5");
  // A rebuilt store has no revisions of its own: only the head and the id match there.
  auto rebuilt = store();
  ASSERT_OK(rebuilt.connect());
  EXPECT_ERROR_CODE(rebuilt.push_changes("p", {UpsertChange{"b.md", "b6", last}}), ErrorCode::ConflictError);
}

TEST_F(DriveStoreTest, RevisionsOfBatchesWithoutAnUploadRevision) {
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  EXPECT_EQ(ASSERT_OK(drive_store.push_changes("p", {})), PushOutcome{});
  EXPECT_TRUE(drive_store.state().caches->revisions.read().empty());
  const auto deletions = ASSERT_OK(drive_store.push_changes("p", {DeleteChange{"gone.md", std::nullopt}}));
  EXPECT_EQ(deletions.applied_paths, std::vector<std::string>{"gone.md"});
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(kProviderNow.time_since_epoch()).count();
  EXPECT_EQ(deletions.new_revision, fmt::format("gdrive-{}", millis));
}

// A push lock left behind by a killed push holds others off until it is stale, then is taken
// over; a manifest changed since the last read is never written over; an upload the answer
// does not confirm fails the push.
TEST_F(DriveStoreTest, PushesAreKeptApartByTheLockAndTheManifestRevision) {
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  ASSERT_OK(drive_store.push_changes("p", {UpsertChange{"a.md", "a1", std::nullopt}}));
  const auto root = drive_store.state().caches->root_folder_id.read().value();
  const auto project = drive_.children(root, "p").at(0).id;

  const auto fresh = drive_.add_file("manifest.json.lock", project, "");
  EXPECT_ERROR_CODE(drive_store.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}),
                    ErrorCode::StaleRemoteError);
  EXPECT_EQ(drive_.at_path(project, "a.md")->content, "a1");
  drive_.trash(fresh);
  drive_.add_file("manifest.json.lock", project, "", "2020-01-01T00:00:00.000Z");
  ASSERT_OK(drive_store.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}));
  EXPECT_EQ(drive_.at_path(project, "a.md")->content, "a2");
  EXPECT_TRUE(drive_.children(project, "manifest.json.lock").empty());

  model::CloudManifest manifest;
  manifest.project_identity = "p";
  manifest.last_device_id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  const UpsertChange write{"manifest.json", manifest.to_json_pretty().value(), std::nullopt};
  ASSERT_EQ(ASSERT_OK(drive_store.read_manifest("p")), std::nullopt);
  const auto theirs = drive_.add_file("manifest.json", project, write.content);  // another device was first
  EXPECT_ERROR_CODE(drive_store.push_changes("p", {write}), ErrorCode::StaleRemoteError);
  ASSERT_OK(drive_store.read_manifest("p"));
  ASSERT_OK(update_drive_file_content(config(), "tok-1", theirs, write.content, std::nullopt));  // and again
  EXPECT_ERROR_CODE(drive_store.push_changes("p", {write}), ErrorCode::StaleRemoteError);
  ASSERT_OK(drive_store.read_manifest("p"));
  ASSERT_OK(drive_store.push_changes("p", {write}));
  const auto requests = drive_.requests();
  const auto upload =
      std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.method == "PATCH"; });
  EXPECT_FALSE(upload->header("If-Match").empty());

  drive_.drop_uploads(true);
  EXPECT_ERROR(drive_store.push_changes("p", {UpsertChange{"a.md", "a3", std::nullopt}}), ErrorCode::ProviderError,
               "Google Drive answered the upload of 'a.md' without the content that was sent");
  drive_.drop_uploads(false);
}

// Stores sharing the container's parse cache download a manifest once per head revision:
// the next pass's store finds it by the revision the lookup names, and a new revision (also
// written by another device) is downloaded and parsed again.
TEST_F(DriveStoreTest, AManifestIsDownloadedOncePerHeadRevision) {
  const auto cache = std::make_shared<ManifestParseCache>();
  const auto pass_store = [&] {
    auto built = store();
    built.use_manifest_cache(cache);
    EXPECT_TRUE(built.connect().has_value());
    return built;
  };
  const auto downloads = [&] {
    const auto requests = drive_.requests();
    return std::ranges::count_if(requests, [](const auto& r) { return r.param("alt") == "media"; });
  };
  const auto one = manifest_of("p", {{"a.md", "a"}});
  const auto two = manifest_of("p", {{"b.md", "b"}});
  auto first = pass_store();
  ASSERT_OK(first.read_manifest("p"));
  ASSERT_OK(first.write_manifest("p", one));
  drive_.clear_log();

  auto second = pass_store();
  EXPECT_EQ(ASSERT_OK(second.read_manifest("p")), one);
  const auto after_first_read = downloads();
  EXPECT_EQ(after_first_read, 1);
  auto third = pass_store();
  auto handed_out = ASSERT_OK(third.read_manifest("p"));
  EXPECT_EQ(handed_out, one);
  EXPECT_EQ(downloads(), after_first_read) << "the same head revision is not downloaded again";
  handed_out->project_identity = "edited";
  EXPECT_EQ(ASSERT_OK(pass_store().read_manifest("p")), one);

  // Another device writes a new revision; a later pass reads it, and still pushes only over it.
  ASSERT_OK(first.read_manifest("p"));
  ASSERT_OK(first.write_manifest("p", two));
  EXPECT_ERROR_CODE(third.write_manifest("p", manifest_of("p", {{"c.md", "c"}})), ErrorCode::StaleRemoteError);
  const auto before_new_revision = downloads();
  EXPECT_EQ(ASSERT_OK(third.read_manifest("p")), two);
  EXPECT_EQ(downloads(), before_new_revision + 1);
  EXPECT_EQ(cache->size(), 1u);
}

TEST_F(DriveStoreTest, ListsTheProjectsFilesThroughFoldersAndPages) {
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  std::vector<RemoteChange> batch;
  for (const char* path : {"a.md", "b/c.md", "b/d.md", "e.md", "b/f/g.md"})
    batch.push_back(UpsertChange{path, path, std::nullopt});
  ASSERT_OK(drive_store.push_changes("p", batch));
  ASSERT_OK(drive_store.push_changes("other", {UpsertChange{"x.md", "x", std::nullopt}}));
  EXPECT_EQ(ASSERT_OK(drive_store.list_resources("p")),
            (std::vector<std::string>{"a.md", "b/c.md", "b/d.md", "b/f/g.md", "e.md"}));
}

TEST_F(DriveStoreTest, ConnectRefreshesARevokedTokenOnceAndWritesItBack) {
  drive_.revoke_token("tok-1");
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  EXPECT_EQ(drive_.count("POST", "/token"), 1u);
  EXPECT_EQ(drive_.count("GET", "/drive/v3/about"), 2u);
  const auto refreshed = stored_credentials();
  EXPECT_EQ(refreshed.access_token, "access-1");
  EXPECT_EQ(refreshed.refresh_token, "refresh-0");  // the answer had none: kept
  EXPECT_EQ(refreshed.expires_at, kProviderNow + 3599s);
  // The refresh form: client, refresh token, grant, nothing logged elsewhere.
  const auto token_request = drive_.requests().at(1);
  EXPECT_NE(token_request.body.find("refresh_token=refresh-0"), std::string::npos);
  EXPECT_NE(token_request.body.find("grant_type=refresh_token"), std::string::npos);
  EXPECT_EQ(token_request.header("Authorization"), "");
}

TEST_F(DriveStoreTest, ConnectWithoutAWorkingRefreshReportsTheAboutError) {
  drive_.revoke_token("tok-1");
  put_credentials(OAuthCredentials{"tok-1", std::nullopt, "Bearer", std::nullopt, std::nullopt});
  auto drive_store = store();
  EXPECT_ERROR_CODE(drive_store.connect(), ErrorCode::SecurityViolation);
  EXPECT_FALSE(drive_store.is_connected());
  EXPECT_EQ(drive_.count("POST", "/token"), 0u);
  auto health = ASSERT_OK(drive_store.health_check());
  EXPECT_EQ(health, (ConnectionHealth{ConnectionHealthState::Disconnected, "Google token expired or revoked"}));
}

TEST_F(DriveStoreTest, DueTokensAreRefreshedBeforeUseAndFailedRefreshesKeepTheOldToken) {
  put_credentials(OAuthCredentials{"tok-1", "refresh-0", "Bearer", kProviderNow + 60s, std::nullopt});
  auto state = store().state();
  EXPECT_EQ(ASSERT_OK(google_drive_access_token(state)), "access-1");
  EXPECT_EQ(stored_credentials().access_token, "access-1");

  put_credentials(OAuthCredentials{"tok-1", "refresh-0", "Bearer", kProviderNow + 60s, std::nullopt});
  drive_.script_token_answers({{400, R"({"error":"invalid_grant","refresh_token":"refresh-0"})"}});
  EXPECT_EQ(ASSERT_OK(google_drive_access_token(state)), "tok-1");
  drive_.script_token_answers({{400, R"({"error":"invalid_grant","refresh_token":"refresh-0"})"}});
  EXPECT_ERROR(refresh_google_token(state), ErrorCode::SecurityViolation,
               R"(Google token refresh failed (HTTP 400): {"error":"invalid_grant","refresh_token":"[REDACTED]"})");
  drive_.script_token_answers({{200, R"({"access_token":"leaked","token_type":"Bearer"} trailing)"}});
  const auto unreadable = refresh_google_token(state);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, ErrorCode::SerializationError);
  EXPECT_EQ(unreadable.error().message.find("leaked"), std::string::npos) << unreadable.error().message;
  EXPECT_EQ(stored_credentials().access_token, "tok-1");
}

// A token answer cut off on its way (the connection closed halfway through the body) is a
// request that failed, never the service's malformed answer, and nothing is stored from it.
TEST_F(DriveStoreTest, ATokenAnswerCutOffIsAFailedRequest) {
  drive_.fail_requests([] { return testing::RequestFault{testing::RequestFault::Kind::CutAnswer}; });
  const auto refreshed = refresh_google_token(store().state());
  const auto exchanged = exchange_google_authorization_code(config(), "client", std::nullopt, "code", "verifier",
                                                            "http://127.0.0.1:1/callback");
  drive_.fail_requests(nullptr);
  ASSERT_FALSE(refreshed.has_value());
  ASSERT_FALSE(exchanged.has_value());
  for (const auto& [error, request] : {std::pair{refreshed.error(), "Google token refresh request"},
                                       std::pair{exchanged.error(), "Google OAuth token request"}}) {
    EXPECT_EQ(error.code, ErrorCode::ProviderError) << error.to_debug_text();
    EXPECT_TRUE(error.message.starts_with(fmt::format("Failed to send {}: its answer did not arrive whole", request)))
        << error.message;
  }
  EXPECT_EQ(stored_credentials().access_token, "tok-1");
  EXPECT_EQ(drive_.count("POST", "/token"), 2u);
}

TEST_F(DriveStoreTest, HealthTable) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool connect_first;
    ConnectionHealthState state;
    std::optional<std::string> message;
    bool has_latency;
  };
  const std::vector<Row> rows = {
      {"never connected", [] {}, false, ConnectionHealthState::Healthy, "Connected as user@example.com", true},
      {"connected", [] {}, true, ConnectionHealthState::Healthy, std::nullopt, true},
      {"no e-mail", [this] { drive_.set_user("Only Name", std::nullopt); }, false, ConnectionHealthState::Healthy,
       "Connected as Google Drive User", true},
      {"server trouble",
       [this] {
         drive_.script_answers("GET", "/drive/v3/about", {{400, "bad"}});
       },
       false, ConnectionHealthState::Error, "Google Drive health check failed: Google Drive API error (HTTP 400): bad",
       false},
      {"no credentials", [this] { (void)credentials_->delete_secret(kCredentialService, kDriveAccount); }, false,
       ConnectionHealthState::Disconnected, "No Google Drive credentials found for connection 'c1'", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    drive_.set_user("Drive User", "user@example.com");
    put_credentials(OAuthCredentials{"tok-1", std::nullopt, "Bearer", std::nullopt, std::nullopt});
    auto drive_store = store();
    if (row.connect_first) ASSERT_OK(drive_store.connect());
    row.arrange();
    const auto health = ASSERT_OK(drive_store.health_check());
    EXPECT_EQ(health.state, row.state);
    EXPECT_EQ(health.message, row.message);
    EXPECT_EQ(health.latency_ms.has_value(), row.has_latency);
  }
}

TEST_F(DriveStoreTest, HealthOfTheDestinationFolderAndAfterARefresh) {
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  const auto root = drive_store.state().caches->root_folder_id.read().value();
  drive_.trash(root);
  EXPECT_EQ(ASSERT_OK(drive_store.health_check()).state, ConnectionHealthState::Healthy);
  ASSERT_OK(delete_drive_file(config(), "tok-1", root));
  const auto gone = ASSERT_OK(drive_store.health_check());
  EXPECT_EQ(gone.state, ConnectionHealthState::Degraded);
  EXPECT_EQ(gone.message, fmt::format("Configured Google Drive folder '{}' not found", root));

  drive_.revoke_token("tok-1");
  drive_.clear_log();
  const auto refreshed = ASSERT_OK(drive_store.health_check());
  EXPECT_EQ(refreshed.state, ConnectionHealthState::Degraded);
  EXPECT_EQ(drive_.count("POST", "/token"), 1u);
  EXPECT_EQ(drive_.count("GET", "/drive/v3/about"), 2u);
}

TEST_F(DriveStoreTest, DiscoveryNamesEachManifestFolderOnce) {
  auto drive_store = store();
  ASSERT_OK(drive_store.connect());
  const auto root = drive_store.state().caches->root_folder_id.read().value();
  const std::string text = manifest_of("x", {}).to_json_pretty().value();
  drive_.add_file("manifest.json", drive_.add_folder("beta", root), text);
  drive_.add_file("manifest.json", drive_.add_folder("alpha", drive_.add_folder("team", root)), text);
  drive_.add_file("manifest.json", drive_.add_folder("beta", drive_.add_folder("other", root)), text);
  drive_.add_file("manifest.json", root, text);  // directly in the destination: not a workspace
  const auto trashed = drive_.add_file("manifest.json", drive_.add_folder("old", root), text);
  drive_.trash(trashed);
  EXPECT_EQ(ASSERT_OK(drive_store.discover_workspaces()), (std::vector<std::string>{"alpha", "beta"}));
}

}  // namespace
}  // namespace mq::provider::google_drive

namespace mq::provider::google_drive {
namespace {

constexpr std::string_view kThisDevice = "7d2b8f1e-0000-4000-8000-00000000000a";
constexpr std::string_view kOtherDevice = "7d2b8f1e-0000-4000-8000-00000000000b";

class DriveSharedTest : public DriveStoreTest {
 protected:
  // A store of one device: its own caches, its id and the idle time of its push locks. This
  // device's stores belong to one program (they share its live locks) unless given another's.
  GoogleDriveProvider device_store(std::string_view device, std::optional<std::string> destination = std::nullopt,
                                   std::chrono::milliseconds idle = PushLockSettings::kDefaultIdle,
                                   std::shared_ptr<LivePushLocks> program = nullptr) {
    auto settings = config();
    settings.push_lock.device_id = std::string(device);
    settings.push_lock.idle = idle;
    if (program) {
      settings.push_lock.live = std::move(program);
    } else if (device == kThisDevice) {
      settings.push_lock.live = this_program_;
    }
    return GoogleDriveProvider::create(settings, "c1", destination, std::nullopt, credentials_);
  }
  [[nodiscard]] PushLockOwner dead_pass_of_this_program() const {
    return mq::testing::dead_pass_of(kThisDevice, *this_program_);
  }
  std::shared_ptr<LivePushLocks> this_program_ = std::make_shared<LivePushLocks>();
  std::string project_folder(const std::string& root_name, const std::string& key) {
    return drive_.at_path(drive_.children("root", root_name).at(0).id, key)->id;
  }
  // This device's store and another device's, both connected, after this one pushed "a.md" ("a1")
  // to the project "p", whose folder is given.
  struct TwoDevices {
    GoogleDriveProvider mine;
    GoogleDriveProvider theirs;
    std::string folder;
  };
  TwoDevices two_devices_after_a_push() {
    TwoDevices devices{device_store(kThisDevice), device_store(kOtherDevice), {}};
    EXPECT_OK(devices.mine.connect());
    EXPECT_OK(devices.theirs.connect());
    EXPECT_OK(devices.mine.push_changes("p", {UpsertChange{"a.md", "a1", std::nullopt}}));
    devices.folder = project_folder("Marrowquill", "p");
    return devices;
  }
};

// Two devices' first passes onto an empty Drive, the other device's whole pass run at the
// moment this one creates a folder of the chain: both settle on one chain and see each
// other's files.
TEST_F(DriveSharedTest, TwoFirstPassesAtOnceSettleOnOneFolderChain) {
  for (int raced = 1; raced <= 3; ++raced) {
    SCOPED_TRACE(fmt::format("the other pass runs at this one's folder creation #{}", raced));
    const std::string root_name = fmt::format("Shared {}", raced);
    auto mine = device_store(kThisDevice, root_name);
    auto theirs = device_store(kOtherDevice, root_name);
    int creations = 0;
    drive_.on_request([&](const std::string& method, const std::string& path) {
      if (method != "POST" || path != "/drive/v3/files" || ++creations != raced) return;
      ASSERT_OK(theirs.connect());
      ASSERT_OK(theirs.push_changes("team/app", {UpsertChange{"theirs.md", "b", std::nullopt}}));
    });
    ASSERT_OK(mine.connect());
    ASSERT_OK(mine.push_changes("team/app", {UpsertChange{"mine.md", "a", std::nullopt}}));
    drive_.on_request(nullptr);

    ASSERT_EQ(drive_.children("root", root_name).size(), 1u);
    const auto root = drive_.children("root", root_name).at(0).id;
    EXPECT_EQ(drive_.children(root, "team").size(), 1u);
    const auto files = drive_.files_below(root);
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"team/app/mine.md", "a"}, {"team/app/theirs.md", "b"}}));
    auto later = device_store(kOtherDevice, root_name);
    ASSERT_OK(later.connect());
    EXPECT_EQ(ASSERT_OK(later.read_resource("team/app", "mine.md")), "a");
  }
}

// A chain split before (two project folders of one name, each with files): the later one's
// files are moved into the earlier, a file both hold stays where it is, and a folder is
// removed only once it is empty. So too while the search does not show the files yet (created
// a moment ago): a file moved in beside one of its name would be a second of it, and a read
// would take one of the two.
TEST_F(DriveSharedTest, ASplitProjectFolderIsMergedAndNeverEmptiedOfItsFiles) {
  for (const bool lagging : {false, true}) {
    SCOPED_TRACE(lagging ? "the search does not show the files yet" : "the search shows every file");
    const std::string key = lagging ? "lagging" : "p";
    auto drive_store = device_store(kThisDevice);
    ASSERT_OK(drive_store.connect());
    const auto root = drive_store.state().caches->root_folder_id.read().value();
    const auto kept = drive_.add_folder(key, root, "2023-01-01T00:00:00.000Z");
    const auto split = drive_.add_folder(key, root, "2023-02-01T00:00:00.000Z");
    const auto emptied = drive_.add_folder(key, root, "2023-03-01T00:00:00.000Z");
    if (lagging) drive_.lag_searches([](const std::string& name) { return name.ends_with(".md"); }, 1000);
    drive_.add_file("a.md", kept, "kept a");
    drive_.add_file("a.md", split, "split a");
    drive_.add_file("only-split.md", split, "only here");
    drive_.add_file("nested.md", drive_.add_folder("rules", split), "nested");
    drive_.add_file("only-emptied.md", emptied, "moved");
    drive_.add_file("twice.md", split, "twice", "2023-02-02T00:00:00.000Z");
    drive_.add_file("twice.md", split, "twice", "2023-02-03T00:00:00.000Z");

    EXPECT_EQ(ASSERT_OK(drive_store.read_manifest(key)), std::nullopt);
    EXPECT_EQ(drive_.files_below(kept), (std::map<std::string, std::string>{{"a.md", "kept a"},
                                                                            {"only-emptied.md", "moved"},
                                                                            {"only-split.md", "only here"},
                                                                            {"rules/nested.md", "nested"},
                                                                            {"twice.md", "twice"}}));
    EXPECT_EQ(drive_.children(kept, "a.md").size(), 1u);
    EXPECT_EQ(drive_.children(kept, "twice.md").size(), 1u);
    EXPECT_EQ(drive_.children(split, "twice.md").size(), 1u);
    EXPECT_EQ(drive_.files_below(split),
              (std::map<std::string, std::string>{{"a.md", "split a"}, {"twice.md", "twice"}}));
    EXPECT_FALSE(drive_.item(emptied).has_value());
    EXPECT_EQ(ASSERT_OK(drive_store.read_resource(key, "a.md")), "kept a");
    drive_.catch_up_reads();
  }
}

// Whether another pass's lock holds this push off, judged by the Drive's own times only.
TEST_F(DriveSharedTest, APushLockIsJudgedByTheDrivesClockAlone) {
  struct Row {
    const char* name;
    PushLockOwner holder;
    std::chrono::milliseconds drive_clock;    // the Drive's clock against this device's
    std::optional<std::string> lock_created;  // none: just now, by the Drive's clock
    bool taken;
  };
  const PushLockOwner other{std::string(kOtherDevice), "a pass that is not this one"};
  const Row rows[] = {
      {"another device's lock, just written", other, 0ms, std::nullopt, false},
      {"the Drive's clock 15 minutes ahead", other, 15min, std::nullopt, false},
      {"the Drive's clock 15 minutes behind", other, -15min, std::nullopt, false},
      {"unrenewed for longer than the idle time", other, 0ms, "2020-01-01T00:00:00.000Z", true},
      {"this program's own lock of a pass that is gone", dead_pass_of_this_program(), 0ms, std::nullopt, true},
      {"this device's lock of another program", mq::testing::pass_of_another_program(kThisDevice), 0ms, std::nullopt,
       false},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string key = fmt::format("p{}", ++index);
    drive_.set_clock_offset(row.drive_clock);
    auto drive_store = device_store(kThisDevice);
    ASSERT_OK(drive_store.connect());
    ASSERT_OK(drive_store.push_changes(key, {UpsertChange{"a.md", "a1", std::nullopt}}));
    const auto folder = project_folder("Marrowquill", key);
    drive_.add_file("manifest.json.lock", folder, push_lock_content(row.holder), row.lock_created);
    auto pushed = drive_store.push_changes(key, {UpsertChange{"a.md", "a2", std::nullopt}});
    if (row.taken) {
      ASSERT_OK(std::move(pushed));
      EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a2");
      EXPECT_TRUE(drive_.children(folder, "manifest.json.lock").empty());
    } else {
      ASSERT_FALSE(pushed.has_value());
      EXPECT_EQ(pushed.error().code, ErrorCode::StaleRemoteError);
      // Just written, with the default idle time of 90 s: whole seconds of the store's clock
      // and a slow machine may take a second or a few off what is left.
      const auto frees_in = mq::testing::lock_frees_in_seconds(pushed.error().message);
      ASSERT_TRUE(frees_in.has_value()) << pushed.error().message;
      EXPECT_GE(*frees_in, 60) << pushed.error().message;
      EXPECT_LE(*frees_in, 90) << pushed.error().message;
      EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a1");
    }
  }
  drive_.set_clock_offset(0ms);
}

// The name search leaves out a lock created a moment ago: a push still finds its own new lock,
// and another device's pass that holds one the search does not show yet holds this push off.
TEST_F(DriveSharedTest, ALockTheSearchDoesNotShowYetStillDecides) {
  auto [mine, theirs, folder] = two_devices_after_a_push();
  drive_.lag_searches(FakeGoogleDrive::named(std::string(kPushLockFileName)), 1000);

  ASSERT_OK(mine.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}));
  auto held = ASSERT_OK(DrivePushLock::acquire(theirs.state().config, "tok-1", "p", folder));
  EXPECT_ERROR_CODE(mine.push_changes("p", {UpsertChange{"a.md", "a3", std::nullopt}}), ErrorCode::StaleRemoteError);
  EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a2");
  held.release();
  ASSERT_OK(mine.push_changes("p", {UpsertChange{"a.md", "a3", std::nullopt}}));
  EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a3");
}

// A killed device's lock frees after the short idle time, not after minutes.
TEST_F(DriveSharedTest, AnUnrenewedLockFreesAfterTheIdleTime) {
  auto drive_store = device_store(kThisDevice, std::nullopt, 2s);
  ASSERT_OK(drive_store.connect());
  ASSERT_OK(drive_store.push_changes("p", {UpsertChange{"a.md", "a1", std::nullopt}}));
  const auto folder = project_folder("Marrowquill", "p");
  drive_.add_file("manifest.json.lock", folder, push_lock_content(PushLockOwner{std::string(kOtherDevice), "killed"}));
  EXPECT_ERROR_CODE(drive_store.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}),
                    ErrorCode::StaleRemoteError);
  drive_.set_clock_offset(3s);  // the holder has been quiet for longer than the idle time
  ASSERT_OK(drive_store.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}));
  EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a2");
  drive_.set_clock_offset(0ms);
}

// A holder renews its lock while it works, so a long push is not taken over; one whose lock
// was taken over all the same (it went quiet too long) stops writing.
TEST_F(DriveSharedTest, AHolderRenewsItsLockAndStopsWhenItWasTakenOver) {
  for (const bool taken_over : {false, true}) {
    SCOPED_TRACE(taken_over ? "taken over while it wrote" : "renewed while it wrote");
    const std::string key = taken_over ? "lost" : "renewed";
    // An idle time this short renews before every write.
    auto holder = device_store(kThisDevice, std::nullopt, 1ms);
    auto other = device_store(kOtherDevice);
    ASSERT_OK(holder.connect());
    ASSERT_OK(other.connect());
    std::optional<Result<PushOutcome>> others_push;
    drive_.on_request([&](const std::string& method, const std::string& path) {
      if (method != "PATCH" || !path.starts_with("/upload/drive/v3/files/")) return;
      const auto item = drive_.item(path.substr(std::string_view("/upload/drive/v3/files/").size()));
      if (!item) return;
      // Ten minutes pass while the first file is written (the fake's times never go back, so
      // the second round moves on from where the first left them).
      if (item->name == "a.md") drive_.set_clock_offset(taken_over ? 30min : 10min);
      if ((item->name == "b.md" && !taken_over) || (item->name == "a.md" && taken_over)) {
        others_push = other.push_changes(key, {UpsertChange{"c.md", "c", std::nullopt}});
      }
    });
    auto pushed =
        holder.push_changes(key, {UpsertChange{"a.md", "a", std::nullopt}, UpsertChange{"b.md", "b", std::nullopt}});
    drive_.on_request(nullptr);
    drive_.set_clock_offset(0ms);
    ASSERT_TRUE(others_push.has_value());
    const auto folder = project_folder("Marrowquill", key);
    if (taken_over) {
      EXPECT_ERROR(std::move(pushed), ErrorCode::StaleRemoteError,
                   "The remote manifest of project 'lost' was taken over by another device while this one wrote; "
                   "synchronise again");
      ASSERT_OK(std::move(*others_push));
      EXPECT_FALSE(drive_.at_path(folder, "b.md").has_value());
    } else {
      ASSERT_OK(std::move(pushed));
      EXPECT_ERROR_CODE(std::move(*others_push), ErrorCode::StaleRemoteError);
      EXPECT_FALSE(drive_.at_path(folder, "c.md").has_value());
    }
  }
}

// A lock names its owner from the moment it exists, so a pass killed right after making it
// leaves a lock its device knows for its own; a later pass of that device clears such a dead
// lock as it reads the manifest, whether or not it pushes, while a lock of another program of
// the device (which may still be working) stays.
TEST_F(DriveSharedTest, ALockNamesItsOwnerFromItsFirstMomentAndItsDeadPassIsClearedWithoutAPush) {
  auto mine = device_store(kThisDevice);
  ASSERT_OK(mine.connect());
  ASSERT_OK(mine.push_changes("p", {UpsertChange{"a.md", "a1", std::nullopt}}));
  const auto folder = project_folder("Marrowquill", "p");
  std::optional<std::string> first_seen;
  drive_.on_request([&](const std::string&, const std::string&) {
    const auto locks = drive_.children(folder, "manifest.json.lock");
    if (!first_seen && !locks.empty()) first_seen = locks.front().content;
  });
  ASSERT_OK(mine.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}));
  drive_.on_request(nullptr);
  ASSERT_TRUE(first_seen.has_value());
  const auto owner = read_push_lock_owner(*first_seen);
  ASSERT_TRUE(owner.has_value()) << "the lock was anonymous: '" << *first_seen << "'";
  EXPECT_EQ(owner->device_id, kThisDevice);

  for (const auto& [holder, cleared] : {std::pair{dead_pass_of_this_program(), true},
                                        std::pair{mq::testing::pass_of_another_program(kThisDevice), false}}) {
    SCOPED_TRACE(holder.token);
    drive_.add_file("manifest.json.lock", folder, push_lock_content(holder));
    auto reader = device_store(kThisDevice);
    ASSERT_OK(reader.connect());
    EXPECT_EQ(ASSERT_OK(reader.read_manifest("p")), std::nullopt);
    EXPECT_EQ(drive_.children(folder, "manifest.json.lock").empty(), cleared);
  }
}

// Another program of this device (the headless runner beside the app, a restored data folder)
// pushing while this one holds the lock is held off like any other pass: the device is the same,
// the pass is not.
TEST_F(DriveSharedTest, AnotherProgramOfThisDeviceWaitsForItsLiveLock) {
  auto holder = device_store(kThisDevice);
  auto other =
      device_store(kThisDevice, std::nullopt, PushLockSettings::kDefaultIdle, std::make_shared<LivePushLocks>());
  ASSERT_OK(holder.connect());
  ASSERT_OK(other.connect());
  std::optional<Result<PushOutcome>> others_push;
  drive_.on_request([&](const std::string& method, const std::string& path) {
    if (method != "PATCH" || !path.starts_with("/upload/drive/v3/files/") || others_push) return;
    const auto item = drive_.item(path.substr(std::string_view("/upload/drive/v3/files/").size()));
    if (item && item->name == "a.md") others_push = other.push_changes("p", {UpsertChange{"c.md", "c", std::nullopt}});
  });
  ASSERT_OK(holder.push_changes("p", {UpsertChange{"a.md", "a", std::nullopt}}));
  drive_.on_request(nullptr);
  ASSERT_TRUE(others_push.has_value());
  EXPECT_ERROR_CODE(std::move(*others_push), ErrorCode::StaleRemoteError);
  EXPECT_FALSE(drive_.at_path(project_folder("Marrowquill", "p"), "c.md").has_value());
}

// The lock as the Drive holds it now is the one judged, also when a download still answers the
// bytes it held before: another device that took over this program's dead lock holds it off, both
// from a push and from the clearing of dead locks that a read of the manifest does.
TEST_F(DriveSharedTest, ALockTakenOverIsNotJudgedByTheBytesItHeldBefore) {
  auto [mine, other, folder] = two_devices_after_a_push();
  drive_.add_file("manifest.json.lock", folder, push_lock_content(dead_pass_of_this_program()));
  // The dead pass's lock has gone unrenewed for longer than the idle time: the other device takes
  // it over, and the download of the lock answers the dead pass's bytes for a while after.
  drive_.set_clock_offset(30min);
  drive_.lag_downloads(mq::testing::FakeGoogleDrive::named("manifest.json.lock"), 100);
  std::optional<std::string> holder_inside;
  std::optional<Result<std::optional<model::CloudManifest>>> read_inside;
  std::optional<Result<PushOutcome>> push_inside;
  drive_.on_request([&](const std::string& method, const std::string& path) {
    if (method != "PATCH" || !path.starts_with("/upload/drive/v3/files/") || push_inside) return;
    const auto item = drive_.item(path.substr(std::string_view("/upload/drive/v3/files/").size()));
    if (!item || item->name != "b.md") return;
    read_inside = mine.read_manifest("p");
    push_inside = mine.push_changes("p", {UpsertChange{"c.md", "c", std::nullopt}});
    const auto locks = drive_.children(folder, "manifest.json.lock");
    if (locks.size() == 1) holder_inside = locks.front().content;
  });
  ASSERT_OK(other.push_changes("p", {UpsertChange{"b.md", "b", std::nullopt}}));
  drive_.on_request(nullptr);
  drive_.catch_up_reads();
  drive_.set_clock_offset(0ms);

  ASSERT_TRUE(push_inside.has_value());
  EXPECT_FALSE(push_inside->has_value()) << "this device pushed under the other device's lock";
  EXPECT_FALSE(drive_.at_path(folder, "c.md").has_value());
  ASSERT_TRUE(holder_inside.has_value()) << "the other device's lock was removed under it";
  const auto owner = read_push_lock_owner(*holder_inside);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->device_id, kOtherDevice);
}

// A lock whose time lies ahead of the Drive's own clock (a time set by another client, a clock
// that went back) is not renewed for ever: it frees once the Drive's clock has gone the idle
// time past the moment it was first seen so.
TEST_F(DriveSharedTest, ALockWrittenLaterThanTheDrivesClockFreesAfterTheIdleTime) {
  auto mine = device_store(kThisDevice, std::nullopt, 2s);
  ASSERT_OK(mine.connect());
  ASSERT_OK(mine.push_changes("p", {UpsertChange{"a.md", "a1", std::nullopt}}));
  const auto folder = project_folder("Marrowquill", "p");
  const auto lock =
      drive_.add_file("manifest.json.lock", folder,
                      push_lock_content(PushLockOwner{std::string(kOtherDevice), "a pass from the future"}),
                      "2020-01-01T00:00:00.000Z");
  drive_.set_modified_time(lock, "2100-01-01T00:00:00.000Z");
  EXPECT_ERROR_CODE(mine.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}), ErrorCode::StaleRemoteError);
  drive_.set_clock_offset(3s);
  ASSERT_OK(mine.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}}));
  EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a2");
  drive_.set_clock_offset(0ms);
}

// A take-over replaces only the lock as it was judged: a holder that renewed it between the
// look and the take-over still works under it, so the push is refused instead of writing
// beside it.
TEST_F(DriveSharedTest, ATakeOverLeavesALockRenewedMeanwhile) {
  auto mine = device_store(kThisDevice);
  ASSERT_OK(mine.connect());
  ASSERT_OK(mine.push_changes("p", {UpsertChange{"a.md", "a1", std::nullopt}}));
  const auto folder = project_folder("Marrowquill", "p");
  const std::string content = push_lock_content(PushLockOwner{std::string(kOtherDevice), "a slow holder"});
  const auto lock = drive_.add_file("manifest.json.lock", folder, content, "2020-01-01T00:00:00.000Z");
  bool renewed = false;
  drive_.on_request([&](const std::string& method, const std::string& path) {
    // The holder's renewal lands right after this device read the idle lock.
    if (renewed || method != "GET" || path != "/drive/v3/files/" + lock) return;
    renewed = true;
    ASSERT_OK(update_drive_file_content(config(), "tok-1", lock, content, std::nullopt));
  });
  auto pushed = mine.push_changes("p", {UpsertChange{"a.md", "a2", std::nullopt}});
  drive_.on_request(nullptr);
  ASSERT_TRUE(renewed);
  EXPECT_ERROR_CODE(std::move(pushed), ErrorCode::StaleRemoteError);
  EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a1");
  EXPECT_EQ(drive_.item(lock)->content, content);
}

// A push that ends on a write whose answer never came (an upload carried out only after the
// client gave up) leaves its lock to expire, and not even this program takes it back sooner:
// that write may still land. One that ends on a read whose answer was cut off changed nothing,
// and releases its lock.
TEST_F(DriveSharedTest, APushEndingOnAWriteInDoubtLeavesItsLockAndOnALostReadReleasesIt) {
  using testing::RequestFault;
  const struct {
    const char* name;
    const char* method;
    int nth;  // of the push's requests of that method: the lock's lookup is the first listing
    RequestFault::Kind fault;
    bool in_doubt;
  } rows[] = {
      {"the file's lookup, its answer cut off", "GET", 2, RequestFault::Kind::CutAnswer, false},
      {"the file's upload, carried out after the client gave up", "PATCH", 1, RequestFault::Kind::LateAnswer, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string key = row.in_doubt ? "in-doubt" : "lost-read";
    auto settings = config();
    settings.push_lock.device_id = std::string(kThisDevice);
    settings.push_lock.live = this_program_;
    // Only a row whose write is held needs a client that gives up soon; every request of the other
    // row is answered (or cut off) at once, however slowly a loaded machine gets to it.
    if (row.in_doubt) settings.client = http::HttpClient::create({.total_timeout = std::chrono::seconds(1)});
    auto mine = GoogleDriveProvider::create(settings, "c1", std::nullopt, std::nullopt, credentials_);
    ASSERT_OK(mine.connect());
    ASSERT_OK(mine.push_changes(key, {UpsertChange{"a.md", "a1", std::nullopt}}));
    const auto folder = project_folder("Marrowquill", key);

    std::atomic<int> seen{0};
    std::atomic<bool> due{false};
    drive_.on_request([&](const std::string& method, const std::string& path) {
      const bool counted = method == row.method && (path == "/drive/v3/files" || path.starts_with("/upload/"));
      if (counted && ++seen == row.nth) due = true;
    });
    auto gate = std::make_shared<testing::AnswerGate>();
    drive_.fail_requests([&due, fault = RequestFault{row.fault, std::chrono::seconds(1), testing::failure_deadline(),
                                                     gate}] { return due.exchange(false) ? fault : RequestFault{}; });
    auto pushed = mine.push_changes(key, {UpsertChange{"a.md", "a2", std::nullopt}});
    drive_.fail_requests(nullptr);
    drive_.on_request(nullptr);
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().answer_lost, row.in_doubt) << pushed.error().to_debug_text();
    EXPECT_EQ(drive_.children(folder, "manifest.json.lock").empty(), !row.in_doubt);
    gate->open();
    if (!row.in_doubt) continue;
    ASSERT_TRUE(
        testing::wait_until([&] { return drive_.at_path(folder, "a.md")->content == "a2"; }, "the late upload landed"));
    EXPECT_ERROR_CODE(mine.push_changes(key, {UpsertChange{"a.md", "a3", std::nullopt}}), ErrorCode::StaleRemoteError);
    EXPECT_EQ(drive_.at_path(folder, "a.md")->content, "a2");
  }
}

// A device resolved its project folder before an earlier one of the same name showed; another
// device then merges the later folder into the earlier and removes it. A push into the later
// folder while the merge empties it is held off (the merge holds that folder's push lock), and
// the next push finds the folder gone and goes to the earlier one: nothing a push reported as
// done goes with the removed folder.
TEST_F(DriveSharedTest, AFolderMergedAwayTakesNothingPushedIntoIt) {
  auto theirs = device_store(kOtherDevice);
  ASSERT_OK(theirs.connect());
  EXPECT_EQ(ASSERT_OK(theirs.read_manifest("p")), std::nullopt);
  const auto root = drive_.children("root", "Marrowquill").at(0).id;
  const auto later = project_folder("Marrowquill", "p");
  const auto earlier = drive_.add_folder("p", root, "2020-01-01T00:00:00.000Z");
  const auto push = [&](const std::string& name) {
    const std::string manifest = manifest_of("p", {{name, name}}).to_json_pretty().value();
    return theirs.push_changes("p",
                               {UpsertChange{name, name, std::nullopt}, UpsertChange{"manifest.json", manifest, {}}});
  };
  std::optional<Result<PushOutcome>> during_merge;
  drive_.on_request([&](const std::string& method, const std::string& path) {
    if (method == "DELETE" && path == "/drive/v3/files/" + later && !during_merge) during_merge = push("during.md");
  });
  auto mine = device_store(kThisDevice);
  ASSERT_OK(mine.connect());
  EXPECT_EQ(ASSERT_OK(mine.read_manifest("p")), std::nullopt);
  drive_.on_request(nullptr);
  ASSERT_TRUE(during_merge.has_value());
  EXPECT_FALSE(drive_.item(later).has_value());

  ASSERT_OK(push("after.md"));
  const auto held = drive_.files_below(earlier);
  EXPECT_EQ(held.count("after.md"), 1u);
  if (during_merge->has_value()) {
    EXPECT_EQ(held.count("during.md"), 1u) << "a push reported as done was lost";
  }
}

}  // namespace
}  // namespace mq::provider::google_drive
