/*
 * Runs a flush on a thread of its own at fixed ticks until the destructor raises the stop flag,
 * wakes the thread and joins it.
 */
#include "desktop/app/context_flush_task.h"

namespace mq::desktop {

ContextFlushTask::ContextFlushTask(Flush flush, std::shared_ptr<AppHandle> handle, std::chrono::milliseconds period)
    : flush_(std::move(flush)), handle_(std::move(handle)), period_(period), thread_([this] { run(); }) {}

ContextFlushTask::~ContextFlushTask() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  thread_.join();
}

void ContextFlushTask::flush_once(const Flush& flush, AppHandle& handle) {
  auto written = flush();
  if (written && !written->empty()) handle.emit(kContextChangedEvent, nullptr);
}

void ContextFlushTask::run() {
  auto next_tick = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_signal_.wait_until(lock, next_tick, [this] { return stopping_; })) return;
    // Flushing without the lock lets the destructor set the flag meanwhile; it still waits in join
    // for this flush to end.
    lock.unlock();
    flush_once(flush_, *handle_);
    lock.lock();
    next_tick += period_;
  }
}

}  // namespace mq::desktop
