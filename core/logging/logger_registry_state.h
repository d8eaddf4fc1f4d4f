#pragma once

#include "core/logging/formatting_sink.h"
#include "core/logging/level_filter.h"
#include "core/logging/logger_registry.h"

#include <spdlog/logger.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace mq::logging {

[[nodiscard]] spdlog::level::level_enum to_spdlog_level(Level level);

// Every logger holds the one fan-out sink, so outputs installed later reach loggers made
// earlier; their levels are reset from the installed filter.
struct LoggerRegistry::State {
  [[nodiscard]] std::shared_ptr<spdlog::logger> spdlog_logger(std::string_view target);

  // Sets the outputs and the filter, for the loggers made so far and later ones. Only the
  // first call counts; later ones change nothing and return false.
  bool install(const LevelFilter& filter, FanOutSink::Outputs outputs);

 private:
  std::shared_ptr<spdlog::logger> make_logger(std::string_view target) const;

  std::mutex mutex_;
  LevelFilter filter_ = LevelFilter::default_filter();
  bool installed_ = false;
  std::shared_ptr<FanOutSink> fan_out_ = std::make_shared<FanOutSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

}  // namespace mq::logging
