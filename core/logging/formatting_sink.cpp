#include "core/logging/formatting_sink.h"

#include "core/logging/control_escape.h"

#include <spdlog/pattern_formatter.h>

#include <string_view>

namespace mq::logging {
namespace {

// Time stamp in UTC, the level (coloured between %^ and %$), then the target when shown.
constexpr const char* kConsolePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v";
constexpr const char* kFilePattern = "%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v";

constexpr std::string_view kResetColour = "\033[m";

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "\033[37m";
    case spdlog::level::debug:
      return "\033[36m";
    case spdlog::level::info:
      return "\033[32m";
    case spdlog::level::warn:
      return "\033[33m\033[1m";
    case spdlog::level::err:
      return "\033[31m\033[1m";
    case spdlog::level::critical:
      return "\033[1m\033[41m";
    default:
      return "";
  }
}

}  // namespace

FormattingSink::FormattingSink(TargetDisplay target, Colours colours, SanitizingWriter writer)
    : formatter_(std::make_unique<spdlog::pattern_formatter>(
          target == TargetDisplay::Shown ? kFilePattern : kConsolePattern, spdlog::pattern_time_type::utc)),
      colours_(colours),
      writer_(std::move(writer)) {}

std::string FormattingSink::format(const spdlog::details::log_msg& message) {
  // The message is escaped before the time stamp, level and colours are put around it: text
  // from outside (a redirect's error description, a server's answer) must not start a line of
  // its own, while the colours this sink adds are its own control characters.
  const std::string payload =
      escape_control_characters(std::string_view(message.payload.data(), message.payload.size()));
  spdlog::details::log_msg escaped = message;
  escaped.payload = spdlog::string_view_t(payload.data(), payload.size());
  spdlog::memory_buf_t buffer;
  {
    std::lock_guard lock(format_mutex_);
    formatter_->format(escaped, buffer);
  }
  const std::string_view line(buffer.data(), buffer.size());
  // The formatter marks where the level stands on the message it formatted.
  const std::size_t start = escaped.color_range_start;
  const std::size_t end = escaped.color_range_end;
  if (colours_ == Colours::Off || end <= start || end > line.size()) return std::string(line);
  std::string coloured;
  coloured.reserve(line.size() + 16);
  coloured.append(line.substr(0, start));
  coloured.append(level_colour(message.level));
  coloured.append(line.substr(start, end - start));
  coloured.append(kResetColour);
  coloured.append(line.substr(end));
  return coloured;
}

void FormattingSink::log(const spdlog::details::log_msg& message) {
  // Sanitising and writing happen outside the lock: the writer is thread-safe, and a slow line
  // must not hold up other threads' formatting.
  writer_.write(format(message));
}

void FanOutSink::install(Outputs outputs) {
  outputs_.store(std::make_shared<const Outputs>(std::move(outputs)));
}

void FanOutSink::log(const spdlog::details::log_msg& message) {
  const std::shared_ptr<const Outputs> outputs = outputs_.load();
  for (const auto& output : *outputs) {
    if (output->should_log(message.level)) output->log(message);
  }
}

void FanOutSink::flush() {
  const std::shared_ptr<const Outputs> outputs = outputs_.load();
  for (const auto& output : *outputs) output->flush();
}

}  // namespace mq::logging
