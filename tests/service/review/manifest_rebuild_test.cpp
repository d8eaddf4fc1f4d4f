#include "core/service/review/manifest_rebuild.h"
#include "core/service/sync/sync_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "core/model/pending_change.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/content_hash.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/connection_rows.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kRebuildKey = "workspace-key";

// A project over a scratch folder whose GitHub connection is an in-memory store holding the
// manifest under the project's identity.
class ManifestRebuild : public ::testing::Test {
 protected:
  ManifestRebuild() {
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    parts.store_constructors.github = [remote = remote_](provider::GitHubClient, provider::StoreArguments) {
      return std::make_unique<testing::InMemoryStorageProvider>(remote);
    };
    container_.emplace(
        CoreServiceContainer::create({scratch_.path() / "mq.db", util::new_uuid_v4()}, std::move(parts)).value());
    EXPECT_OK(container_->with_database([&](storage::Database& db) {
      return testing::insert_connection_row(db, connection_, model::ProviderType::GitHub, true, "octo/ctx");
    }));
  }

  model::Project add_project(bool local) {
    auto project =
        local ? model::Project::new_local(std::string(kRebuildKey), folder_.path().string(), connection_).value()
              : model::Project::new_cloud_only("cloud", kRebuildKey, connection_);
    EXPECT_OK(container_->with_database(
        [&](storage::Database& db) { return storage::ProjectRepository::insert(db, project); }));
    return project;
  }

  void set_manifest(const std::vector<std::pair<std::string, std::string>>& listed) {
    model::CloudManifest manifest;
    manifest.project_identity = kRebuildKey;
    manifest.last_device_id = "22222222-2222-4222-8222-222222222222";
    for (const auto& [path, content] : listed) {
      model::ManifestResource resource;
      resource.relative_path = path;
      resource.resource_type = model::ContextResourceType::file();
      resource.hash = util::compute_content_hash(content);
      resource.size_bytes = content.size();
      manifest.tracked_resources.push_back(std::move(resource));
      remote_->files[std::string(kRebuildKey)][path] = content;
    }
    remote_->manifests[std::string(kRebuildKey)] = manifest;
  }

  std::vector<model::FileState> states(const std::string& project_id) {
    return container_
        ->with_database(
            [&](storage::Database& db) { return storage::FileStateRepository::list_for_project(db, project_id); })
        .value();
  }

  testing::TempDir scratch_;
  testing::TempDir folder_;
  testing::TempDir outside_;
  std::string connection_ = util::new_uuid_v4();
  std::shared_ptr<testing::InMemoryRemote> remote_ = std::make_shared<testing::InMemoryRemote>();
  std::optional<CoreServiceContainer> container_;
};

TEST_F(ManifestRebuild, EmptyManifestStillClearsPendingChanges) {
  const auto project = add_project(true);
  ASSERT_OK(container_->with_database([&](storage::Database& db) {
    return storage::PendingQueueRepository::insert(
        db, model::PendingChange::create(project.id, "AGENTS.md", model::ChangeType::Modify, std::nullopt).value());
  }));
  set_manifest({});
  const auto result = rebuild_project_from_cloud_manifest(*container_, project.id);
  ASSERT_OK(result);
  EXPECT_EQ(result->pending_changes_cleared, 1u);
  EXPECT_EQ(result->file_states_rebuilt, 0u);
  EXPECT_EQ(result->message, "Rebuilt 0 resources and 0 file states from cloud manifest");
  EXPECT_TRUE(states(project.id).empty());
}

TEST_F(ManifestRebuild, CloudOnlyProjectGetsStatesWithoutLocalHash) {
  const auto project = add_project(false);
  set_manifest({{"AGENTS.md", "# agents"}, {"docs/CLAUDE.md", "# claude"}});
  const auto result = rebuild_project_from_cloud_manifest(*container_, project.id);
  ASSERT_OK(result);
  EXPECT_EQ(result->disk_files_missing, 2u);
  EXPECT_EQ(result->disk_files_matched, 0u);
  const auto rebuilt = states(project.id);
  ASSERT_EQ(rebuilt.size(), 2u);
  for (const auto& state : rebuilt) EXPECT_FALSE(state.current_local_hash) << state.relative_path;
}

TEST_F(ManifestRebuild, MatchingAndDifferingLocalFiles) {
  const auto project = add_project(true);
  folder_.write("AGENTS.md", "# agents");
  folder_.write("CLAUDE.md", "# edited by hand");
  set_manifest({{"AGENTS.md", "# agents"}, {"CLAUDE.md", "# claude"}});
  const auto result = rebuild_project_from_cloud_manifest(*container_, project.id);
  ASSERT_OK(result);
  EXPECT_EQ(result->disk_files_matched, 1u);
  EXPECT_EQ(result->disk_files_missing, 1u);
  for (const auto& state : states(project.id)) {
    SCOPED_TRACE(state.relative_path);
    if (state.relative_path == "CLAUDE.md") {
      // A copy that differs gets no base: the next sync shows the difference instead of taking
      // the copy here for an edit made on top of the store's.
      EXPECT_EQ(state.current_local_hash, util::compute_content_hash("# edited by hand"));
      EXPECT_EQ(state.base_hash, std::nullopt);
    } else {
      EXPECT_EQ(state.current_local_hash, state.base_hash);
    }
  }
}

// The rebuild cannot tell a file deleted here from one this folder never had; the next sync must
// bring the file back rather than delete it from the store and from every other device.
TEST_F(ManifestRebuild, AFileMissingFromTheFolderIsDownloadedByTheNextSyncNotDeletedEverywhere) {
  auto project = add_project(true);
  project.remote_ingest_policy = model::RemoteIngestPolicy::ApplyToLocal;
  ASSERT_OK(container_->with_database(
      [&](storage::Database& db) { return storage::ProjectRepository::update(db, project); }));
  folder_.write("AGENTS.md", "# agents");
  set_manifest({{"AGENTS.md", "# agents"}, {"CLAUDE.md", "# written on another device"}});
  const auto rebuilt = rebuild_project_from_cloud_manifest(*container_, project.id);
  ASSERT_OK(rebuilt);
  EXPECT_EQ(rebuilt->disk_files_missing, 1u);

  ASSERT_OK(SyncService::sync_project(*container_, project.id, std::nullopt));
  EXPECT_EQ(folder_.read("CLAUDE.md"), "# written on another device");
  EXPECT_EQ(remote_->files[std::string(kRebuildKey)].count("CLAUDE.md"), 1u);
  const auto& listed = remote_->manifests[std::string(kRebuildKey)].tracked_resources;
  EXPECT_TRUE(std::ranges::any_of(listed, [](const auto& r) { return r.relative_path == "CLAUDE.md"; }));
  for (const auto& batch : remote_->pushed_batches) {
    for (const auto& change : batch) EXPECT_FALSE(std::holds_alternative<provider::DeleteChange>(change));
  }
}

// Hashing a listed file (a large one takes a while) leaves the database to the watcher's flush
// and every command. A file changed after it was hashed is hashed again under the lock, so its
// row says what the folder holds when the row is written.
TEST_F(ManifestRebuild, LocalFilesAreHashedWithoutTheDatabaseLockAndCheckedAgainUnderIt) {
  const auto project = add_project(true);
  folder_.write("CLAUDE.md", "# claude");
  folder_.write("AGENTS.md", "# agents");
  set_manifest({{"CLAUDE.md", "# claude"}, {"AGENTS.md", "# agents"}});
  std::vector<std::string> hashed;
  std::vector<std::string> hashed_with_free_lock;
  // A probe that found the lock taken finishes once it is released, after the rebuild.
  std::vector<std::future<void>> probes;
  const auto before_hash = [&](std::string_view path) {
    hashed.emplace_back(path);
    if (hashed.size() > 2) return;  // the check under the lock
    auto probe = std::async(std::launch::async, [this] {
      (void)container_->with_database([](storage::Database&) -> VoidResult { return {}; });
    });
    if (probe.wait_for(std::chrono::seconds(60)) == std::future_status::ready) hashed_with_free_lock.emplace_back(path);
    probes.push_back(std::move(probe));
    // Saved again by the user once it was hashed.
    if (path == "AGENTS.md") folder_.write("CLAUDE.md", "# claude, saved again during the rebuild");
  };
  const auto result = rebuild_project_from_cloud_manifest(*container_, project.id, before_hash);
  for (auto& probe : probes) probe.wait();
  ASSERT_OK(result);
  EXPECT_EQ(hashed_with_free_lock, (std::vector<std::string>{"CLAUDE.md", "AGENTS.md"}));
  EXPECT_EQ(hashed, (std::vector<std::string>{"CLAUDE.md", "AGENTS.md", "CLAUDE.md"}));
  EXPECT_EQ(result->disk_files_matched, 1u);
  for (const auto& state : states(project.id)) {
    SCOPED_TRACE(state.relative_path);
    if (state.relative_path == "CLAUDE.md") {
      EXPECT_EQ(state.current_local_hash, util::compute_content_hash("# claude, saved again during the rebuild"));
      EXPECT_EQ(state.base_hash, std::nullopt);
    } else {
      EXPECT_EQ(state.base_hash, util::compute_content_hash("# agents"));
    }
  }
}

TEST_F(ManifestRebuild, EscapingPathsAreSkippedAndReadNothingOutside) {
  const auto project = add_project(true);
  outside_.write("secret.md", "# outside");
  fs::create_directory_symlink(outside_.path(), folder_.path() / "linked");
  fs::create_symlink(outside_.path() / "secret.md", folder_.path() / "AGENTS.md");
  set_manifest({{"/abs/AGENTS.md", "# outside"},
                {"../secret.md", "# outside"},
                {"linked/secret.md", "# outside"},
                {"AGENTS.md", "# outside"},
                {"kept.md", "# kept"}});
  folder_.write("kept.md", "# kept");
  const auto result = rebuild_project_from_cloud_manifest(*container_, project.id);
  ASSERT_OK(result);
  EXPECT_EQ(result->tracked_resources_found, 5u);
  EXPECT_EQ(result->file_states_rebuilt, 1u);
  EXPECT_EQ(result->disk_files_matched, 1u);
  const auto rebuilt = states(project.id);
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0].relative_path, "kept.md");
  const auto resources = container_->with_database(
      [&](storage::Database& db) { return storage::ContextResourceRepository::list_for_project(db, project.id); });
  ASSERT_OK(resources);
  EXPECT_EQ(resources->size(), 1u);
}

TEST_F(ManifestRebuild, MissingManifestNamesTheProjectId) {
  const auto project = add_project(true);
  ASSERT_NE(project.canonical_identity.value_or(project.id), project.id) << "the store's key differs from the id";
  EXPECT_ERROR(rebuild_project_from_cloud_manifest(*container_, project.id), ErrorCode::NotFound,
               "Remote manifest not found for project '" + project.id + "'");
}

}  // namespace
}  // namespace mq::service
