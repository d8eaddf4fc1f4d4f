#include "core/logging/logging.h"

#include "core/logging/formatting_sink.h"
#include "core/logging/logger_registry_state.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace mq::logging {
namespace {

Colours console_colours(const EnvironmentLookup& environment) {
  const std::optional<std::string> no_color = environment("NO_COLOR");
  return no_color && !no_color->empty() ? Colours::Off : Colours::On;
}

// spdlog's own default logger (unnamed, one colour sink on standard output), as opposed to
// one a library or the application has put in its place.
bool is_stock_default_logger(const std::shared_ptr<spdlog::logger>& current) {
  if (current == nullptr) return true;
  const auto& sinks = current->sinks();
  return current->name().empty() && sinks.size() == 1 &&
         std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sinks.front()) != nullptr;
}

}  // namespace

LoggingGuard::~LoggingGuard() {
  if (file_queue_ != nullptr) file_queue_->shutdown();
}

Result<LoggingGuard> init_logging(const std::filesystem::path& log_folder, LoggerRegistry& registry,
                                  LoggingOptions options) {
  auto file = MQ_TRY(DailyFileWriter::open(log_folder, kLogFilePrefix, options.clock));
  auto file_queue = std::make_shared<AsyncLineQueue>(std::move(file), options.file_queue_capacity);
  const LevelFilter filter = LevelFilter::from_environment(options.environment);

  // The console's lines carry colour codes and repeat the file's: the recent-log ring takes
  // the file's alone.
  auto console = std::make_shared<FormattingSink>(TargetDisplay::Hidden, console_colours(options.environment),
                                                  SanitizingWriter(options.console, options.environment, nullptr));
  auto file_output = std::make_shared<FormattingSink>(TargetDisplay::Shown, Colours::Off,
                                                      SanitizingWriter(file_queue, options.environment));
  registry.state().install(filter, {console, file_output});
  return LoggingGuard(std::move(file_queue));
}

Result<LoggingGuard> init_logging(const std::filesystem::path& log_folder) {
  LoggerRegistry& registry = LoggerRegistry::process_wide();
  LoggingGuard guard = MQ_TRY(init_logging(log_folder, registry, LoggingOptions{}));
  if (is_stock_default_logger(spdlog::default_logger())) {
    // Records that libraries send through spdlog's default logger join the same outputs.
    spdlog::set_default_logger(registry.state().spdlog_logger("spdlog"));
  }
  return guard;
}

}  // namespace mq::logging
