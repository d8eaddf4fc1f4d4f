#include "core/service/app/diagnostics_service.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace mq::service {
namespace {

using namespace std::chrono_literals;

// A registered folder whose edits the container's real watcher collects.
class ExitFlushTest : public ::testing::Test {
 protected:
  ExitFlushTest() {
    std::filesystem::create_directories(folder());
    project_id_ = container().register_project(folder().string(), std::nullopt, std::nullopt).value().id;
  }

  CoreServiceContainer& container() { return fixture_.container(); }
  std::filesystem::path folder() const { return fixture_.dir().path() / "project"; }
  void edit(std::string_view name, std::string_view text) {
    fixture_.dir().write("project/" + std::string(name), text);
  }

  // Flushes with the limit until something is written (a minute bounds a failure).
  std::uint64_t flush_until_written(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const auto written = flush_on_exit(container(), limit);
      EXPECT_TRUE(written.has_value());
      if (!written || *written > 0 || std::chrono::steady_clock::now() > give_up) return written.value_or(0);
      std::this_thread::sleep_for(10ms);
    }
  }

  std::size_t queued() { return container().list_pending_changes(project_id_, std::nullopt).value().size(); }

  testing::ContainerFixture fixture_;
  std::string project_id_;
};

TEST_F(ExitFlushTest, WritesWhatTheWatcherCollectedOnceAndCountsIt) {
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), 3000ms)), 0u);
  edit("AGENTS.md", "one");
  edit("AGENTS.md", "two");
  edit("AGENTS.md", "three");
  EXPECT_EQ(flush_until_written(3000ms), 1u) << "several edits of one path count once";
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), 3000ms)), 0u);
}

TEST_F(ExitFlushTest, WhileTheDatabaseIsHeldItGivesUpAtItsLimitAndLosesNothing) {
  edit("AGENTS.md", "written while the database is busy");
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    (void)container().with_database([&](storage::Database&) -> VoidResult {
      holding.set_value();
      release.get_future().wait();
      return {};
    });
  });
  holding.get_future().wait();
  // The holder keeps the lock until after this returns, so waiting for it would never end.
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), 0ms)), 0u);
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), 50ms)), 0u);
  release.set_value();
  holder.join();
  EXPECT_EQ(flush_until_written(3000ms), 1u);
  EXPECT_EQ(queued(), 1u);
}

TEST_F(ExitFlushTest, ChangesLeftWhenTheLimitRunsOutWaitForTheNextFlush) {
  edit("AGENTS.md", "a");
  edit("CLAUDE.md", "b");
  // Let the watcher see both edits: a flush past its deadline still drains, evaluates nothing
  // and keeps every candidate.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  std::size_t written = 0;
  while (written < 2 && std::chrono::steady_clock::now() < give_up) {
    const auto late = ASSERT_OK(container().flush_watcher_events_until(std::chrono::steady_clock::now()));
    EXPECT_TRUE(late.empty()) << "nothing is evaluated after the deadline";
    std::this_thread::sleep_for(10ms);
    written += ASSERT_OK(container().flush_watcher_events()).size();
  }
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(queued(), 2u);
}

TEST_F(ExitFlushTest, APoisonedLockIsTheFlushError) {
  fixture_.poison_database_lock();
  EXPECT_ERROR(flush_on_exit(container(), 500ms), ErrorCode::InternalError, "Failed to acquire database lock");
}

}  // namespace
}  // namespace mq::service
