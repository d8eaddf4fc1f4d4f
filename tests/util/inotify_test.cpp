#include "core/util/inotify.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <thread>

#include "support/result_assertions.h"
#include "support/temp_dir.h"

namespace mq::util {
namespace {

using namespace std::chrono_literals;

TEST(InotifyTest, ReportsNamedEntriesOfAWatchedFolder) {
  testing::TempDir dir;
  auto inotify = ASSERT_OK(Inotify::create());
  const int watch = ASSERT_OK(inotify.add_watch(dir.path(), IN_CREATE | IN_MOVED_TO));
  EXPECT_TRUE(ASSERT_OK(inotify.read_available()).empty());

  dir.write("AGENTS.md", "x");
  ASSERT_TRUE(ASSERT_OK(inotify.wait(10s)));
  const auto events = ASSERT_OK(inotify.read_available());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().watch, watch);
  EXPECT_EQ(events.front().name, "AGENTS.md");  // the kernel's NUL padding is not part of it
  EXPECT_NE(events.front().mask & IN_CREATE, 0U);
}

TEST(InotifyTest, WakeEndsAWaitAndFailuresCarryTheSystemText) {
  testing::TempDir dir;
  auto inotify = ASSERT_OK(Inotify::create());
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    inotify.wake();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ASSERT_OK(inotify.wait(60s)));
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  EXPECT_ERROR(inotify.add_watch(dir.path() / "missing", IN_CREATE), ErrorCode::IoError,
               "inotify_add_watch: No such file or directory");
}

}  // namespace
}  // namespace mq::util
