// The page's "sync everything now" (trigger_immediate_sync without a project) through the
// command registry, over 20 projects of 50 context files each on the local-folder store, when
// every project is already in step: the cost of a pass that finds nothing to do, per run and
// per project ("per_project"). One project alone ("trigger_immediate_sync" with its id) is
// measured beside it.

#include "bench/bench_support.h"
#include "core/service/core_service_container.h"
#include "desktop/commands/command_registry.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/headless_shell.h"
#include "desktop/commands/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace cmd = mq::desktop::commands;
using cmd::Json;
using namespace mq;

constexpr int kProjects = 20;
constexpr int kFilesPerProject = 50;

std::string rule_text(int project, int file) {
  std::string text = "# Rule " + std::to_string(project) + "." + std::to_string(file) + "\n";
  while (text.size() < 1024) text += "Guidance line for the agents working in this project.\n";
  return text;
}

// A container over a scratch data folder, the registry with every command, the local-folder
// store and the projects, all synchronised once.
class InStepWorkspace {
 public:
  InStepWorkspace() : base_(fs::temp_directory_path() / ("marrowquill-trigger-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(base_ / "data");
    container_.emplace(
        bench::must(service::CoreServiceContainer::create({base_ / "data" / "marrowquill.db", "bench-device"})));
    registry_.emplace(cmd::CommandServices{*container_, std::make_shared<cmd::HeadlessShell>()}, workers_.executor());
    bench::must(cmd::register_commands(*registry_));
    must("connect_icloud_drive", {{"customContainerRoot", (base_ / "store").string()}});
    for (int project = 0; project < kProjects; ++project) {
      const fs::path folder = base_ / "projects" / ("project-" + std::to_string(project));
      for (int file = 0; file < kFilesPerProject; ++file) {
        const fs::path path = folder / ".cursor" / "rules" / ("rule-" + std::to_string(file) + ".mdc");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << rule_text(project, file);
      }
      const Json registered = must("register_project", {{"localPath", folder.string()}});
      ids_.push_back(registered["id"].get<std::string>());
      must("scan_project_context", {{"projectId", ids_.back()}});
    }
    must("trigger_immediate_sync", Json::object());
  }
  ~InStepWorkspace() {
    registry_.reset();
    container_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Runs a command to its answer; an error stops the benchmark.
  Json must(std::string_view name, const Json& payload) {
    auto answered = std::make_shared<std::promise<cmd::Answer>>();
    auto future = answered->get_future();
    registry_->invoke(name, cmd::Payload::json(Json::parse(payload.dump())),
                      [answered](cmd::Answer answer) { answered->set_value(std::move(answer)); });
    cmd::Answer answer = future.get();
    if (!answer.ok) throw std::runtime_error(std::string(name) + ": " + answer.value.dump());
    return std::move(answer.value);
  }

  [[nodiscard]] const std::vector<std::string>& ids() const { return ids_; }

 private:
  fs::path base_;
  std::optional<service::CoreServiceContainer> container_;
  cmd::WorkerPool workers_{2};
  std::optional<cmd::CommandRegistry> registry_;
  std::vector<std::string> ids_;
};

InStepWorkspace& workspace() {
  static InStepWorkspace instance;
  return instance;
}

// CPU seconds of the whole process (every thread: the commands run on the workers).
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every result must be a success that changed nothing, or the measurement is not of a no-op.
bool all_quiet(const Json& results, size_t expected) {
  if (!results.is_array() || results.size() != expected) return false;
  for (const auto& result : results) {
    if (result["status"] != "success" || !result["committedFiles"].empty() || !result["deletedFiles"].empty()) {
      return false;
    }
  }
  return true;
}

void BM_TriggerEveryProjectInStep(benchmark::State& state) {
  InStepWorkspace& in_step = workspace();
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    const Json results = in_step.must("trigger_immediate_sync", Json::object());
    if (!all_quiet(results, kProjects)) {
      state.SkipWithError(("not a no-op pass: " + results.dump()).c_str());
      return;
    }
  }
  state.counters["projects"] = kProjects;
  state.counters["files"] = kProjects * kFilesPerProject;
  const double passes = static_cast<double>(state.iterations() * kProjects);
  state.counters["per_project"] = benchmark::Counter(passes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The CPU a pass costs (every thread), which a loaded machine inflates less than the wall time.
  state.counters["cpu_per_project_ms"] = (process_cpu_seconds() - cpu_before) * 1000.0 / passes;
}
BENCHMARK(BM_TriggerEveryProjectInStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TriggerOneProjectInStep(benchmark::State& state) {
  InStepWorkspace& in_step = workspace();
  const Json payload = {{"projectId", in_step.ids().front()}};
  for (auto _ : state) {
    const Json results = in_step.must("trigger_immediate_sync", payload);
    if (!all_quiet(results, 1)) {
      state.SkipWithError(("not a no-op pass: " + results.dump()).c_str());
      return;
    }
  }
  state.counters["files"] = kFilesPerProject;
}
BENCHMARK(BM_TriggerOneProjectInStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
