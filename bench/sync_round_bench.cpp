// Whole sync passes between two devices over the local-folder store, beside `unison -batch`
// between the same two trees in the same run (the yardstick; skipped with a message when
// unison is not installed: bench/setup.sh installs it):
//   first_sync   device A uploads every file, then device B downloads them all (unison: a
//                fresh archive copies A to B);
//   no_op        A syncs again with nothing changed, in the same process (its scans keep what
//                they read), and in a fresh process ("fresh_process": a new container over the
//                same data folder, which finds there what the scans of the one before kept, as
//                a command-line run does);
//   one_changed  one file edited on A, then A syncs (unison: the same edit, then a sync), on a
//                tree settled as the no-op rows let it settle.
// MARROWQUILL_BENCH_FILES sets the number of files (default 2,000, each 1-8 KiB).
#include "bench/bench_support.h"
#include "core/domain/context_scan.h"
#include "core/model/project.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/time_format.h"
#include "core/util/uuid.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace mq;

constexpr std::string_view kConnectionId = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view kProjectKey = "github.com/acme/bench";

int file_count() {
  const char* text = std::getenv("MARROWQUILL_BENCH_FILES");
  const int count = text == nullptr ? 0 : std::atoi(text);
  return count > 0 ? count : 2000;
}

// Context-like files, 1-8 KiB, spread over folders of 100 (as rules, prompts and skills are).
std::string context_text(int index) {
  const size_t size = 1024 + static_cast<size_t>(index * 7919 % 7168);
  std::string text = "# Rule " + std::to_string(index) + "\n";
  while (text.size() < size) text += "Guidance line for the agents working in this project.\n";
  text.resize(size);
  return text;
}

std::string relative_file(int index) {
  return ".agents/group-" + std::to_string(index / 100) + "/rule-" + std::to_string(index) + ".md";
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_tree(const fs::path& folder, int files) {
  for (int index = 0; index < files; ++index) write_file(folder / relative_file(index), context_text(index));
}

// One device: a data folder with its database, a project folder, and the shared store.
class Device {
 public:
  Device(fs::path base, std::string name, const fs::path& store)
      : data_(base / ("device-" + name)), folder_(base / ("project-" + name)), project_id_(util::new_uuid_v4()) {
    fs::create_directories(data_);
    fs::create_directories(folder_);
    open();
    bench::must(container_->with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY(db.execute(
          "INSERT INTO storage_connections (id, provider_type, account_name, destination_path, is_active, created_at, "
          "updated_at) VALUES (?1, 'icloud_drive', 'bench', ?2, 1, ?3, ?3)",
          std::string(kConnectionId), store.string(), util::format_db_time(util::now_utc())));
      model::Project project;
      project.id = project_id_;
      project.name = "Bench";
      project.canonical_identity = std::string(kProjectKey);
      project.local_path = folder_.string();
      project.storage_connection_id = std::string(kConnectionId);
      project.sync_enabled = true;
      project.remote_ingest_policy = model::RemoteIngestPolicy::ApplyToLocal;
      project.created_at = project.updated_at = util::now_utc();
      return storage::ProjectRepository::insert(db, project);
    }));
  }

  // A new container over the same database: what a fresh process starts from.
  void open() {
    container_.reset();
    container_.emplace(bench::must(service::CoreServiceContainer::create({data_ / "marrowquill.db", device_id_})));
  }

  // One sync pass; false (with the reason) unless it succeeded with `changed` files moved
  // either way (none: any number).
  bool sync(benchmark::State& state, std::optional<size_t> changed = std::nullopt) {
    auto result = service::SyncService::sync_project(*container_, project_id_, std::nullopt);
    if (!result) {
      state.SkipWithError(result.error().to_debug_text().c_str());
      return false;
    }
    if (result->status != model::SyncActivityStatus::Success) {
      state.SkipWithError(("sync did not succeed: " + result->message).c_str());
      return false;
    }
    if (changed && result->committed_files.size() + result->deleted_files.size() != *changed) {
      state.SkipWithError(
          ("unexpected number of files moved: " + std::to_string(result->committed_files.size())).c_str());
      return false;
    }
    return true;
  }

  [[nodiscard]] const fs::path& folder() const { return folder_; }

 private:
  fs::path data_;
  fs::path folder_;
  std::string project_id_;
  std::string device_id_ = util::new_uuid_v4();
  std::optional<service::CoreServiceContainer> container_;
};

using bench::ScratchDir;

// Two devices, A holding the tree, both in step when `in_step`.
struct TwoDevices {
  TwoDevices(const fs::path& base, int files, benchmark::State& state, bool in_step)
      : a(base, "a", base / "store"), b(base, "b", base / "store") {
    fs::create_directories(base / "store");
    write_tree(a.folder(), files);
    if (in_step) ok = a.sync(state) && b.sync(state);
  }
  Device a;
  Device b;
  bool ok = true;
};

void BM_FirstSync(benchmark::State& state) {
  const int files = file_count();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<ScratchDir> scratch("marrowquill-sync-round-first");
    std::optional<TwoDevices> devices;
    devices.emplace(scratch->path(), files, state, false);
    state.ResumeTiming();
    if (!devices->a.sync(state, files) || !devices->b.sync(state, files)) return;
    state.PauseTiming();
    devices.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = files;
}
BENCHMARK(BM_FirstSync)->Name("first_sync/marrowquill")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NoOpSync(benchmark::State& state) {
  const int files = file_count();
  const bool fresh_process = state.range(0) != 0;
  ScratchDir scratch("marrowquill-sync-round-noop");
  TwoDevices devices(scratch.path(), files, state, true);
  if (!devices.ok) return;
  // Once more, after every file has settled past the time-stamp granularity (a scan keeps no
  // digest of a file younger than that), so that each one has been read by a scan that kept
  // what it read: a tree that has lain untouched for a while, as a user's usually has.
  std::this_thread::sleep_for(std::chrono::nanoseconds(domain::ScanDigestCache::kTimestampGranularityNs));
  if (!devices.a.sync(state, 0)) return;
  for (auto _ : state) {
    if (fresh_process) devices.a.open();
    if (!devices.a.sync(state, 0)) return;
  }
  state.counters["files"] = files;
}
BENCHMARK(BM_NoOpSync)->Name("no_op/marrowquill")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoOpSync)->Name("no_op/marrowquill/fresh_process")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneChangedSync(benchmark::State& state) {
  const int files = file_count();
  ScratchDir scratch("marrowquill-sync-round-one");
  TwoDevices devices(scratch.path(), files, state, true);
  if (!devices.ok) return;
  // A tree that has lain untouched for a while, as in the no-op rows: right after the first
  // sync every file is younger than the time-stamp granularity, so each pass would read them all.
  std::this_thread::sleep_for(std::chrono::nanoseconds(domain::ScanDigestCache::kTimestampGranularityNs));
  if (!devices.a.sync(state, 0)) return;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_file(devices.a.folder() / relative_file(round % files), context_text(round) + std::to_string(round));
    ++round;
    state.ResumeTiming();
    if (!devices.a.sync(state, 1)) return;
  }
  state.counters["files"] = files;
}
BENCHMARK(BM_OneChangedSync)->Name("one_changed/marrowquill")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The yardstick -----------------------------------------------------------------------------

std::optional<std::string> unison_program() {
  for (const char* candidate : {"/usr/bin/unison", "/usr/local/bin/unison"}) {
    if (::access(candidate, X_OK) == 0) return std::string(candidate);
  }
  return std::nullopt;
}

// `unison -batch` between the two folders, its archives in `archives`; true when it exited 0.
bool run_unison(const std::string& program, const fs::path& archives, const fs::path& a, const fs::path& b) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("UNISON", archives.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execl(program.c_str(), program.c_str(), a.c_str(), b.c_str(), "-batch", "-silent", "-times", "-perms", "0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The unison set-up of one benchmark: the program, or the benchmark skipped with a message.
std::optional<std::string> unison_or_skip(benchmark::State& state) {
  auto program = unison_program();
  if (!program) state.SkipWithError("unison is not installed (bench/setup.sh installs it): yardstick skipped");
  return program;
}

struct UnisonTrees {
  UnisonTrees(const fs::path& base, int files) : archives(base / "archives"), a(base / "a"), b(base / "b") {
    fs::create_directories(archives);
    fs::create_directories(b);
    write_tree(a, files);
  }
  fs::path archives;
  fs::path a;
  fs::path b;
};

void BM_UnisonFirstSync(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = file_count();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<ScratchDir> scratch("marrowquill-unison-first");
    std::optional<UnisonTrees> trees;
    trees.emplace(scratch->path(), files);
    state.ResumeTiming();
    if (!run_unison(*program, trees->archives, trees->a, trees->b)) {
      state.SkipWithError("unison failed");
      return;
    }
    state.PauseTiming();
    trees.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = files;
}
BENCHMARK(BM_UnisonFirstSync)->Name("first_sync/unison")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UnisonNoOp(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = file_count();
  ScratchDir scratch("marrowquill-unison-noop");
  UnisonTrees trees(scratch.path(), files);
  if (!run_unison(*program, trees.archives, trees.a, trees.b)) return state.SkipWithError("unison failed");
  for (auto _ : state) {
    if (!run_unison(*program, trees.archives, trees.a, trees.b)) return state.SkipWithError("unison failed");
  }
  state.counters["files"] = files;
}
BENCHMARK(BM_UnisonNoOp)->Name("no_op/unison")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnisonOneChanged(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = file_count();
  ScratchDir scratch("marrowquill-unison-one");
  UnisonTrees trees(scratch.path(), files);
  if (!run_unison(*program, trees.archives, trees.a, trees.b)) return state.SkipWithError("unison failed");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_file(trees.a / relative_file(round % files), context_text(round) + std::to_string(round));
    ++round;
    state.ResumeTiming();
    if (!run_unison(*program, trees.archives, trees.a, trees.b)) return state.SkipWithError("unison failed");
  }
  state.counters["files"] = files;
}
BENCHMARK(BM_UnisonOneChanged)->Name("one_changed/unison")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
