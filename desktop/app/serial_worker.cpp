/*
 * Queues jobs under a mutex and runs them on one thread, which sleeps while the queue is empty.
 */
#include "desktop/app/serial_worker.h"

namespace mq::desktop {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Reached with an empty queue only when stopping, so jobs already queued still run first.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked while the job runs, so that other threads, or the job itself, can post.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace mq::desktop
