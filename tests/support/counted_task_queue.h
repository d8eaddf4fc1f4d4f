#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mq::testing {

// How many connections a loopback server is serving. A test that forks waits until none is:
// a child forked while a server thread is inside the allocator inherits its lock held and
// stops at its first allocation (the sanitizers' allocator is not made safe across a fork).
class ServerActivity {
 public:
  void begin();
  void end();
  // Whether no connection is being served now.
  [[nodiscard]] bool idle() const;

 private:
  mutable std::mutex mutex_;
  size_t active_ = 0;
};

// The server's task queue: its own workers, each connection counted in `activity` from the
// moment it is queued until its work is done and its task destroyed, so that an idle server's
// threads only wait.
class CountedTaskQueue : public httplib::TaskQueue {
 public:
  CountedTaskQueue(std::shared_ptr<ServerActivity> activity, size_t threads);
  ~CountedTaskQueue() override;
  CountedTaskQueue(const CountedTaskQueue&) = delete;
  CountedTaskQueue& operator=(const CountedTaskQueue&) = delete;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void work();

  std::shared_ptr<ServerActivity> activity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Gives the server a CountedTaskQueue counting in `activity`, with as many workers as
// cpp-httplib's own pool has.
void count_connections(httplib::Server& server, const std::shared_ptr<ServerActivity>& activity);

}  // namespace mq::testing
