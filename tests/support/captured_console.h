#pragma once

#include "core/logging/line_writer.h"

#include <mutex>
#include <string>
#include <string_view>

namespace mq::testing {

// A log console that keeps every line written to it, for tests that check what was logged.
class CapturedConsole final : public logging::LineWriter {
 public:
  logging::WriteStatus write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_.append(text);
    return logging::WriteStatus::Written;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace mq::testing
