#pragma once

#include "core/model/pending_change.h"
#include "core/result.h"
#include "desktop/app/app_handle.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mq::desktop {

inline constexpr std::string_view kContextChangedEvent = "context-changed";

// Writes what the change watcher collected into the pending-change queue once a second for
// the life of the application, and tells the page ("context-changed", payload null) after a
// flush that wrote anything. The first flush runs at once; a flush that takes longer than the
// period is followed at once by the ticks that fell due, one each, until the schedule is
// caught up. A failed flush is dropped; the next tick tries again.
class ContextFlushTask {
 public:
  using Flush = std::function<Result<std::vector<model::PendingChange>>()>;

  ContextFlushTask(Flush flush, std::shared_ptr<AppHandle> handle,
                   std::chrono::milliseconds period = std::chrono::seconds(1));
  // Stops the loop (the application never does; tests and a clean exit do).
  ~ContextFlushTask();
  ContextFlushTask(const ContextFlushTask&) = delete;
  ContextFlushTask& operator=(const ContextFlushTask&) = delete;

  // One flush and its event, as each tick runs it.
  static void flush_once(const Flush& flush, AppHandle& handle);

 private:
  void run();

  Flush flush_;
  std::shared_ptr<AppHandle> handle_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mq::desktop
