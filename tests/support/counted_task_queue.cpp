#include "support/counted_task_queue.h"

namespace mq::testing {

void ServerActivity::begin() {
  std::lock_guard lock(mutex_);
  ++active_;
}

void ServerActivity::end() {
  std::lock_guard lock(mutex_);
  --active_;
}

bool ServerActivity::idle() const {
  std::lock_guard lock(mutex_);
  return active_ == 0;
}

CountedTaskQueue::CountedTaskQueue(std::shared_ptr<ServerActivity> activity, size_t threads)
    : activity_(std::move(activity)) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

CountedTaskQueue::~CountedTaskQueue() {
  shutdown();
}

void CountedTaskQueue::enqueue(std::function<void()> task) {
  activity_->begin();
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void CountedTaskQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void CountedTaskQueue::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    // Destroyed before the connection stops counting: its release is work too.
    task = nullptr;
    activity_->end();
  }
}

void count_connections(httplib::Server& server, const std::shared_ptr<ServerActivity>& activity) {
  server.new_task_queue = [activity] { return new CountedTaskQueue(activity, CPPHTTPLIB_THREAD_POOL_COUNT); };
}

}  // namespace mq::testing
