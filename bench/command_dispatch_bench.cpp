// Cost of the command layer: one invocation of a synchronous command that does nothing, and
// of list_projects with 100 projects, each from the payload text to the answer text, beside
// the container's own list_projects. The answer's encoding is included, as the shell sends
// the text on. Also the reading of a wide argument object.
#include "core/model/project.h"
#include "core/service/core_service_container.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"
#include "desktop/commands/arguments.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/headless_shell.h"
#include "desktop/commands/worker_pool.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace cmd = mq::desktop::commands;
using mq::service::CoreServiceContainer;

constexpr int kProjects = 100;

using mq::bench::must;

fs::path scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "mq-dispatch-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  return pattern;
}

// A database with the projects (rows only: no folder is watched), the registry over it, and
// one extra command that does nothing.
class DispatchSetup {
 public:
  DispatchSetup()
      : folder_(scratch_folder()),
        container_(must(CoreServiceContainer::create({folder_ / "marrowquill.db", mq::util::new_uuid_v4()}))),
        workers_(1),
        registry_({container_, std::make_shared<cmd::HeadlessShell>()}, workers_.executor()) {
    must(container_.with_database([](mq::storage::Database& db) -> mq::VoidResult {
      for (int i = 0; i < kProjects; ++i) {
        mq::model::Project project;
        project.id = mq::util::new_uuid_v4();
        project.name = fmt::format("project-{}", i);
        project.local_path = fmt::format("/home/user/src/project-{}", i);
        project.created_at = mq::util::now_utc();
        project.updated_at = project.created_at;
        MQ_TRY_VOID(mq::storage::ProjectRepository::insert(db, project));
      }
      return {};
    }));
    must(cmd::register_commands(registry_));
    must(registry_.add("noop_command", cmd::Mode::Synchronous,
                       [](cmd::CommandServices&, const cmd::CommandCall&) { return cmd::Answer::result(nullptr); }));
  }
  ~DispatchSetup() { fs::remove_all(folder_); }

  CoreServiceContainer& container() { return container_; }

  // From the text the page sent to the text it receives.
  std::string dispatch(std::string_view name, std::string_view payload_text) {
    cmd::Answer answer;
    registry_.invoke(name, cmd::Payload::json(cmd::parse_payload(payload_text).value()),
                     [&answer](cmd::Answer a) { answer = std::move(a); });
    return cmd::answer_text(answer);
  }

 private:
  fs::path folder_;
  CoreServiceContainer container_;
  cmd::WorkerPool workers_;
  cmd::CommandRegistry registry_;
};

DispatchSetup& setup() {
  static DispatchSetup instance;
  return instance;
}

void BM_NoOpCommand(benchmark::State& state) {
  auto& bench = setup();
  for (auto _ : state) benchmark::DoNotOptimize(bench.dispatch("noop_command", "{}"));
}
BENCHMARK(BM_NoOpCommand);

void BM_ListProjectsContainerOnly(benchmark::State& state) {
  auto& bench = setup();
  for (auto _ : state) {
    auto projects = bench.container().list_projects();
    if (!projects || projects->size() != kProjects) state.SkipWithError("list_projects failed");
    benchmark::DoNotOptimize(projects);
  }
}
BENCHMARK(BM_ListProjectsContainerOnly)->Unit(benchmark::kMicrosecond);

void BM_ListProjectsCommand(benchmark::State& state) {
  auto& bench = setup();
  for (auto _ : state) benchmark::DoNotOptimize(bench.dispatch("list_projects", "{}"));
}
BENCHMARK(BM_ListProjectsCommand)->Unit(benchmark::kMicrosecond);

// The headless runner's argument text as one object of many members: the time should grow
// with the member count, not with its square.
void BM_ParseWidePayload(benchmark::State& state) {
  std::string text = "{";
  for (int64_t i = 0; i < state.range(0); ++i) text += fmt::format("{}\"key-{:06}\":{}", i == 0 ? "" : ",", i, i);
  text += "}";
  for (auto _ : state) {
    auto parsed = mq::desktop::commands::parse_payload(text);
    if (!parsed) std::abort();
    benchmark::DoNotOptimize(parsed);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseWidePayload)->RangeMultiplier(2)->Range(20'000, 80'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
