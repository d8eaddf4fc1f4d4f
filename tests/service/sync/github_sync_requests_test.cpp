// Requests a sync pass sends to GitHub, counted on the loopback fake: GitHub allows 5,000 an
// hour, so a pass must not spend more than one request per file it moves.

#include "core/model/project.h"
#include "core/provider/github/store.h"
#include "core/provider/keyring.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"
#include "fakes/fake_github.h"
#include "fakes/in_memory_credential_store.h"
#include "support/connection_rows.h"
#include "support/hooked_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mq::service
