#include "core/util/inotify.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <future>

#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace mq::util {
namespace {

TEST(InotifyTest, ReportsNamedEntriesOfAWatchedFolder) {
  testing::TempDir dir;
  auto inotify = ASSERT_OK(Inotify::create());
  const int watch = ASSERT_OK(inotify.add_watch(dir.path(), IN_CREATE | IN_MOVED_TO));
  EXPECT_TRUE(ASSERT_OK(inotify.read_available()).empty());

  dir.write("AGENTS.md", "x");
  ASSERT_TRUE(ASSERT_OK(inotify.wait(testing::failure_deadline())));
  const auto events = ASSERT_OK(inotify.read_available());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().watch, watch);
  EXPECT_EQ(events.front().name, "AGENTS.md");  // the kernel's NUL padding is not part of it
  EXPECT_NE(events.front().mask & IN_CREATE, 0U);
}

TEST(InotifyTest, WakeEndsAWaitAndFailuresCarryTheSystemText) {
  testing::TempDir dir;
  auto inotify = ASSERT_OK(Inotify::create());
  // The wait's own limit is twice the test's deadline, so only the wake can end it in time;
  // whether the wake comes before the wait starts or during it, the wait returns.
  const auto wait_limit = 2 * testing::failure_deadline();
  auto waiting = std::async(std::launch::async, [&] { return inotify.wait(wait_limit); });
  inotify.wake();
  ASSERT_EQ(waiting.wait_for(testing::failure_deadline()), std::future_status::ready) << "the wake was not seen";
  EXPECT_FALSE(ASSERT_OK(waiting.get()));

  EXPECT_ERROR(inotify.add_watch(dir.path() / "missing", IN_CREATE), ErrorCode::IoError,
               "inotify_add_watch: No such file or directory");
}

}  // namespace
}  // namespace mq::util
