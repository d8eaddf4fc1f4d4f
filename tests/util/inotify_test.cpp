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

// Whatever the kernel holds is read at once, also more than one ordinary read takes: what a
// caller that must see every change made so far (the flush before quitting) needs.
TEST(InotifyTest, ReadQueuedTakesEverythingQueuedEvenBeyondOneReadsShare) {
  testing::TempDir dir;
  auto inotify = ASSERT_OK(Inotify::create());
  (void)ASSERT_OK(inotify.add_watch(dir.path(), IN_CREATE));
  EXPECT_TRUE(ASSERT_OK(inotify.read_queued()).empty());

  // Each record carries its name: some 6000 long ones hold more than one ordinary read takes.
  constexpr int kFiles = 6000;
  const std::string long_name(200, 'n');
  for (int i = 0; i < kFiles; ++i) dir.write(long_name + std::to_string(i), "");
  const auto first_share = ASSERT_OK(inotify.read_available());
  ASSERT_LT(first_share.size(), static_cast<std::size_t>(kFiles)) << "one ordinary read took everything";
  const auto rest = ASSERT_OK(inotify.read_queued());
  EXPECT_EQ(first_share.size() + rest.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(rest.back().name, long_name + std::to_string(kFiles - 1));
  EXPECT_TRUE(ASSERT_OK(inotify.read_queued()).empty());
}

}  // namespace
}  // namespace mq::util
