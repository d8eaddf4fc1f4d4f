#include "core/service/app/diagnostics_service.h"
#include "core/service/watch/file_watcher.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

namespace mq::service {
namespace {

using namespace std::chrono_literals;

// The container's watcher replaced by one whose own thread never reads: the kernel keeps every
// change in its queue, as it does for a moment whenever that thread is behind (a loaded
// machine, a burst of changes). Quitting right after a save meets exactly that.
class ExitFlushBehindTheNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder());
    project_id_ = ASSERT_OK(container().register_project(folder().string(), std::nullopt, std::nullopt)).id;
    auto slot = container().watcher_slot()->lock();
    ASSERT_TRUE(slot.has_value());
    **slot = ASSERT_OK(FileWatcher::create(500ms, {.defer_notifier = true}));
    ASSERT_OK((**slot)->watch_project(project_id_, folder()));
  }

  CoreServiceContainer& container() { return fixture_.container(); }
  std::filesystem::path folder() const { return fixture_.dir().path() / "project"; }
  void edit(const std::string& name, std::string_view text) { fixture_.dir().write("project/" + name, text); }
  std::set<std::string> queued() {
    std::set<std::string> paths;
    const auto changes = container().list_pending_changes(project_id_, std::nullopt).value();
    for (const auto& change : changes) paths.insert(change.relative_path);
    return paths;
  }

  testing::ContainerFixture fixture_;
  std::string project_id_;
};

TEST_F(ExitFlushBehindTheNotifierTest, FindsTheSavesMadeJustBeforeThatTheWatchersThreadHasNotRead) {
  edit("AGENTS.md", "saved");
  edit("AGENTS.md", "saved again");
  edit("CLAUDE.md", "saved just before quitting");
  // A folder made just before, with a file in it: the folder's own watch did not exist yet
  // when the file was written.
  edit(".claude/commands/review.md", "review");
  ASSERT_TRUE(ASSERT_OK(container().flush_watcher_events()).empty())
      << "the periodic flush only takes what the watcher's thread read";

  // The flush's own limit only bounds a failure here: this is about what it finds.
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), testing::failure_deadline())), 3u);
  EXPECT_EQ(queued(), (std::set<std::string>{"AGENTS.md", "CLAUDE.md", ".claude/commands/review.md"}));
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), testing::failure_deadline())), 0u) << "each save counts once";
}

}  // namespace
}  // namespace mq::service
