/*
 * Sets up the process-wide loggers with a console that tests can read and a temporary folder for
 * the log files.
 */
#include "support/captured_console.h"

#include <stdexcept>

#include "core/logging/logger_registry.h"
#include "core/logging/logging.h"
#include "support/temp_dir.h"

namespace mq::testing {
namespace {

struct ProcessLogging {
  ProcessLogging() {
    logging::LoggingOptions options;
    options.console = console;
    auto installed = logging::init_logging(folder.path(), logging::LoggerRegistry::process_wide(), std::move(options));
    if (!installed) throw std::runtime_error(installed.error().to_debug_text());
    guard.emplace(std::move(*installed));
  }

  TempDir folder;
  std::shared_ptr<CapturedConsole> console = std::make_shared<CapturedConsole>();
  // Released first, so the queued file lines are written before the folder goes.
  std::optional<logging::LoggingGuard> guard;
};

}  // namespace

CapturedConsole& process_log_console() {
  // A function-local static is built on the first call, and other threads wait for it; if the
  // constructor throws, the next call tries again.
  static ProcessLogging logging;
  return *logging.console;
}

}  // namespace mq::testing
