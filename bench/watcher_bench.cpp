// The change watcher on real inotify: how long watching a 50,000-folder project takes and how
// many kernel watches it holds, and how long an edit takes to become a pending row when the
// watcher is flushed continuously (the shell flushes once a second, which adds up to a second
// on top of this in the application).

#include "core/model/project.h"
#include "core/service/watch/file_watcher.h"
#include "core/storage/db.h"
#include "core/storage/repository/project_repository.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mq::service::FileWatcher;

// A scratch folder removed with everything in it at exit.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name)
      : path_(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// 50 top folders of 10 groups of 100 leaves: 50,550 folders, each leaf with one small file.
const ScratchDir& wide_tree() {
  static const ScratchDir tree = [] {
    ScratchDir dir("marrowquill-watch-bench");
    for (int top = 0; top < 50; ++top) {
      for (int group = 0; group < 10; ++group) {
        for (int leaf = 0; leaf < 100; ++leaf) {
          const fs::path folder =
              dir.path() / ("t" + std::to_string(top)) / ("g" + std::to_string(group)) / ("l" + std::to_string(leaf));
          fs::create_directories(folder);
          std::ofstream(folder / "notes.md") << "x";
        }
      }
    }
    return dir;
  }();
  return tree;
}

void BM_WatchSetup50kFolders(benchmark::State& state) {
  const auto& tree = wide_tree();
  std::size_t watches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto watcher = FileWatcher::create(500ms).value();
    state.ResumeTiming();
    if (!watcher->watch_project("bench", tree.path())) state.SkipWithError("watch failed");
    state.PauseTiming();
    watches = watcher->native_watch_count();
    watcher.reset();
    state.ResumeTiming();
  }
  state.counters["watches"] = static_cast<double>(watches);
}
BENCHMARK(BM_WatchSetup50kFolders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void BM_EditToPendingRowLatency(benchmark::State& state) {
  ScratchDir dir("marrowquill-latency-bench");
  const fs::path root = dir.path() / "project";
  fs::create_directories(root);
  auto db = mq::storage::Database::open_connection(dir.path() / "bench.db").value();
  (void)db.run_migrations().value();
  auto project = mq::model::Project::new_local(std::nullopt, root.string(), std::nullopt).value();
  (void)mq::storage::ProjectRepository::insert(db, project).value();
  auto watcher = FileWatcher::create(500ms).value();
  (void)watcher->watch_project(project.id, root).value();

  std::vector<double> micros;
  int edit = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::ofstream(root / "AGENTS.md") << "edit " << ++edit << "\n";
    bool seen = false;
    while (!seen) {
      auto changes = watcher->flush_events(db);
      seen = changes && !changes->empty();
      if (!seen && std::chrono::steady_clock::now() - started > 5s) {
        state.SkipWithError("edit not seen within 5 s");
        return;
      }
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_EditToPendingRowLatency)->Unit(benchmark::kMicrosecond)->Iterations(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
