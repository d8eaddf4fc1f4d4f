// Snapshot and plan of a project with 1,000 and 10,000 tracked, synced files: the folder
// scan and hashing, the rows read, the three-way plan. Besides the wall time it reports how
// long the database lock was held per run ("lock_ms"): the once-a-second watcher flush and
// every command wait behind that part only, since the scan runs without the lock.
//
// Beside it, on the same trees in the same run, the context scan of the tree alone (what
// scanning a project's context costs): the snapshot reads every file once as the scan does,
// so it should cost little more. Each snapshot run also times one scan of the tree outside
// the measured time and reports "vs_scan" (snapshot and plan / scan) and "lock_vs_scan" (lock
// held / scan), so the ratios come from the same moments even on a busy machine.
//
// Two cases of the snapshot:
//   warm  the same container run after run, as the app's passes are: a file whose signature
//         is unchanged since an earlier run read it (and that was not racily clean then) is
//         not read again, so only the rows and the walk are left. The tree is left to age
//         past the time-stamp granularity once it is written, and the container reads it
//         once before the timed runs.
//   cold  every run starts from a new container over the same database and tree, as a fresh
//         process does: no digest kept in memory, a new database connection with nothing in
//         its page cache and no statement prepared. Opening the container (migration check,
//         watcher, device row) is left out of the measured time and shown as "open_ms".
// The scan the ratio is taken against is cold in the same sense in both cases: it keeps no
// digest, so it reads and hashes every file. Both read through the same warm operating system
// page cache (the tree was just written or read), so the ratio shows the work of this
// program rather than that of the disk.
//
// One file in a hundred is edited locally and one in a hundred changed remotely, so the plan
// has uploads and downloads as well as unchanged paths. The manifest is handed over parsed,
// as the pass has it once it was read from the store.

#include "core/domain/context_scan.h"
#include "core/model/cloud_manifest.h"
#include "core/model/context_selection.h"
#include "core/model/file_state.h"
#include "core/model/project.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/sync_planning.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/content_hash.h"
#include "core/util/time_format.h"

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace mq;

constexpr std::string_view kProjectId = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kDeviceId = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
constexpr int kFilesPerFolder = 100;

template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_debug_text());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

std::string file_text(int index) {
  std::string text = "# Rule " + std::to_string(index) + "\n";
  while (text.size() < 1024) text += "Guidance line for the agents working in this project.\n";
  return text;
}

// One project with `files` synced files under .cursor/rules/, its database and manifest.
struct SyncedProject {
  fs::path base;
  std::optional<service::CoreServiceContainer> container;
  model::Project project;
  model::CloudManifest manifest;

  explicit SyncedProject(int files) {
    base = fs::temp_directory_path() /
           ("marrowquill-plan-bench-" + std::to_string(::getpid()) + "-" + std::to_string(files));
    const fs::path root = base / "project";
    fs::create_directories(root);
    reopen();
    project.id = std::string(kProjectId);
    project.local_path = root.string();
    project.created_at = project.updated_at = util::now_utc();
    manifest = must(model::CloudManifest::create("github.com/acme/bench", "bench", kDeviceId));

    must(container->with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY_VOID(storage::ProjectRepository::insert(db, project));
      auto savepoint = MQ_TRY(storage::Savepoint::begin(db, "bench_rows"));
      for (int i = 0; i < files; ++i) {
        const std::string relative =
            ".cursor/rules/group-" + std::to_string(i / kFilesPerFolder) + "/rule-" + std::to_string(i) + ".mdc";
        const std::string text = file_text(i);
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << (i % 100 == 1 ? text + "local edit\n" : text);
        const std::string hash = util::compute_content_hash(text);
        auto state = MQ_TRY(model::FileState::create(kProjectId, relative, hash, hash, "rev-1", util::now_utc()));
        MQ_TRY_VOID(storage::FileStateRepository::upsert(db, state));
        model::ManifestResource resource;
        resource.relative_path = relative;
        resource.resource_type = model::ContextResourceType::file();
        resource.hash = i % 100 == 2 ? util::compute_content_hash(text + "remote edit\n") : hash;
        resource.size_bytes = text.size();
        resource.modified_at = util::now_utc();
        manifest.tracked_resources.push_back(std::move(resource));
      }
      return savepoint.commit();
    }));
    // A project's files are seconds old or more when a pass looks at them; a file changed
    // within the time-stamp granularity of a read is read again by every scan (it may change
    // again under the same signature), which is not what a steady tree costs.
    std::this_thread::sleep_for(std::chrono::nanoseconds(domain::ScanDigestCache::kTimestampGranularityNs));
  }
  // A new container over the same database: what a fresh process starts from.
  void reopen() {
    container.reset();
    container.emplace(must(service::CoreServiceContainer::create({base / "marrowquill.db", std::string(kDeviceId)})));
  }
  ~SyncedProject() {
    container.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

SyncedProject& project_of(int files) {
  static std::map<int, std::unique_ptr<SyncedProject>> projects;
  auto& slot = projects[files];
  if (!slot) slot = std::make_unique<SyncedProject>(files);
  return *slot;
}

using BenchClock = std::chrono::steady_clock;

// One context scan of the project's folder, as scanning the project does; its wall time.
std::optional<double> timed_scan(const SyncedProject& synced, int files) {
  const auto start = BenchClock::now();
  auto scanned = domain::scan_context_tree(*synced.project.local_path, model::ContextSelection::default_selection());
  const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  if (!scanned || scanned->total_files != static_cast<uint64_t>(files)) return std::nullopt;
  benchmark::DoNotOptimize(scanned);
  return seconds;
}

void BM_SnapshotAndPlan(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  SyncedProject& synced = project_of(files);
  double lock_seconds = 0;
  double plan_seconds = 0;
  double scan_seconds = 0;
  double open_seconds = 0;
  size_t actions = 0;
  // The warm container has read the tree once, as every pass after the app's first has.
  if (!cold &&
      !service::generate_sync_plan(*synced.container, synced.project, synced.manifest, "rev-1", std::nullopt)) {
    state.SkipWithError("the first plan failed");
    return;
  }
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      const auto open_start = BenchClock::now();
      synced.reopen();
      open_seconds += std::chrono::duration<double>(BenchClock::now() - open_start).count();
      state.ResumeTiming();
    }
    service::SnapshotStats stats;
    const auto start = BenchClock::now();
    auto plan =
        service::generate_sync_plan(*synced.container, synced.project, synced.manifest, "rev-1", std::nullopt, &stats);
    plan_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();
    if (!plan) {
      state.SkipWithError(plan.error().to_text().c_str());
      return;
    }
    actions = plan->summary.total_actions;
    lock_seconds += std::chrono::duration<double>(stats.database_lock_held).count();
    benchmark::DoNotOptimize(plan);
    state.PauseTiming();
    const auto scan = timed_scan(synced, files);
    state.ResumeTiming();
    if (!scan) {
      state.SkipWithError("the scan did not find every file");
      return;
    }
    scan_seconds += *scan;
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["actions"] = static_cast<double>(actions);
  state.counters["lock_ms"] = benchmark::Counter(lock_seconds * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["scan_ms"] = benchmark::Counter(scan_seconds * 1000.0, benchmark::Counter::kAvgIterations);
  if (cold) state.counters["open_ms"] = benchmark::Counter(open_seconds * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["vs_scan"] = plan_seconds / scan_seconds;
  state.counters["lock_vs_scan"] = lock_seconds / scan_seconds;
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_SnapshotAndPlan)
    ->ArgNames({"files", "cold"})
    ->ArgsProduct({{1'000, 10'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The context scan of the same trees on its own.
void BM_ContextScanOfTheSameTree(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  SyncedProject& synced = project_of(files);
  for (auto _ : state) {
    if (!timed_scan(synced, files)) {
      state.SkipWithError("the scan did not find every file");
      return;
    }
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_ContextScanOfTheSameTree)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
