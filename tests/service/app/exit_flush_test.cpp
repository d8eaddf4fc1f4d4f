#include "core/service/app/diagnostics_service.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"
#include "support/waiting.h"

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

  // Flushes until something is written and returns how much; the flush's own limit only
  // bounds a failure here.
  std::uint64_t flush_until_written() {
    std::uint64_t written = 0;
    EXPECT_TRUE(testing::wait_until(
        [&] {
          const auto flushed = flush_on_exit(container(), testing::failure_deadline());
          EXPECT_TRUE(flushed.has_value());
          written = flushed.value_or(0);
          return !flushed || written > 0;
        },
        "the exit flush writes the edit"));
    return written;
  }

  std::size_t queued() { return container().list_pending_changes(project_id_, std::nullopt).value().size(); }

  testing::ContainerFixture fixture_;
  std::string project_id_;
};

TEST_F(ExitFlushTest, WritesWhatTheWatcherCollectedOnceAndCountsIt) {
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), testing::failure_deadline())), 0u);
  edit("AGENTS.md", "one");
  edit("AGENTS.md", "two");
  edit("AGENTS.md", "three");
  EXPECT_EQ(flush_until_written(), 1u) << "several edits of one path count once";
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(ASSERT_OK(flush_on_exit(container(), testing::failure_deadline())), 0u);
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
  EXPECT_EQ(flush_until_written(), 1u);
  EXPECT_EQ(queued(), 1u);
}

TEST_F(ExitFlushTest, ChangesLeftWhenTheLimitRunsOutWaitForTheNextFlush) {
  edit("AGENTS.md", "a");
  edit("CLAUDE.md", "b");
  // Until the watcher has seen both edits: a flush past its deadline still drains, evaluates
  // nothing and keeps every candidate for the next flush.
  std::size_t written = 0;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        const auto late = container().flush_watcher_events_until(std::chrono::steady_clock::now());
        EXPECT_TRUE(late.has_value() && late->empty()) << "nothing is evaluated after the deadline";
        const auto flushed = container().flush_watcher_events();
        EXPECT_TRUE(flushed.has_value());
        written += flushed ? flushed->size() : 0;
        return written >= 2;
      },
      "both edits are written"));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(queued(), 2u);
}

TEST_F(ExitFlushTest, APoisonedLockIsTheFlushError) {
  fixture_.poison_database_lock();
  EXPECT_ERROR(flush_on_exit(container(), 500ms), ErrorCode::InternalError, "Failed to acquire database lock");
}

}  // namespace
}  // namespace mq::service
