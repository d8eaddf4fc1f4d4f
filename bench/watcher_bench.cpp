// The change watcher on real inotify: how long watching a 50,000-folder project takes and how
// many kernel watches it holds, and how long an edit takes to become a pending row when the
// watcher is flushed continuously (the shell flushes once a second, which adds up to a second
// on top of this in the application).
// The flood: 20,000 untracked files created in a watched project (as a build does) by another
// process, with one context edit half way: the watcher's CPU seconds, and how long the edit
// took to reach the queue, beside `inotifywait -m -r` watching the same flood (its CPU seconds;
// skipped with a message when inotify-tools is not installed: bench/setup.sh installs it).

#include "bench/bench_support.h"
#include "core/model/project.h"
#include "core/service/watch/file_watcher.h"
#include "core/storage/db.h"
#include "core/storage/repository/project_repository.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mq::service::FileWatcher;

using mq::bench::ScratchDir;

// A project registered in a scratch database and watched.
struct WatchedScratchProject {
  explicit WatchedScratchProject(const fs::path& base)
      : root(base / "project"),
        db(mq::storage::Database::open_connection(base / "bench.db").value()),
        watcher(FileWatcher::create(500ms).value()) {
    fs::create_directories(root);
    (void)db.run_migrations().value();
    auto project = mq::model::Project::new_local(std::nullopt, root.string(), std::nullopt).value();
    (void)mq::storage::ProjectRepository::insert(db, project).value();
    (void)watcher->watch_project(project.id, root).value();
  }
  fs::path root;
  mq::storage::Database db;
  std::unique_ptr<FileWatcher> watcher;
};

// 50 top folders of 10 groups of 100 leaves: 50,550 folders, each leaf with one small file.
const ScratchDir& wide_tree() {
  static const ScratchDir tree = [] {
    ScratchDir dir("marrowquill-watch-bench");
    for (int top = 0; top < 50; ++top) {
      for (int group = 0; group < 10; ++group) {
        for (int leaf = 0; leaf < 100; ++leaf) {
          const fs::path folder =
              dir.path() / fmt::format("t{}", top) / fmt::format("g{}", group) / fmt::format("l{}", leaf);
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
  WatchedScratchProject watched(dir.path());
  const fs::path& root = watched.root;
  auto& db = watched.db;
  auto& watcher = watched.watcher;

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

constexpr int kFloodFiles = 20000;

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A child process that creates the flood below `root` (100 files a folder), writes AGENTS.md
// half way and sends the monotonic time of that write down the pipe. The child never touches
// the watcher, so the parent's CPU time is the watcher's.
pid_t start_flood(const fs::path& root, int pipe_out) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  for (int index = 0; index < kFloodFiles; ++index) {
    if (index == kFloodFiles / 2) {
      std::ofstream(root / "AGENTS.md") << "edit during the flood\n";
      const long long written = monotonic_ns();
      (void)!::write(pipe_out, &written, sizeof written);
    }
    const fs::path folder = root / "gen" / ("part-" + std::to_string(index / 100));
    if (index % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("object-" + std::to_string(index) + ".o")) << "compiled " << index << "\n";
  }
  ::_exit(0);
}

bool finished(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, WNOHANG) == child;
}

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system seconds of another process, from /proc.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_FloodOfUntrackedFiles(benchmark::State& state) {
  double watcher_cpu = 0;
  std::vector<double> edit_ms;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir("marrowquill-flood-bench");
    std::optional<WatchedScratchProject> watched(std::in_place, dir.path());
    const fs::path root = watched->root;
    auto& db = watched->db;
    auto& watcher = watched->watcher;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return state.SkipWithError("pipe failed");
    ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
    state.ResumeTiming();

    const double cpu_before = own_cpu_seconds();
    const pid_t writer = start_flood(root, pipe_ends[1]);
    std::optional<long long> edit_written;
    std::optional<long long> edit_seen;
    bool writer_done = false;
    const auto give_up = std::chrono::steady_clock::now() + 300s;
    // Flushed the way the shell does, only more often, until the writer is done and the queue
    // is empty.
    while (true) {
      long long written = 0;
      if (!edit_written && ::read(pipe_ends[0], &written, sizeof written) == sizeof written) edit_written = written;
      auto changes = watcher->flush_events(db);
      if (changes && !changes->empty() && !edit_seen) edit_seen = monotonic_ns();
      if (writer_done && changes && changes->empty() && edit_seen) break;
      writer_done = writer_done || finished(writer);
      if (std::chrono::steady_clock::now() > give_up) return state.SkipWithError("the flood did not settle");
      std::this_thread::sleep_for(20ms);
    }
    watcher_cpu += own_cpu_seconds() - cpu_before;
    if (edit_written && edit_seen) edit_ms.push_back(static_cast<double>(*edit_seen - *edit_written) / 1e6);
    state.PauseTiming();
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    watched.reset();
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = watcher_cpu / static_cast<double>(state.iterations());
  if (!edit_ms.empty()) state.counters["edit_to_queue_ms_max"] = *std::max_element(edit_ms.begin(), edit_ms.end());
  state.counters["files"] = kFloodFiles;
}
BENCHMARK(BM_FloodOfUntrackedFiles)
    ->Name("flood/marrowquill")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

std::optional<std::string> inotifywait_program() {
  for (const char* candidate : {"/usr/bin/inotifywait", "/usr/local/bin/inotifywait"}) {
    if (::access(candidate, X_OK) == 0) return std::string(candidate);
  }
  return std::nullopt;
}

// `inotifywait -m -r` over the same flood: its CPU seconds once the writer is done and it has
// stopped using any more.
void BM_InotifywaitFlood(benchmark::State& state) {
  const auto program = inotifywait_program();
  if (!program) return state.SkipWithError("inotifywait is not installed (bench/setup.sh installs it): skipped");
  double yardstick_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir("marrowquill-flood-yardstick");
    const fs::path root = dir.path() / "project";
    fs::create_directories(root);
    const pid_t watcher = ::fork();
    if (watcher == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(program->c_str(), program->c_str(), "-m", "-r", "-q", root.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // inotifywait has set its watches once the first event below reaches it: wait for its CPU
    // to settle after a probe file appears.
    std::ofstream(root / "probe") << "x";
    std::this_thread::sleep_for(300ms);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return state.SkipWithError("pipe failed");
    state.ResumeTiming();
    const double before = process_cpu_seconds(watcher);
    const pid_t writer = start_flood(root, pipe_ends[1]);
    while (!finished(writer)) std::this_thread::sleep_for(20ms);
    double last = -1;
    double now = process_cpu_seconds(watcher);
    while (now != last) {
      last = now;
      std::this_thread::sleep_for(100ms);
      now = process_cpu_seconds(watcher);
    }
    yardstick_cpu += now - before;
    state.PauseTiming();
    ::kill(watcher, SIGTERM);
    ::waitpid(watcher, nullptr, 0);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = yardstick_cpu / static_cast<double>(state.iterations());
  state.counters["files"] = kFloodFiles;
}
BENCHMARK(BM_InotifywaitFlood)->Name("flood/inotifywait")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
