/*
 * Hands lines from callers to one worker through a bounded deque guarded by a mutex. write appends
 * and wakes the worker, serve swaps out the backlog and writes it with the mutex released, and
 * shutdown sets the stop flag and waits for the worker to report that it has finished.
 */
#include "core/logging/async_line_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace mq::logging {

// Shared by the queue and its worker, so that a worker left running after a timed-out
// shutdown still has everything it touches.
struct AsyncLineQueue::State {
  State(std::unique_ptr<LineWriter> target, std::size_t capacity) : target(std::move(target)), capacity(capacity) {}

  std::unique_ptr<LineWriter> target;
  const std::size_t capacity;

  std::mutex mutex;
  std::condition_variable wake_worker;
  std::condition_variable worker_done;
  std::deque<std::string> lines;
  bool stopping = false;
  bool finished = false;
  std::thread worker;
};

AsyncLineQueue::AsyncLineQueue(std::unique_ptr<LineWriter> target, std::size_t capacity)
    : state_(std::make_shared<State>(std::move(target), capacity)) {
  state_->worker = std::thread([state = state_] { serve(state); });
}

AsyncLineQueue::~AsyncLineQueue() {
  shutdown();
}

WriteStatus AsyncLineQueue::write(std::string_view text) {
  std::string line(text);  // copied before taking the lock
  {
    std::lock_guard lock(state_->mutex);
    // Capacity counts waiting lines only; a batch the worker has already taken no longer uses any
    // of it.
    if (state_->stopping || state_->lines.size() >= state_->capacity) return WriteStatus::Written;
    state_->lines.push_back(std::move(line));
  }
  state_->wake_worker.notify_one();
  return WriteStatus::Written;
}

void AsyncLineQueue::shutdown(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  // The thread was moved out by an earlier shutdown, as when the destructor follows an explicit
  // call.
  if (!state_->worker.joinable()) return;
  state_->stopping = true;
  state_->wake_worker.notify_one();
  // The wait releases the mutex, which the worker needs to take the last lines and set finished.
  const bool finished = state_->worker_done.wait_for(lock, wait, [&] { return state_->finished; });
  std::thread worker = std::move(state_->worker);
  lock.unlock();
  if (finished) {
    worker.join();
  } else {
    worker.detach();
  }
}

void AsyncLineQueue::serve(const std::shared_ptr<State>& state) {
  std::deque<std::string> batch;
  std::unique_lock lock(state->mutex);
  while (true) {
    state->wake_worker.wait(lock, [&] { return state->stopping || !state->lines.empty(); });
    // Stopping alone does not end the loop: queued lines are taken first, and write adds none once
    // stopping is set.
    if (state->lines.empty()) break;  // stopping, and everything is written
    batch.swap(state->lines);
    lock.unlock();
    for (const std::string& line : batch) state->target->write(line);
    state->target->flush();
    batch.clear();
    lock.lock();
  }
  state->finished = true;
  state->worker_done.notify_all();
}

}  // namespace mq::logging
