#include "core/service/core_service_container.h"

#include "core/domain/tree_bound.h"
#include "core/service/projects/project_registry.h"
#include "core/service/sync/scheduler_service.h"
#include "core/service/sync/sync_status.h"
#include "core/storage/db.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace mq::service {
namespace {

namespace fs = std::filesystem;

// The bound the container is given here: the trees below hold a little more, so the test
// meets a too-large project without making a large tree.
constexpr std::size_t kLimit = 20;

// Projects a database holds from an earlier run (one of them at the disk's root, as an older
// build accepted), before the container that starts on it exists.
class TooLargeProject : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 30; ++i) dir_.write(fmt::format("big/notes/n{}.md", i), "note\n");
    dir_.write("big/AGENTS.md", "# Agents of a large tree\n");
    dir_.write("small/AGENTS.md", "# Agents\n");
    auto db = storage::Database::open_connection(database_path()).value();
    ASSERT_OK(db.run_migrations());
    disk_ = insert(db, "/", model::SyncPolicy::manual());
    big_ = insert(db, (dir_.path() / "big").string(), model::SyncPolicy::interval(60));
    small_ = insert(db, (dir_.path() / "small").string(), model::SyncPolicy::interval(60));
  }

  std::string insert(storage::Database& db, const std::string& folder, model::SyncPolicy policy) {
    auto project = model::Project::new_local(std::nullopt, folder, std::nullopt).value();
    project.sync_policy = policy;
    EXPECT_OK(storage::ProjectRepository::insert(db, project));
    return project.id;
  }

  fs::path database_path() const { return dir_.path() / "marrowquill.db"; }

  Result<CoreServiceContainer> start() {
    CoreServiceParts parts{std::make_shared<testing::InMemoryCredentialStore>(), {}};
    parts.tree_entry_limit = kLimit;
    return CoreServiceContainer::create({database_path(), util::new_uuid_v4()}, std::move(parts));
  }

  testing::TempDir dir_;
  std::string disk_;
  std::string big_;
  std::string small_;
};

// Start-up walks no tree past the bound: the projects at the disk's root and at the large folder
// are listed, not watched, and can be removed; the large one says why in its state, and the
// scheduler leaves it to the user while it runs the others.
TEST_F(TooLargeProject, StartsBoundedStaysListedSaysSoAndIsSyncedOnDemandOnly) {
  auto container = ASSERT_OK(start());
  EXPECT_EQ(ASSERT_OK(container.list_projects()).size(), 3U);
  EXPECT_EQ(ASSERT_OK(container.get_watcher_health()).watched_projects_count, 1U) << "the small project alone";

  const std::string said = domain::too_large_to_watch_text(kLimit);
  EXPECT_EQ(said,
            "The folder holds more than 20 folders and files: too large to watch, so it is synced on demand only");
  EXPECT_EQ(container.too_large_to_watch(big_), said);
  EXPECT_EQ(container.too_large_to_watch(small_), std::nullopt);
  const auto state = ASSERT_OK(get_canonical_sync_state(container, big_));
  EXPECT_EQ(state.too_large_to_watch, said);
  EXPECT_EQ(model::json::Json(state).at("tooLargeToWatch"), said);
  // The usual context files of the large folder are still found.
  EXPECT_TRUE(std::ranges::any_of(state.items, [](const auto& item) { return item.relative_path == "AGENTS.md"; }));
  const auto small_state = ASSERT_OK(get_canonical_sync_state(container, small_));
  EXPECT_FALSE(model::json::Json(small_state).contains("tooLargeToWatch"));
  // Even the disk's root gives its state, from a walk that stops at the bound.
  EXPECT_OK(get_canonical_sync_state(container, disk_));

  std::mutex mutex;
  std::vector<std::string> runs;
  auto scheduler = SchedulerService::create(
      container,
      [&](CoreServiceContainer&, std::string_view project_id, std::string_view) -> Result<model::CommitResult> {
        std::lock_guard lock(mutex);
        runs.emplace_back(project_id);
        return model::CommitResult{};
      });
  scheduler->tick();
  EXPECT_EQ(runs, std::vector<std::string>{small_});

  ASSERT_OK(ProjectService::remove_project(container, big_));
  ASSERT_OK(ProjectService::remove_project(container, disk_));
  EXPECT_EQ(container.too_large_to_watch(big_), std::nullopt);
  const auto left = ASSERT_OK(container.list_projects());
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left.front().id, small_);
}

// Relinking a watched project to a folder over the bound drops its earlier watches too, and
// relinking it back to a small folder watches it again.
TEST_F(TooLargeProject, ARelinkMovesAProjectInAndOutOfTheTooLargeState) {
  auto container = ASSERT_OK(start());
  const auto watched_folders = [&] {
    auto slot = container.watcher_slot()->lock();
    return (**slot)->native_watch_count();
  };
  const std::size_t small_watches = watched_folders();
  ASSERT_GT(small_watches, 0U);

  // The large folder's own project goes first: two projects never share a folder.
  ASSERT_OK(ProjectService::remove_project(container, big_));
  ASSERT_OK(ProjectService::relink_project(container, small_, (dir_.path() / "big").string()));
  EXPECT_TRUE(container.too_large_to_watch(small_).has_value());
  EXPECT_EQ(watched_folders(), 0U);
  EXPECT_EQ(ASSERT_OK(container.get_watcher_health()).watched_projects_count, 0U);

  ASSERT_OK(ProjectService::relink_project(container, small_, (dir_.path() / "small").string()));
  EXPECT_EQ(container.too_large_to_watch(small_), std::nullopt);
  EXPECT_EQ(watched_folders(), small_watches);
}

}  // namespace
}  // namespace mq::service
