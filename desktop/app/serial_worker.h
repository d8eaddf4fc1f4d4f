#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mq::desktop {

// One thread that runs the posted jobs one after another, in the order they were posted.
// The page's synchronous commands run here, off the main loop, so a long one (a scan of a
// large tree, a backup) never stops the window from painting, while they still run in order.
class SerialWorker {
 public:
  SerialWorker();
  // Runs the jobs already posted, then stops.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mq::desktop
