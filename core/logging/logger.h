#pragma once

#include "core/logging/level_filter.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace spdlog {
class logger;
}

namespace mq::logging {

// The handle through which code logs for one target, the module path of the code that logs
// ("marrowquill_core::storage::db"). Cheap to copy; valid for the life of the process.
// Messages are formatted only when the target's level is enabled; both log outputs sanitise
// every line, so no caller needs to redact anything itself.
//
//   const auto log = mq::logging::logger("marrowquill_core::storage::db");
//   log.info("Opened database at {}", path.string());
class Logger {
 public:
  explicit Logger(spdlog::logger* impl) : impl_(impl) {}

  [[nodiscard]] bool enabled(Level level) const;
  // The message as is, without formatting.
  void write(Level level, std::string_view message) const;

  template <typename... Args>
  void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(level)) write(level, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::Trace, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::Debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::Info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::Warn, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::Error, format, std::forward<Args>(args)...);
  }

 private:
  spdlog::logger* impl_;
};

// The process-wide logger for a target. May be called before init_logging; such loggers pick
// up the outputs and the level filter once logging is installed.
[[nodiscard]] Logger logger(std::string_view target);

}  // namespace mq::logging
