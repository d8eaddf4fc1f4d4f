/*
 * Hands out one spdlog logger per target and ties them all to the same fan-out sink. A handle's
 * enabled and write go straight to the logger it points at, without the registry's mutex. That
 * mutex guards the logger map, the filter and the installed flag, so a logger made just before or
 * just after install ends up with the installed level either way.
 */
#include "core/logging/logger_registry_state.h"

namespace mq::logging {

spdlog::level::level_enum to_spdlog_level(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Critical:
      return spdlog::level::critical;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

bool Logger::enabled(Level level) const {
  return impl_->should_log(to_spdlog_level(level));
}

void Logger::write(Level level, std::string_view message) const {
  impl_->log(to_spdlog_level(level), spdlog::string_view_t(message.data(), message.size()));
}

Logger logger(std::string_view target) {
  return LoggerRegistry::process_wide().logger(target);
}

LoggerRegistry::LoggerRegistry() : state_(std::make_unique<State>()) {}

LoggerRegistry::~LoggerRegistry() = default;

LoggerRegistry& LoggerRegistry::process_wide() {
  // Never destroyed: Logger handles hold raw pointers into it for the life of the process.
  static auto* const registry = new LoggerRegistry();
  return *registry;
}

Logger LoggerRegistry::logger(std::string_view target) {
  // The raw pointer stays good because the map keeps a shared_ptr to the logger and no entry is
  // ever erased; the handle must not outlive the registry.
  return Logger(state_->spdlog_logger(target).get());
}

std::shared_ptr<spdlog::logger> LoggerRegistry::State::spdlog_logger(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (auto found = loggers_.find(target); found != loggers_.end()) return found->second;
  auto made = make_logger(target);
  loggers_.emplace(std::string(target), made);
  return made;
}

// Reads filter_, so the caller must hold mutex_.
std::shared_ptr<spdlog::logger> LoggerRegistry::State::make_logger(std::string_view target) const {
  auto made = std::make_shared<spdlog::logger>(std::string(target), fan_out_);
  made->set_level(to_spdlog_level(filter_.level_for(target)));
  // The outputs drop a line they cannot write; nothing is to be reported on standard error.
  made->set_error_handler([](const std::string&) {});
  return made;
}

bool LoggerRegistry::State::install(const LevelFilter& filter, FanOutSink::Outputs outputs) {
  std::lock_guard lock(mutex_);
  if (installed_) return false;
  installed_ = true;
  filter_ = filter;
  // Loggers made earlier took their level from the default filter; without this loop they would
  // keep it.
  for (const auto& [target, existing] : loggers_) existing->set_level(to_spdlog_level(filter_.level_for(target)));
  fan_out_->install(std::move(outputs));
  return true;
}

}  // namespace mq::logging
