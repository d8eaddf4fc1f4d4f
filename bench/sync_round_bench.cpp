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
// The rows ".../runner_vs_unison" and ".../devices_vs_unison" run each pass as a user scripts
// it, one process of the headless runner (marrowquill-invoke sync_project_to_remote) per pass and
// device, in turn with one unison run per iteration (unison syncs both trees in one run), medians
// of five rounds with the machine's one-minute load beside them ("load"):
//   first_sync/runner_vs_unison   A's first sync and B's beside unison's first run ("program_ms",
//                "unison_ms", "ratio": the median of the pairs' ratios, so that a machine whose
//                speed drifts still compares alike; "first_sync/in_process_vs_unison" in one
//                process);
//   no_op, one_changed and first_no_op /devices_vs_unison, at 10,000 and 50,000 files
//                A's pass, B's pass and unison's run of each round: "a_ms", "b_ms", "both_ms",
//                "unison_ms" and each one's ratio to unison's run ("ratio_a", "ratio_b",
//                "ratio_both"): a settled no-op; one file edited on A, sent by A's pass and
//                brought in by B's; the first no-op right after a first sync; with
//                MARROWQUILL_BENCH_MAXRSS=1 also the medians of each runner process's peak
//                resident memory ("a_maxrss_mb", "b_maxrss_mb", through GNU time);
//   foreign_writes/runner_vs_unison   1 % of the files edited on A, A's pass with and without
//                another program's writes pending on the file system, beside unison's run with
//                and without them; what they added to A's pass, split into processor time and
//                time off the processor (where a flush that waited for them would show).
//   discovery    the second device's discovery of the store's workspaces
//                (discover_remote_workspaces) over one project of `files` entries, on a fresh
//                database each time: in one process ("discovery/marrowquill", with the slope
//                between its sizes) and through the runner beside a unison no-op on a tree
//                of as many files.
// Every first sync starts from a tree that has lain untouched past the time-stamp granularity,
// as a user's files have: a file written just before it is read is read again when sent.
// MARROWQUILL_BENCH_FILES sets the number of files of the rows without a size of their own (default
// 2,000, each 1-8 KiB).
#include "bench/bench_support.h"
#include "core/domain/context_scan.h"
#include "core/model/project.h"
#include "core/service/core_service_container.h"
#include "core/service/projects/workspace_discovery.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/content_hash.h"
#include "core/util/time_format.h"
#include "core/util/uuid.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

using Json = nlohmann::json;

bool moved_as_expected(benchmark::State& state, size_t moved, std::optional<size_t> expected) {
  if (!expected || moved == *expected) return true;
  state.SkipWithError(("unexpected number of files moved: " + std::to_string(moved)).c_str());
  return false;
}

double milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// Where GNU time writes the peak resident memory of what it runs (KiB).
constexpr const char* kTimeProgram = "/usr/bin/time";

// With MARROWQUILL_BENCH_MAXRSS=1 (and GNU time at kTimeProgram) each runner process's peak
// resident memory is taken. Not from wait4's rusage of the runner itself: a process forked from
// this one keeps this one's peak (the whole bench's trees) across its exec. GNU time is a small
// process of its own, so the runner it forks peaks at its own. Off by default: the extra process
// costs a few milliseconds of each pass.
bool measure_runner_peaks() {
  const char* wanted = std::getenv("MARROWQUILL_BENCH_MAXRSS");
  return wanted != nullptr && std::string_view(wanted) == "1" && ::access(kTimeProgram, X_OK) == 0;
}

// The peak GNU time wrote (the last line of its output file), in MB; none when it wrote none.
std::optional<double> written_peak_mb(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  char* end = nullptr;
  const double kib = std::strtod(last.c_str(), &end);
  if (last.empty() || end == last.c_str()) return std::nullopt;
  return kib * 1024 / 1e6;
}

// Runs one command through the headless runner on the data folder and returns its answer;
// none (the benchmark skipped with the reason) when it did not answer with a result. With
// `peak_mb` and measure_runner_peaks(), the runner process's peak resident memory goes there (MB);
// with `cpu_ms`, the processor time it took, its own and the kernel's for it, all threads.
std::optional<Json> run_runner(benchmark::State& state, const fs::path& data_dir, const std::string& command,
                               const std::string& arguments, std::optional<double>* peak_mb = nullptr,
                               double* cpu_ms = nullptr) {
  int out[2];
  if (::pipe(out) != 0) {
    state.SkipWithError("pipe failed");
    return std::nullopt;
  }
  const bool measured = peak_mb != nullptr && measure_runner_peaks();
  // Beside the data folder, not in it, and never one left by an earlier pass.
  const fs::path peak_file = data_dir.parent_path() / (data_dir.filename().string() + "-runner-peak.txt");
  if (measured) {
    std::error_code ignored;
    fs::remove(peak_file, ignored);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("MARROWQUILL_DATA_DIR", data_dir.c_str(), 1);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    if (measured) {
      ::execl(kTimeProgram, kTimeProgram, "-f", "%M", "-o", peak_file.c_str(), MARROWQUILL_INVOKE_PROGRAM,
              command.c_str(), arguments.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(MARROWQUILL_INVOKE_PROGRAM, MARROWQUILL_INVOKE_PROGRAM, command.c_str(), arguments.c_str(),
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  if (measured) *peak_mb = written_peak_mb(peak_file);
  if (cpu_ms != nullptr) *cpu_ms = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError(("the runner failed: " + command + " " + text.substr(0, 400)).c_str());
    return std::nullopt;
  }
  auto answer = Json::parse(text, nullptr, false);
  if (answer.is_discarded()) {
    state.SkipWithError(("the runner's answer is not JSON: " + text.substr(0, 400)).c_str());
    return std::nullopt;
  }
  return answer;
}

// One device: a data folder with its database, a project folder, and the shared store.
class Device {
 public:
  Device(fs::path base, std::string name, const fs::path& store)
      : data_(base / ("device-" + name)), folder_(base / ("project-" + name)), project_id_(util::new_uuid_v4()) {
    fs::create_directories(data_);
    fs::create_directories(folder_);
    // The runner takes this device's id from its data folder, as the application does.
    std::ofstream(data_ / "device_id") << device_id_;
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

  // No container of this process stays open on the data folder (the runner's passes run alone).
  void close() { container_.reset(); }

  // One sync pass; false (with the reason) unless it succeeded with `changed` files moved
  // either way (none: any number).
  bool sync(benchmark::State& state, std::optional<size_t> changed = std::nullopt) {
    if (!container_) open();
    auto result = service::SyncService::sync_project(*container_, project_id_, std::nullopt);
    if (!result) {
      state.SkipWithError(result.error().to_debug_text().c_str());
      return false;
    }
    if (result->status != model::SyncActivityStatus::Success) {
      state.SkipWithError(("sync did not succeed: " + result->message).c_str());
      return false;
    }
    return moved_as_expected(state, result->committed_files.size() + result->deleted_files.size(), changed);
  }

  // The same pass through the headless runner, in a process of its own, as a user scripts it.
  bool sync_through_runner(benchmark::State& state, std::optional<size_t> changed = std::nullopt) {
    close();
    const auto answer = run_runner(state, data_, "sync_project_to_remote", "{\"projectId\":\"" + project_id_ + "\"}",
                                   &peak_mb_, &cpu_ms_);
    if (!answer) return false;
    if (answer->value("status", "") != "success") {
      state.SkipWithError(("sync did not succeed: " + answer->dump()).c_str());
      return false;
    }
    return moved_as_expected(
        state,
        answer->value("committedFiles", Json::array()).size() + answer->value("deletedFiles", Json::array()).size(),
        changed);
  }

  [[nodiscard]] const fs::path& folder() const { return folder_; }
  // The peak resident memory of the last pass through the runner (MB), when it was taken.
  [[nodiscard]] std::optional<double> peak_mb() const { return peak_mb_; }
  // The processor time of the last pass through the runner (ms).
  [[nodiscard]] double cpu_ms() const { return cpu_ms_; }

 private:
  std::optional<double> peak_mb_;
  double cpu_ms_ = 0;
  fs::path data_;
  fs::path folder_;
  std::string project_id_;
  std::string device_id_ = util::new_uuid_v4();
  std::optional<service::CoreServiceContainer> container_;
};

using bench::ScratchDir;

// Waits out the time-stamp granularity: every file written before then has settled, so a scan
// keeps what it reads of it (and a pass sends the bytes it read) as for a user's files that
// have lain untouched for a while. They are on the disk too, as such files are: a timed run that
// flushes what it wrote must not pay for writing the set-up's trees, its own and the yardstick's.
void let_files_settle() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::nanoseconds(domain::ScanDigestCache::kTimestampGranularityNs));
}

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
    let_files_settle();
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
  let_files_settle();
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
  let_files_settle();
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
    let_files_settle();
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

// ---- Through the runner, in turn with unison ----------------------------------------------------

using Clock = std::chrono::steady_clock;

// The median of a row's figures.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The times of one row's pairs: the program's run and unison's, taken one right after the other.
class PairedTimes {
 public:
  // Appends how long the run took, in milliseconds; false when it failed.
  template <typename Run>
  static bool time(std::vector<double>& into, Run&& run) {
    const auto start = Clock::now();
    if (!run()) return false;
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return true;
  }
  // One interleaved round: the program's run, then unison's; false (the benchmark skipped when
  // unison failed) when either failed.
  template <typename Program, typename Unison>
  bool round(benchmark::State& state, Program&& run_program, Unison&& run_unison_pair) {
    if (!time(program, std::forward<Program>(run_program))) return false;
    if (time(unison, std::forward<Unison>(run_unison_pair))) return true;
    state.SkipWithError("unison failed");
    return false;
  }
  std::vector<double> program;
  std::vector<double> unison;

  void report(benchmark::State& state, int files) {
    state.counters["files"] = files;
    if (program.empty() || program.size() != unison.size()) return;
    std::vector<double> ratios;
    for (size_t i = 0; i < program.size(); ++i) ratios.push_back(program[i] / unison[i]);
    state.counters["program_ms"] = median(program);
    state.counters["unison_ms"] = median(unison);
    state.counters["ratio"] = median(ratios);
  }
};

// Device A's first sync and then B's, in turn with unison's first run on an identical tree:
// through the runner (one process per pass, as a user scripts it) or in one process as the
// application runs it.
void paired_first_sync(benchmark::State& state, bool through_runner) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = file_count();
  PairedTimes times;
  for (auto _ : state) {
    std::optional<ScratchDir> scratch("marrowquill-sync-round-paired-first");
    std::optional<TwoDevices> devices;
    devices.emplace(scratch->path(), files, state, false);
    if (through_runner) {
      devices->a.close();
      devices->b.close();
    }
    const auto first_sync = [&](Device& device) {
      return through_runner ? device.sync_through_runner(state, files) : device.sync(state, files);
    };
    UnisonTrees trees(scratch->path() / "unison", files);
    let_files_settle();
    if (!times.round(
            state, [&] { return first_sync(devices->a) && first_sync(devices->b); },
            [&] { return run_unison(*program, trees.archives, trees.a, trees.b); })) {
      return;
    }
  }
  times.report(state, files);
}
void BM_RunnerFirstSync(benchmark::State& state) {
  paired_first_sync(state, true);
}
BENCHMARK(BM_RunnerFirstSync)
    ->Name("first_sync/runner_vs_unison")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
void BM_InProcessFirstSync(benchmark::State& state) {
  paired_first_sync(state, false);
}
BENCHMARK(BM_InProcessFirstSync)
    ->Name("first_sync/in_process_vs_unison")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// ---- Both devices through the runner, each pass beside unison -----------------------------------

// The machine's load over the last minute: the figures of a shared machine mean little without it.
double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The times of one row's rounds: device A's pass, device B's pass and one unison run (which syncs
// both trees at once), one right after the other in each round, with the load at each round.
// "a_ms", "b_ms", "both_ms" (A's pass and B's together) and "unison_ms" are medians, and
// "ratio_a", "ratio_b", "ratio_both" the medians of each round's ratios to unison's run.
class DeviceTimes {
 public:
  template <typename A, typename B, typename Unison>
  bool round(benchmark::State& state, A&& pass_a, B&& pass_b, Unison&& unison_run) {
    load.push_back(load_average());
    if (!PairedTimes::time(a, std::forward<A>(pass_a)) || !PairedTimes::time(b, std::forward<B>(pass_b))) return false;
    if (PairedTimes::time(unison, std::forward<Unison>(unison_run))) return true;
    state.SkipWithError("unison failed");
    return false;
  }

  void report(benchmark::State& state, int files) const {
    state.counters["files"] = files;
    if (a.empty() || a.size() != b.size() || a.size() != unison.size()) return;
    std::vector<double> both;
    std::vector<double> ratio_a;
    std::vector<double> ratio_b;
    std::vector<double> ratio_both;
    for (size_t i = 0; i < a.size(); ++i) {
      both.push_back(a[i] + b[i]);
      ratio_a.push_back(a[i] / unison[i]);
      ratio_b.push_back(b[i] / unison[i]);
      ratio_both.push_back(both.back() / unison[i]);
    }
    state.counters["a_ms"] = median(a);
    state.counters["b_ms"] = median(b);
    state.counters["both_ms"] = median(both);
    state.counters["unison_ms"] = median(unison);
    state.counters["ratio_a"] = median(ratio_a);
    state.counters["ratio_b"] = median(ratio_b);
    state.counters["ratio_both"] = median(ratio_both);
    state.counters["load"] = median(load);
    if (!a.empty() && a_peak.size() == a.size() && b_peak.size() == b.size()) {
      state.counters["a_maxrss_mb"] = median(a_peak);
      state.counters["b_maxrss_mb"] = median(b_peak);
    }
  }

  // The peak resident memory of the round's two runner processes, when taken.
  void note_peaks(std::optional<double> a_mb, std::optional<double> b_mb) {
    if (a_mb) a_peak.push_back(*a_mb);
    if (b_mb) b_peak.push_back(*b_mb);
  }

  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> unison;
  std::vector<double> load;
  std::vector<double> a_peak;
  std::vector<double> b_peak;
};

// A and B in step, settled, and a unison pair in step beside them.
struct SettledRound {
  SettledRound(const fs::path& base, int files, benchmark::State& state)
      : devices(base, files, state, true), trees(base / "unison", files) {
    if (!devices.ok) return;
    unison_ok = run_unison(*unison_program(), trees.archives, trees.a, trees.b);
    let_files_settle();
    // The passes that read every settled file once, so that the timed ones keep what they read.
    ok = devices.a.sync(state, 0) && devices.b.sync(state, 0) && unison_ok &&
         run_unison(*unison_program(), trees.archives, trees.a, trees.b);
    devices.a.close();
    devices.b.close();
  }
  TwoDevices devices;
  UnisonTrees trees;
  bool unison_ok = false;
  bool ok = false;
};

constexpr int kDeviceRounds = 5;

// A settled no-op: A's pass, B's pass, a unison run, nothing changed anywhere.
void BM_DevicesNoOp(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = static_cast<int>(state.range(0));
  ScratchDir scratch("marrowquill-sync-round-runner-noop");
  SettledRound round(scratch.path(), files, state);
  if (!round.ok) return state.SkipWithError("the set-up did not sync");
  DeviceTimes times;
  for (auto _ : state) {
    if (!times.round(
            state, [&] { return round.devices.a.sync_through_runner(state, 0); },
            [&] { return round.devices.b.sync_through_runner(state, 0); },
            [&] { return run_unison(*program, round.trees.archives, round.trees.a, round.trees.b); })) {
      return;
    }
    times.note_peaks(round.devices.a.peak_mb(), round.devices.b.peak_mb());
  }
  times.report(state, files);
}
BENCHMARK(BM_DevicesNoOp)
    ->Name("no_op/devices_vs_unison")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kDeviceRounds);

// One file edited on A: A's pass sends it, B's pass brings it in; unison's run carries the same
// edit across.
void BM_DevicesOneChanged(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = static_cast<int>(state.range(0));
  ScratchDir scratch("marrowquill-sync-round-runner-one");
  SettledRound round(scratch.path(), files, state);
  if (!round.ok) return state.SkipWithError("the set-up did not sync");
  DeviceTimes times;
  int edit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_file(round.devices.a.folder() / relative_file(edit % files), context_text(edit) + std::to_string(edit));
    write_file(round.trees.a / relative_file(edit % files), context_text(edit) + std::to_string(edit));
    ++edit;
    state.ResumeTiming();
    if (!times.round(
            state, [&] { return round.devices.a.sync_through_runner(state, 1); },
            [&] { return round.devices.b.sync_through_runner(state, 1); },
            [&] { return run_unison(*program, round.trees.archives, round.trees.a, round.trees.b); })) {
      return;
    }
    times.note_peaks(round.devices.a.peak_mb(), round.devices.b.peak_mb());
  }
  times.report(state, files);
}
BENCHMARK(BM_DevicesOneChanged)
    ->Name("one_changed/devices_vs_unison")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kDeviceRounds);

// The first no-op right after a first sync, as a user who runs the runner twice meets it: a
// fresh pair of trees (settled, as a user's files are), A's and B's first sync and unison's first
// run (not timed), then at once A's no-op, B's no-op and unison's no-op. B's files are then
// younger than the time-stamp granularity.
void BM_DevicesFirstNoOp(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = static_cast<int>(state.range(0));
  DeviceTimes times;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<ScratchDir> scratch("marrowquill-sync-round-first-noop");
    std::optional<TwoDevices> devices;
    devices.emplace(scratch->path(), files, state, false);
    devices->a.close();
    devices->b.close();
    std::optional<UnisonTrees> trees;
    trees.emplace(scratch->path() / "unison", files);
    let_files_settle();
    if (!devices->a.sync_through_runner(state, files) || !devices->b.sync_through_runner(state, files)) return;
    if (!run_unison(*program, trees->archives, trees->a, trees->b)) return state.SkipWithError("unison failed");
    state.ResumeTiming();
    if (!times.round(
            state, [&] { return devices->a.sync_through_runner(state, 0); },
            [&] { return devices->b.sync_through_runner(state, 0); },
            [&] { return run_unison(*program, trees->archives, trees->a, trees->b); })) {
      return;
    }
    times.note_peaks(devices->a.peak_mb(), devices->b.peak_mb());
    state.PauseTiming();
    trees.reset();
    devices.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  times.report(state, files);
}
BENCHMARK(BM_DevicesFirstNoOp)
    ->Name("first_no_op/devices_vs_unison")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kDeviceRounds);

// Another program's writes still waiting for the disk (MARROWQUILL_BENCH_FOREIGN_MB, default
// 1,536 MiB) in a file beside the trees, written without a flush and removed after the run.
class ForeignWrites {
 public:
  explicit ForeignWrites(fs::path file) : file_(std::move(file)) {}
  ~ForeignWrites() { remove(); }
  ForeignWrites(const ForeignWrites&) = delete;
  ForeignWrites& operator=(const ForeignWrites&) = delete;

  bool write() {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string chunk(std::size_t{1} << 20, 'x');
    bool ok = true;
    for (long mib = 0; ok && mib < megabytes(); ++mib)
      ok = ::write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
    ::close(fd);
    return ok;
  }
  // Unwritten pages of a removed file are dropped, never written out.
  void remove() { ::unlink(file_.c_str()); }

  static long megabytes() {
    const char* text = std::getenv("MARROWQUILL_BENCH_FOREIGN_MB");
    const long value = text == nullptr ? 0 : std::atol(text);
    return value > 0 ? value : 1536;
  }

 private:
  fs::path file_;
};

// 1 % of the files edited on A, A's pass timed as it is and with another program's writes
// pending on the same file system, beside unison's run timed the same two ways: a pass that
// flushes only its own files does not wait for the others'. "a_ms" and "unison_ms" without the
// foreign writes, "a_foreign_ms" and "unison_foreign_ms" with them, "foreign_extra_ms" and
// "unison_foreign_extra_ms" the medians of what the foreign writes added to each round's run
// (unison flushes nothing it writes: what they add to its run is what any program pays for
// them, reading and replacing files), "ratio_foreign" A's pass with them to unison's. What they
// added to A's pass is split in two: "foreign_cpu_extra_ms", the processor time it took more, and
// "foreign_waiting_extra_ms", the time it spent more off the processor (waiting for its flushes
// above all): a pass whose flushes waited for the others' writes shows it there. Below the
// kernel's background threshold the foreign writes are only page cache, not yet on their way
// to the disk; on a virtual machine that hands free memory back to its host, that page cache
// takes the memory the host still backs, and a pass's first touch of fresh heap (huge pages
// most of all) then costs more, whatever it flushes.
void BM_ForeignWrites(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = static_cast<int>(state.range(0));
  const int changed = std::max(1, files / 100);
  ScratchDir scratch("marrowquill-sync-round-foreign");
  SettledRound round(scratch.path(), files, state);
  if (!round.ok) return state.SkipWithError("the set-up did not sync");
  ForeignWrites foreign(scratch.path() / "foreign-writes.bin");
  int edit = 0;
  const auto edit_some = [&](const fs::path& folder) {
    for (int i = 0; i < changed; ++i, ++edit) {
      write_file(folder / relative_file(edit % files), context_text(edit) + std::to_string(edit));
    }
  };
  std::vector<double> quiet;
  std::vector<double> loaded;
  std::vector<double> quiet_cpu;
  std::vector<double> loaded_cpu;
  std::vector<double> unison_quiet;
  std::vector<double> unison_loaded;
  std::vector<double> load;
  const auto run_unison_round = [&] {
    return run_unison(*program, round.trees.archives, round.trees.a, round.trees.b);
  };
  for (auto _ : state) {
    state.PauseTiming();
    load.push_back(load_average());
    edit_some(round.devices.a.folder());
    state.ResumeTiming();
    if (!PairedTimes::time(quiet, [&] { return round.devices.a.sync_through_runner(state, changed); })) return;
    quiet_cpu.push_back(round.devices.a.cpu_ms());
    state.PauseTiming();
    edit_some(round.devices.a.folder());
    if (!foreign.write()) return state.SkipWithError("the foreign writes failed");
    state.ResumeTiming();
    if (!PairedTimes::time(loaded, [&] { return round.devices.a.sync_through_runner(state, changed); })) return;
    loaded_cpu.push_back(round.devices.a.cpu_ms());
    state.PauseTiming();
    foreign.remove();
    edit_some(round.trees.a);
    state.ResumeTiming();
    if (!PairedTimes::time(unison_quiet, run_unison_round)) return state.SkipWithError("unison failed");
    state.PauseTiming();
    edit_some(round.trees.a);
    if (!foreign.write()) return state.SkipWithError("the foreign writes failed");
    state.ResumeTiming();
    if (!PairedTimes::time(unison_loaded, run_unison_round)) return state.SkipWithError("unison failed");
    state.PauseTiming();
    foreign.remove();
    state.ResumeTiming();
  }
  state.counters["files"] = files;
  state.counters["foreign_mb"] = static_cast<double>(ForeignWrites::megabytes());
  if (quiet.empty() || quiet.size() != loaded.size() || loaded.size() != unison_loaded.size() ||
      unison_quiet.size() != unison_loaded.size()) {
    return;
  }
  std::vector<double> extra;
  std::vector<double> cpu_extra;
  std::vector<double> waiting_extra;
  std::vector<double> unison_extra;
  std::vector<double> ratio;
  for (size_t i = 0; i < quiet.size(); ++i) {
    extra.push_back(loaded[i] - quiet[i]);
    cpu_extra.push_back(loaded_cpu[i] - quiet_cpu[i]);
    waiting_extra.push_back((loaded[i] - loaded_cpu[i]) - (quiet[i] - quiet_cpu[i]));
    unison_extra.push_back(unison_loaded[i] - unison_quiet[i]);
    ratio.push_back(loaded[i] / unison_loaded[i]);
  }
  state.counters["a_ms"] = median(quiet);
  state.counters["a_foreign_ms"] = median(loaded);
  state.counters["unison_ms"] = median(unison_quiet);
  state.counters["unison_foreign_ms"] = median(unison_loaded);
  state.counters["foreign_extra_ms"] = median(extra);
  state.counters["foreign_cpu_extra_ms"] = median(cpu_extra);
  state.counters["foreign_waiting_extra_ms"] = median(waiting_extra);
  state.counters["unison_foreign_extra_ms"] = median(unison_extra);
  state.counters["ratio_foreign"] = median(ratio);
  state.counters["load"] = median(load);
}
BENCHMARK(BM_ForeignWrites)
    ->Name("foreign_writes/runner_vs_unison")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kDeviceRounds);

// ---- The second device's discovery ---------------------------------------------------------------

// A store holding one project of `files` entries (its manifest alone: discovery reads nothing
// else), and a second device whose fresh database knows the store's connection and nothing more.
class DiscoveryRound {
 public:
  DiscoveryRound(const fs::path& base, int files) : base_(base), store_(base / "store") {
    auto manifest = bench::must(model::CloudManifest::create(kProjectKey, "Bench", util::new_uuid_v4()));
    for (int index = 0; index < files; ++index) {
      const std::string text = context_text(index);
      manifest.tracked_resources.push_back(
          bench::must(model::ManifestResource::create(relative_file(index), model::ContextResourceType::file(),
                                                      util::compute_content_hash(text), text.size(), util::now_utc())));
    }
    write_file(store_ / "projects" / std::string(kProjectKey) / "manifest.json",
               bench::must(manifest.to_json_pretty()));
  }

  // A data folder of a device that has only just been connected to the store.
  fs::path fresh_device() {
    const fs::path data = base_ / ("device-" + std::to_string(devices_++));
    fs::create_directories(data);
    auto container = bench::must(service::CoreServiceContainer::create({data / "marrowquill.db", util::new_uuid_v4()}));
    bench::must(container.with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY(db.execute(
          "INSERT INTO storage_connections (id, provider_type, account_name, destination_path, is_active, created_at, "
          "updated_at) VALUES (?1, 'icloud_drive', 'bench', ?2, 1, ?3, ?3)",
          std::string(kConnectionId), store_.string(), util::format_db_time(util::now_utc())));
      return {};
    }));
    return data;
  }

 private:
  fs::path base_;
  fs::path store_;
  int devices_ = 0;
};

bool discovered_one_project(benchmark::State& state, size_t projects) {
  if (projects == 1) return true;
  state.SkipWithError(("discovery found " + std::to_string(projects) + " projects").c_str());
  return false;
}

void BM_Discovery(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  ScratchDir scratch("marrowquill-sync-round-discovery");
  DiscoveryRound round(scratch.path(), files);
  for (auto _ : state) {
    state.PauseTiming();
    auto container = bench::must(
        service::CoreServiceContainer::create({round.fresh_device() / "marrowquill.db", util::new_uuid_v4()}, {}));
    state.ResumeTiming();
    auto projects = service::discover_remote_workspaces(container, std::nullopt);
    if (!projects) return state.SkipWithError(projects.error().to_debug_text().c_str());
    if (!discovered_one_project(state, projects->size())) return;
  }
  state.counters["files"] = files;
  state.SetComplexityN(files);
}
BENCHMARK(BM_Discovery)
    ->Name("discovery/marrowquill")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Complexity();

void BM_RunnerDiscovery(benchmark::State& state) {
  const auto program = unison_or_skip(state);
  if (!program) return;
  const int files = static_cast<int>(state.range(0));
  ScratchDir scratch("marrowquill-sync-round-runner-discovery");
  DiscoveryRound round(scratch.path(), files);
  UnisonTrees trees(scratch.path() / "unison", files);
  if (!run_unison(*program, trees.archives, trees.a, trees.b)) return state.SkipWithError("unison failed");
  let_files_settle();
  PairedTimes times;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path device = round.fresh_device();
    state.ResumeTiming();
    if (!times.round(
            state,
            [&] {
              const auto answer = run_runner(state, device, "discover_remote_workspaces", "{}");
              return answer && discovered_one_project(state, answer->size());
            },
            [&] { return run_unison(*program, trees.archives, trees.a, trees.b); })) {
      return;
    }
  }
  times.report(state, files);
}
BENCHMARK(BM_RunnerDiscovery)
    ->Name("discovery/runner_vs_unison")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
