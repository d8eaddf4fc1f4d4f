// Throughput of the log sanitiser and the cost of one log call to the logging thread.
#include "core/logging/log_sanitizer.h"
#include "core/logging/logger_registry.h"
#include "core/logging/logging.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <string>

namespace {

using namespace mq::logging;

const std::string kMarkerFreeLine =
    "2025-03-07T12:00:00.123456Z info marrowquill_core::sync::engine: Synced 3 files for project notes in 120 ms "
    "(queue empty, next pass in 30 s)\n";
const std::string kNearMissLine =
    "2025-03-07T12:00:00.123456Z info marrowquill_core::provider::github: token refreshed, expires in 3600 s; "
    "state: idle, api calls left 4999\n";
const std::string kSecretLine =
    "2025-03-07T12:00:00.123456Z warn marrowquill_core::provider::github: request failed: Authorization: Bearer "
    "ghp_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 {\"access_token\":\"abc123\",\"refresh_token\":\"def456\"} in "
    "/home/alice/.config\n";

void sanitize(benchmark::State& state, const std::string& line) {
  const EnvironmentLookup environment = process_environment();
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_log_text(line, environment));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

void BM_SanitizeMarkerFreeLine(benchmark::State& state) {
  sanitize(state, kMarkerFreeLine);
}
void BM_SanitizeLineWithMarkersButNoSecret(benchmark::State& state) {
  sanitize(state, kNearMissLine);
}
void BM_SanitizeLineWithSecrets(benchmark::State& state) {
  sanitize(state, kSecretLine);
}
BENCHMARK(BM_SanitizeMarkerFreeLine);
BENCHMARK(BM_SanitizeLineWithMarkersButNoSecret);
BENCHMARK(BM_SanitizeLineWithSecrets);

class DiscardingConsole final : public LineWriter {
 public:
  WriteStatus write(std::string_view) override { return WriteStatus::Written; }
};

// Logging installed into a registry of its own: console discarded, file in a scratch folder.
class InstalledLogging {
 public:
  InstalledLogging()
      : folder_(std::filesystem::temp_directory_path() / ("marrowquill-bench-" + std::to_string(::getpid()))),
        guard_(install()) {}
  ~InstalledLogging() {
    guard_ = LoggingGuard(nullptr);  // writes out the queue before the folder goes
    std::filesystem::remove_all(folder_);
  }
  LoggerRegistry registry;

 private:
  LoggingGuard install() {
    LoggingOptions options;
    options.console = std::make_shared<DiscardingConsole>();
    auto guard = init_logging(folder_, registry, std::move(options));
    if (!guard) std::abort();
    return std::move(*guard);
  }
  std::filesystem::path folder_;
  LoggingGuard guard_;
};

// What a log call costs the logging thread: formatting, sanitising for both outputs, the ring
// and queueing for the file (the file itself is written by the worker). A level the filter
// rejects costs only the level check.
void log_call(benchmark::State& state, Level level) {
  InstalledLogging logging;
  const Logger log = logging.registry.logger("marrowquill_core::sync::engine");
  int64_t count = 0;
  for (auto _ : state) log.log(level, "Synced {} files for project {} in {} ms", ++count, "notes", 120);
}

void BM_LogCallEnabled(benchmark::State& state) {
  log_call(state, Level::Info);
}
void BM_LogCallFilteredOut(benchmark::State& state) {
  log_call(state, Level::Debug);
}
BENCHMARK(BM_LogCallEnabled);
BENCHMARK(BM_LogCallFilteredOut);

}  // namespace

BENCHMARK_MAIN();
