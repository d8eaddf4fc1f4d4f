#pragma once

#include "core/logging/line_writer.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace mq::logging {

// A bounded queue of lines in front of a slow writer (the log file), served by one worker
// thread, the only thread that touches the target. A line that finds the queue full is
// dropped: the caller never waits for the target.
class AsyncLineQueue final : public LineWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  explicit AsyncLineQueue(std::unique_ptr<LineWriter> target, std::size_t capacity = kDefaultCapacity);
  // Shuts down with the default wait.
  ~AsyncLineQueue() override;
  AsyncLineQueue(const AsyncLineQueue&) = delete;
  AsyncLineQueue& operator=(const AsyncLineQueue&) = delete;

  // Queues a copy of the text, or drops it when the queue is full or shut down; always Written
  // (a dropped line is not an error the logging caller could act on).
  WriteStatus write(std::string_view text) override;

  // Lets the worker write every queued line, then stops it. Waits at most `wait`; a worker
  // still busy after that is left to finish on its own.
  void shutdown(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  struct State;
  // Takes the whole backlog at once so the lock is held only for a swap, never for a write.
  static void serve(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace mq::logging
