#pragma once

#include "core/logging/async_line_queue.h"
#include "core/logging/daily_file_writer.h"
#include "core/logging/environment.h"
#include "core/logging/line_writer.h"
#include "core/logging/logger.h"
#include "core/result.h"

#include <filesystem>
#include <memory>

namespace mq::logging {

class LoggerRegistry;

// Keeps the log file's worker running. Releasing it writes every line still queued (waiting
// a bounded time) and stops the worker; lines logged afterwards reach the console only.
class LoggingGuard {
 public:
  explicit LoggingGuard(std::shared_ptr<AsyncLineQueue> file_queue) : file_queue_(std::move(file_queue)) {}
  LoggingGuard(LoggingGuard&&) noexcept = default;
  LoggingGuard& operator=(LoggingGuard&&) noexcept = default;
  LoggingGuard(const LoggingGuard&) = delete;
  LoggingGuard& operator=(const LoggingGuard&) = delete;
  ~LoggingGuard();

 private:
  std::shared_ptr<AsyncLineQueue> file_queue_;
};

// What init_logging takes from the process; replaceable in tests.
struct LoggingOptions {
  EnvironmentLookup environment = process_environment();
  WallClock clock = system_wall_clock();
  std::shared_ptr<LineWriter> console = std::make_shared<StdoutWriter>();
  std::size_t file_queue_capacity = AsyncLineQueue::kDefaultCapacity;
};

inline constexpr const char* kLogFilePrefix = "marrowquill.log";

// Installs the process-wide logging: every line goes, sanitised, to standard output (no
// target, coloured unless NO_COLOR is set) and to "marrowquill.log.<UTC date>" in the folder
// (with the target, no colours), and into the recent-log ring. The level filter comes from
// SPDLOG_LEVEL when all its directives parse, else info for the program's own modules and
// warn for the rest. Records sent to spdlog's default logger by libraries join in. A second
// call installs nothing and is not an error. Fails when the folder cannot be created or
// today's file cannot be opened.
[[nodiscard]] Result<LoggingGuard> init_logging(const std::filesystem::path& log_folder);

// The same for a given registry and process surroundings, without the library bridge.
[[nodiscard]] Result<LoggingGuard> init_logging(const std::filesystem::path& log_folder, LoggerRegistry& registry,
                                                LoggingOptions options);

}  // namespace mq::logging
