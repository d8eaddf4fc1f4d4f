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

// The console of the process-wide loggers, installed on first use and kept until the test
// program ends. Those loggers take their outputs only once per process, so every test that
// reads what the core logged shares this one console and searches it for its own lines.
[[nodiscard]] CapturedConsole& process_log_console();

}  // namespace mq::testing
