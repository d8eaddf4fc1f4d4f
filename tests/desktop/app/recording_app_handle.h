#pragma once

#include "desktop/app/app_handle.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/waiting.h"

namespace mq::testing {

// An application handle that keeps every emission, in order, and lets a test wait for them.
class RecordingAppHandle final : public desktop::AppHandle {
 public:
  void emit(std::string_view event, const desktop::json::Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    }
    changed_.notify_all();
  }

  // Waits until at least `count` events arrived (the deadline only bounds a failure).
  std::vector<std::pair<std::string, desktop::json::Json>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, failure_deadline(), [&] { return events_.size() >= count; });
    return events_;
  }

  std::vector<std::pair<std::string, desktop::json::Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, desktop::json::Json>> events_;
};

}  // namespace mq::testing
