#pragma once

#include "core/logging/sanitizing_writer.h"

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mq::logging {

enum class TargetDisplay { Hidden, Shown };
enum class Colours { Off, On };

// One log output: formats each record into one line (UTC time stamp, level, the target when
// shown, the message) and hands it to its SanitizingWriter in one write. The layout is fixed;
// set_pattern and set_formatter are ignored.
class FormattingSink final : public spdlog::sinks::sink {
 public:
  FormattingSink(TargetDisplay target, Colours colours, SanitizingWriter writer);

  void log(const spdlog::details::log_msg& message) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::string format(const spdlog::details::log_msg& message);

  std::mutex format_mutex_;  // the formatter caches the time stamp between calls
  std::unique_ptr<spdlog::formatter> formatter_;
  const Colours colours_;
  SanitizingWriter writer_;
};

// The one sink every logger holds: passes each record to the installed outputs in order.
// Before installation there are none and records go nowhere.
class FanOutSink final : public spdlog::sinks::sink {
 public:
  using Outputs = std::vector<std::shared_ptr<spdlog::sinks::sink>>;

  void install(Outputs outputs);

  void log(const spdlog::details::log_msg& message) override;
  void flush() override;
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::atomic<std::shared_ptr<const Outputs>> outputs_{std::make_shared<const Outputs>()};
};

}  // namespace mq::logging
