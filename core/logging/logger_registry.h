#pragma once

#include "core/logging/logger.h"

#include <memory>
#include <string_view>

namespace mq::logging {

// The loggers of one process, one per target, all writing to the outputs installed by
// init_logging. Tests build their own; the program uses process_wide().
class LoggerRegistry {
 public:
  LoggerRegistry();
  ~LoggerRegistry();
  LoggerRegistry(const LoggerRegistry&) = delete;
  LoggerRegistry& operator=(const LoggerRegistry&) = delete;

  static LoggerRegistry& process_wide();

  [[nodiscard]] Logger logger(std::string_view target);

  // The spdlog side, for the logging set-up (logger_registry_state.h).
  struct State;
  [[nodiscard]] State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace mq::logging
