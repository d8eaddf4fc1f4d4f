// Requests a sync pass sends to GitHub, counted on the loopback fake: GitHub allows 5,000 an
// hour, so a pass must not spend more than one request per file it moves.

#include "core/model/project.h"
#include "core/provider/github/store.h"
#include "core/provider/keyring.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/uuid.h"
#include "fakes/fake_github.h"
#include "fakes/in_memory_credential_store.h"
#include "support/connection_rows.h"
#include "support/hooked_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using testing::FakeGitHub;
using testing::RecordedRequest;

constexpr std::string_view kRequestsOwner = "octo-user";
constexpr std::string_view kRequestsRepository = "context";
constexpr std::string_view kRequestsKey = "github.com/acme/rules";
constexpr int kRequestsFiles = 30;

// One device syncing one project with the real GitHub store against the shared fake.
class GitHubDevice {
 public:
  GitHubDevice(FakeGitHub& fake, const fs::path& root, std::string_view name) : folder_(root / name) {
    fs::create_directories(folder_);
    const std::string connection = util::new_uuid_v4();
    auto credentials = std::make_shared<testing::InMemoryCredentialStore>();
    EXPECT_OK(credentials->store_secret(provider::kCredentialService, provider::github_credential_account(connection),
                                        FakeGitHub::kToken));
    CoreServiceParts parts{credentials, {}};
    parts.client_settings.github.api_base = fake.base_url();
    parts.client_settings.github.web_base = fake.base_url();
    parts.store_constructors.github = [hooks = hooks_](provider::GitHubClient client,
                                                       provider::StoreArguments arguments) {
      return std::unique_ptr<provider::StorageProvider>(std::make_unique<testing::HookedStore>(
          provider::github::github_store_constructor()(std::move(client), std::move(arguments)), hooks));
    };
    container_.emplace(
        CoreServiceContainer::create({root / fmt::format("{}.db", name), util::new_uuid_v4()}, std::move(parts))
            .value());
    auto project = model::Project::new_local(std::string(kRequestsKey), folder_.string(), connection).value();
    project.remote_ingest_policy = model::RemoteIngestPolicy::ApplyToLocal;
    project_id_ = project.id;
    EXPECT_OK(container_->with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY_VOID(testing::insert_connection_row(db, connection, model::ProviderType::GitHub, true,
                                                 fmt::format("{}/{}", kRequestsOwner, kRequestsRepository)));
      return storage::ProjectRepository::insert(db, project);
    }));
  }

  Result<model::CommitResult> sync() { return SyncService::sync_project(*container_, project_id_, std::nullopt); }

  void write(const std::string& relative, const std::string& content) const {
    fs::create_directories((folder_ / relative).parent_path());
    std::ofstream(folder_ / relative, std::ios::binary | std::ios::trunc) << content;
  }
  [[nodiscard]] std::string read(const std::string& relative) const {
    std::ifstream in(folder_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  [[nodiscard]] testing::StoreHooks& hooks() { return *hooks_; }
  // The project's newest activity rows, one message a line.
  [[nodiscard]] std::string activity_text() {
    auto rows = container_->with_database(
        [&](storage::Database& db) { return storage::SyncActivityRepository::list_for_project(db, project_id_, 5); });
    std::string text;
    if (rows) {
      for (const auto& row : *rows) text += row.summary + "\n";
    }
    return text;
  }

 private:
  fs::path folder_;
  std::shared_ptr<testing::StoreHooks> hooks_ = std::make_shared<testing::StoreHooks>();
  std::optional<CoreServiceContainer> container_;
  std::string project_id_;
};

std::string rule_path(int index) {
  return fmt::format(".cursor/rules/rule-{:02}.mdc", index);
}

class GitHubSyncRequests : public ::testing::Test {
 protected:
  GitHubSyncRequests() {
    fake_.add_token(std::string(FakeGitHub::kToken));
    fake_.add_repository(kRequestsOwner, kRequestsRepository);
    fake_.seed_commit(
        kRequestsOwner, kRequestsRepository,
        {{std::string(provider::github::kSentinelPath), std::string(provider::github::kSentinelContent)}});
    for (int i = 0; i < kRequestsFiles; ++i) files_[rule_path(i)] = fmt::format("# Rule {}\nKeep it short.\n", i);
  }

  // The requests of one sync of the device, which must succeed with this many files moved.
  size_t requests_of_sync(GitHubDevice& device, size_t moved) {
    fake_.server().clear_requests();
    const auto result = device.sync();
    EXPECT_OK(result);
    if (result) {
      EXPECT_EQ(result->status, model::SyncActivityStatus::Success) << result->message;
      EXPECT_EQ(result->committed_files.size(), moved) << result->message;
    }
    return fake_.server().request_count();
  }

  std::string log() const {
    std::string lines;
    for (const auto& request : fake_.requests()) lines += request.method + " " + request.path + "\n";
    return lines;
  }

  FakeGitHub fake_;
  testing::TempDir scratch_;
  std::map<std::string, std::string> files_;
};

// A first sync moves N files in at most N + 12 requests, whichever way they travel, and a sync
// with nothing to do checks the sign-in, reads the head (ref, commit, tree) and the manifest
// blob: five requests, and four once the device has parsed that blob in an earlier pass.
TEST_F(GitHubSyncRequests, AFileCostsOneRequestAndANoOpSyncFive) {
  GitHubDevice first(fake_, scratch_.path(), "first");
  GitHubDevice second(fake_, scratch_.path(), "second");
  for (const auto& [path, content] : files_) first.write(path, content);

  EXPECT_LE(requests_of_sync(first, files_.size()), files_.size() + 12) << log();
  EXPECT_LE(requests_of_sync(second, files_.size()), files_.size() + 12) << log();
  for (const auto& [path, content] : files_) EXPECT_EQ(second.read(path), content) << path;
  for (GitHubDevice* device : {&first, &second}) {
    EXPECT_LE(requests_of_sync(*device, 0), 5u) << log();
    EXPECT_EQ(requests_of_sync(*device, 0), 4u) << log();
  }
}

size_t count_requests(const std::vector<RecordedRequest>& requests, std::string_view method,
                      std::string_view path_part) {
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& request) {
    return request.method == method && request.path.contains(path_part);
  }));
}

// Files of every kind that take their own request: binary bytes, text that is not UTF-8, text
// too large to travel inline, and text the batch answer gives cut short.
std::map<std::string, std::string> files_taking_blob_requests() {
  std::string binary = "\x89PNG\r\n\x1a\n";
  binary += std::string(1, '\0') + "\x01\x02\xff\xfe rest";
  std::string large;
  while (large.size() < 700 * 1024) large += "A long line of a very large rule file that goes on.\n";
  std::string cut_short;
  while (cut_short.size() < 4 * 1024) cut_short += "Text the batch answer cuts short.\n";
  return {{".cursor/rules/binary.mdc", binary},
          {".cursor/rules/latin1.mdc", "Caf\xe9 cr\xe8me, na\xefve\n"},
          {".cursor/rules/large.mdc", large},
          {".cursor/rules/cut-short.mdc", cut_short}};
}

// 200 text files travel inside a few tree requests up and a few GraphQL requests down; the
// files of other kinds keep a blob request each way and arrive byte for byte.
TEST_F(GitHubSyncRequests, AFirstSyncOfManyFilesTakesAFewRequestsEachWay) {
  constexpr int kManyFiles = 200;
  std::map<std::string, std::string> files;
  for (int i = 0; i < kManyFiles; ++i) {
    files[fmt::format(".cursor/rules/many-{:03}.mdc", i)] = fmt::format("# Rule {}\n{}\n", i, std::string(i * 7, 'x'));
  }
  const auto others = files_taking_blob_requests();
  files.insert(others.begin(), others.end());
  fake_.set_graphql_text_limit(2 * 1024);
  GitHubDevice first(fake_, scratch_.path(), "first");
  GitHubDevice second(fake_, scratch_.path(), "second");
  for (const auto& [path, content] : files) first.write(path, content);

  EXPECT_LE(requests_of_sync(first, files.size()), 20u) << log();
  const auto uploads = fake_.requests();
  // The binary, Latin-1 and large files; the others (the manifest too) went in the tree.
  EXPECT_EQ(count_requests(uploads, "POST", "/git/blobs"), 3u) << log();
  EXPECT_GE(count_requests(uploads, "POST", "/git/trees"), 1u) << log();

  EXPECT_LE(requests_of_sync(second, files.size()), 20u) << log();
  const auto downloads = fake_.requests();
  EXPECT_EQ(count_requests(downloads, "POST", "/graphql"), 3u) << log();
  // The three above and the one the batch answer cut short.
  EXPECT_EQ(count_requests(downloads, "GET", "/git/blobs/"), 5u) << log();  // with the manifest
  for (const auto& [path, content] : files) EXPECT_EQ(second.read(path), content) << path;
  const auto head = fake_.head(kRequestsOwner, kRequestsRepository);
  ASSERT_TRUE(head.has_value());
  const auto stored = fake_.files_at(kRequestsOwner, kRequestsRepository, *head);
  for (const auto& [path, content] : files) {
    EXPECT_EQ(stored.at(fmt::format("projects/{}/{}", kRequestsKey, path)), content) << path;
  }
}

// A batch answer that fails or lies never stands for a file's bytes: after an answer with
// "errors" or one that leaves a blob out, and for text of other bytes, each file is read by a
// blob request of its own and checked against the manifest; a blob request that lies too fails
// on the manifest's hash with nothing written, and the next pass, with an honest answer,
// brings every file.
TEST_F(GitHubSyncRequests, ABatchAnswerThatFailsOrLiesWritesNothingWrong) {
  struct Case {
    const char* name;
    std::optional<FakeGitHub::Fault> fault;
    bool altered_text = false;
    const char* failure;  // none: the pass succeeds
  };
  // The blob request of one file answers other bytes ("lie!").
  const std::string lied_about = FakeGitHub::blob_sha(files_.begin()->second);
  const std::string lying_blob =
      fmt::format(R"({{"sha":"{}","size":4,"content":"bGllIQ==","encoding":"base64"}})", lied_about);
  const Case cases[] = {
      {"errors",
       FakeGitHub::Fault{"POST", "/graphql", 200,
                         R"({"data":null,"errors":[{"type":"RATE_LIMITED","message":"API rate limit exceeded"}]})"},
       false, nullptr},
      {"an alias left out", FakeGitHub::Fault{"POST", "/graphql", 200, R"({"data":{"repository":{}}})"}, false,
       nullptr},
      {"other bytes", std::nullopt, true, nullptr},
      {"other bytes twice",
       FakeGitHub::Fault{"GET", "/repos/octo-user/context/git/blobs/" + lied_about, 200, lying_blob, 1}, true,
       "does not match its manifest hash"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    FakeGitHub fake;
    fake.add_repository(kRequestsOwner, kRequestsRepository);
    fake.seed_commit(kRequestsOwner, kRequestsRepository,
                     {{std::string(provider::github::kSentinelPath), std::string(provider::github::kSentinelContent)}});
    testing::TempDir scratch;
    GitHubDevice first(fake, scratch.path(), "first");
    GitHubDevice second(fake, scratch.path(), "second");
    for (const auto& [path, content] : files_) first.write(path, content);
    ASSERT_OK(first.sync());

    if (row.fault) fake.inject(*row.fault);
    fake.set_graphql_text_altered(row.altered_text);
    const auto lied = second.sync();
    fake.set_graphql_text_altered(false);
    if (row.failure == nullptr) {
      ASSERT_OK(lied);
      EXPECT_EQ(lied->status, model::SyncActivityStatus::Success) << lied->message;
    } else {
      const std::string message = lied ? lied->message : lied.error().message;
      EXPECT_TRUE(!lied || lied->status != model::SyncActivityStatus::Success) << message;
      EXPECT_TRUE(message.contains(row.failure) || second.activity_text().contains(row.failure))
          << message << "\n"
          << second.activity_text();
      // Nothing the lying answer gave reached a file.
      for (const auto& [path, content] : files_) {
        const std::string held = second.read(path);
        EXPECT_TRUE(held.empty() || held == content) << path;
      }
      const auto again = second.sync();
      ASSERT_OK(again);
      EXPECT_EQ(again->status, model::SyncActivityStatus::Success) << again->message;
    }
    for (const auto& [path, content] : files_) EXPECT_EQ(second.read(path), content) << path;
  }
}

// Downloads come from the tree the pass planned on. When another device pushes a newer copy
// meanwhile, the pass writes the bytes it planned and checked, and the next pass brings the
// newer ones: nothing is written unverified and nothing is lost.
TEST_F(GitHubSyncRequests, APushDuringADownloadPassIsBroughtInByTheNextPass) {
  GitHubDevice first(fake_, scratch_.path(), "first");
  GitHubDevice second(fake_, scratch_.path(), "second");
  for (const auto& [path, content] : files_) first.write(path, content);
  ASSERT_OK(first.sync());

  const std::string edited = rule_path(3);
  const std::string newer = "# Rule 3\nEdited on the first device while the second one downloads.\n";
  second.hooks().after_read_manifest = [&] {
    first.write(edited, newer);
    const auto pushed = first.sync();
    ASSERT_OK(pushed);
    EXPECT_EQ(pushed->committed_files, std::vector<std::string>{edited});
  };
  const auto during = second.sync();
  ASSERT_OK(during);
  EXPECT_EQ(during->status, model::SyncActivityStatus::Success) << during->message;
  EXPECT_EQ(second.read(edited), files_[edited]);

  const auto after = second.sync();
  ASSERT_OK(after);
  EXPECT_EQ(after->committed_files, std::vector<std::string>{edited}) << after->message;
  EXPECT_EQ(second.read(edited), newer);
  EXPECT_EQ(first.read(edited), newer);
}

// A store so large that GitHub cuts its listing short before this project: each device still
// finds the project's manifest and files, so neither plans on a store without them (which
// would write its own manifest over the other's and take the other's files for deleted).
TEST_F(GitHubSyncRequests, AStoreListingCutShortLosesNoFile) {
  std::map<std::string, std::string> stored{
      {std::string(provider::github::kSentinelPath), std::string(provider::github::kSentinelContent)}};
  for (int i = 0; i < 50; ++i) stored[fmt::format("projects/aaa/note-{:02}.md", i)] = "another project\n";
  fake_.seed_commit(kRequestsOwner, kRequestsRepository, stored);
  fake_.set_tree_listing_limit(40);
  GitHubDevice first(fake_, scratch_.path(), "first");
  GitHubDevice second(fake_, scratch_.path(), "second");
  for (const auto& [path, content] : files_) first.write(path, content);
  const std::string own = "The second device's own file.\n";
  second.write("AGENTS.md", own);

  for (GitHubDevice* device : {&first, &second, &first}) {
    const auto pass = device->sync();
    ASSERT_OK(pass);
    EXPECT_EQ(pass->status, model::SyncActivityStatus::Success) << pass->message;
  }
  for (GitHubDevice* device : {&first, &second}) {
    for (const auto& [path, content] : files_) EXPECT_EQ(device->read(path), content) << path;
    EXPECT_EQ(device->read("AGENTS.md"), own);
  }
}

}  // namespace
}  // namespace mq::service
