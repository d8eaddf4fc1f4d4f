/*
 * Checks the preview of a project's sync against a fake store held in memory, and the key under
 * which a project is stored. The fixture replaces the GitHub store's constructor, so a test fills
 * or breaks the shared remote and then asks for a plan. The preview still answers with local
 * changes when the store cannot be read.
 */
#include "core/service/sync/sync_planning.h"

#include "core/storage/repository/project_repository.h"
#include "core/util/content_hash.h"
#include "fakes/in_memory_credential_store.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/sync_project.h"

#include <gtest/gtest.h>

#include <functional>

namespace mq::service {
namespace {

constexpr std::string_view kConnectionId = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
constexpr std::string_view kIdentity = "github.com/acme/project";

class PreviewProjectSyncTest : public ::testing::Test {
 protected:
  static CoreServiceParts parts(const std::shared_ptr<testing::InMemoryRemote>& remote) {
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    // The lambda holds the remote by shared_ptr, so each provider it makes works on the same
    // manifests, failure and connect count that the tests set or read.
    parts.store_constructors.github = [remote](provider::GitHubClient, provider::StoreArguments) {
      return std::make_unique<testing::InMemoryStorageProvider>(remote);
    };
    return parts;
  }

  // The connection has to be of type GitHub, the one whose constructor parts() replaces, and the
  // identity has to match the key the tests file manifests under.
  void use_store() {
    ASSERT_OK(p_.container().with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY_VOID(testing::insert_connection_row(db, kConnectionId, model::ProviderType::GitHub, true, std::nullopt));
      model::Project project = p_.project();
      project.storage_connection_id = std::string(kConnectionId);
      project.canonical_identity = std::string(kIdentity);
      MQ_TRY(storage::ProjectRepository::update(db, project));
      return {};
    }));
  }

  // Must stay declared before p_: members are initialised in declaration order, and p_ is built
  // from parts(remote_).
  std::shared_ptr<testing::InMemoryRemote> remote_ = std::make_shared<testing::InMemoryRemote>();
  testing::SyncProject p_{parts(remote_)};
};

TEST_F(PreviewProjectSyncTest, PlansAgainstTheManifestUnderTheProjectKey) {
  use_store();
  const std::string agents = p_.write("AGENTS.md", "agents");
  // Both recorded hashes equal the file's own and the manifest lists the same one, so AGENTS.md
  // needs nothing and CLAUDE.md is the one download.
  p_.add_file_state("AGENTS.md", agents, agents);
  remote_->manifests[std::string(kIdentity)] =
      testing::SyncProject::manifest({{"AGENTS.md", agents}, {"CLAUDE.md", util::compute_content_hash("remote")}});

  const auto plan = ASSERT_OK(preview_project_sync(p_.container(), testing::SyncProject::kProjectId));
  ASSERT_EQ(plan.downloads.size(), 1U);
  EXPECT_EQ(plan.downloads[0].relative_path, "CLAUDE.md");
  EXPECT_EQ(remote_->connect_calls, 1);
}

TEST_F(PreviewProjectSyncTest, WithoutAReadableStoreOnlyLocalChangesShowAndTheAnswerSaysWhy) {
  const std::string agents = p_.write("AGENTS.md", "edited");
  // Neither recorded hash is that of the edited file, so AGENTS.md is the one upload in every case
  // below.
  p_.add_file_state("AGENTS.md", std::string(64, 'a'), std::string(64, 'a'));
  remote_->manifests[std::string(kIdentity)] = testing::SyncProject::manifest({{"NEW.md", std::string(64, 'b')}});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<AppError> read_error;
  };
  const AppError offline(ErrorCode::ProviderError, "offline");
  // The order matters, as all cases share one project: the second connects it, the third needs
  // that connection to reach the failing connect, and the fourth replaces it with an id that has
  // no row.
  const Case cases[] = {
      {"no_storage_connection", [] {}, std::nullopt},
      {"store_holds_no_manifest_yet",
       [&] {
         use_store();
         remote_->manifests.clear();
       },
       std::nullopt},
      // The fake refuses a read once its connect failed: the connect's error says why.
      {"store_unreachable", [&] { remote_->connect_failure = offline; }, offline},
      {"store_cannot_be_built",
       [&] {
         model::Project project = ASSERT_OK(p_.container().get_project(testing::SyncProject::kProjectId));
         ASSERT_OK(p_.container().with_database([&](storage::Database& db) -> VoidResult {
           project.storage_connection_id = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
           MQ_TRY(storage::ProjectRepository::update(db, project));
           return {};
         }));
       },
       AppError::not_found("Storage connection 'dddddddd-dddd-4ddd-8ddd-dddddddddddd' not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto plan = ASSERT_OK(preview_project_sync(p_.container(), testing::SyncProject::kProjectId));
    EXPECT_TRUE(plan.downloads.empty());
    ASSERT_EQ(plan.uploads.size(), 1U);
    EXPECT_EQ(plan.uploads[0].local_hash, agents);
    // A project without a connection or a manifest is no error; a failed connect or an unknown
    // connection is reported beside the plan, not instead of it.
    EXPECT_EQ(plan.remote_read_error, c.read_error);
    // The answer carries the error record only when there is one.
    const model::json::Json written(plan);
    EXPECT_EQ(written.contains("remoteReadError"), c.read_error.has_value()) << written.dump();
    if (c.read_error) {
      EXPECT_EQ(written["remoteReadError"], c.read_error->to_json_value());
    }
  }
  // An unknown project, unlike an unreadable store, fails the whole call.
  EXPECT_ERROR(preview_project_sync(p_.container(), "22222222-2222-4222-8222-222222222222"), ErrorCode::NotFound,
               "Project not found with ID '22222222-2222-4222-8222-222222222222'");
}

TEST(ProjectStoreKeyTest, IsTheCanonicalIdentityElseTheId) {
  model::Project project;
  project.id = "11111111-1111-4111-8111-111111111111";
  EXPECT_EQ(project_store_key(project), project.id);
  project.canonical_identity = "github.com/acme/x";
  EXPECT_EQ(project_store_key(project), "github.com/acme/x");
}

}  // namespace
}  // namespace mq::service
