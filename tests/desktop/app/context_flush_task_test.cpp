#include "desktop/app/context_flush_task.h"

#include "recording_app_handle.h"
#include "support/container_fixture.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace mq::desktop {
namespace {

using namespace std::chrono_literals;

// The real container and watcher: an edit of a tracked file becomes one "context-changed"
// (payload null) and a pending change; nothing else raises one.
TEST(ContextFlushTaskTest, AnEditRaisesOneContextChangedAndThePendingChange) {
  testing::ContainerFixture fixture;
  auto& container = fixture.container();
  const auto folder = fixture.dir().path() / "project";
  std::filesystem::create_directories(folder);
  const auto project = container.register_project(folder.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(project.has_value());
  fixture.dir().write("project/notes.bin", "an untracked file");

  auto handle = std::make_shared<testing::RecordingAppHandle>();
  auto flushes = std::make_shared<std::atomic<int>>(0);
  ContextFlushTask task(
      [&container, flushes] {
        ++*flushes;
        return container.flush_watcher_events();
      },
      handle, 20ms);
  // Saved as editors save, under another name and renamed into place: a file written where it
  // stands is empty between its creation and its bytes, and a tick that falls there sees the
  // edit as two changes (two events).
  fixture.dir().write("project/AGENTS.md.partial", "first");
  std::filesystem::rename(folder / "AGENTS.md.partial", folder / "AGENTS.md");

  const auto events = handle->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "context-changed");
  EXPECT_TRUE(events[0].second.is_null());
  const auto queued = container.list_pending_changes(project->id, std::nullopt);
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->size(), 1u);

  // Later ticks find nothing and say nothing.
  const int seen = flushes->load();
  ASSERT_TRUE(testing::wait_until([&] { return flushes->load() >= seen + 5; }, "five more ticks"));
  EXPECT_EQ(handle->events().size(), 1u);
}

TEST(ContextFlushTaskTest, AFailedFlushIsDroppedAndTheNextTickTriesAgain) {
  auto handle = std::make_shared<testing::RecordingAppHandle>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  ContextFlushTask task(
      [calls]() -> Result<std::vector<model::PendingChange>> {
        if (++*calls < 3) return fail(database_lock_error());
        return std::vector<model::PendingChange>(1);
      },
      handle, 5ms);
  const auto events = handle->wait_for(1);
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].first, "context-changed");
  EXPECT_GE(calls->load(), 3);
}

}  // namespace
}  // namespace mq::desktop
