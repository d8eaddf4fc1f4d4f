#include "desktop/app/serial_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "support/waiting.h"

namespace mq::desktop {
namespace {

// The page's synchronous commands: run in the order posted, one at a time, on one thread
// that is not the poster's (the main loop's).
TEST(SerialWorkerTest, RunsJobsInPostOrderOnOneThreadOfItsOwn) {
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::promise<void> done;
  {
    SerialWorker worker;
    for (int i = 0; i < 200; ++i) {
      worker.post([&, i] {
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
      });
    }
    worker.post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(testing::failure_deadline()), std::future_status::ready);
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialWorkerTest, JobsPostedBeforeTheEndStillRun) {
  int ran = 0;
  {
    SerialWorker worker;
    for (int i = 0; i < 50; ++i) worker.post([&] { ++ran; });
  }
  EXPECT_EQ(ran, 50);
}

}  // namespace
}  // namespace mq::desktop
