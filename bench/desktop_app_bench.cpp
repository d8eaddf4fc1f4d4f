// The desktop app against a bare WebKitGTK window, in one run: time from exec to the page's
// first render, idle memory 10 s after the first render, and idle CPU over 60 s (the app with
// 10 watched projects). Idle memory is taken twice for the app: at its first run, the set-up
// wizard over the first screen (which it blurs), and once set up (/onboarded), the first screen
// alone, as it is shown from then on. As counters:
//   pss_MiB        PSS summed over the program and its WebKit processes;
//   ui_pss_MiB, web_pss_MiB   the program's own share and its web process's (the page's);
//   page_heap_MiB  the web process's private memory that backs no file: what the page keeps
//                  alive (JavaScriptCore's heap and code, WebKit's allocators for the document,
//                  styles and painting), beside the libraries' pages counted in its PSS;
//   ui_heap_MiB    the same for the program's own process (its own, GTK's and WebKit's
//                  allocations). Unlike PSS, these two heaps do not move with the other
//                  programs that map the same libraries: on a shared machine, other windows'
//                  WebKit processes shift a run's PSS by tens of MiB;
//   js_heap_MiB    of the page's heap, JavaScriptCore's heap after its last collection, from
//                  its own GC log (JSC_logGC); 0 when no collection ran;
//   optimised_functions  the functions JavaScriptCore's optimising compilers took by then, from
//                  its own report: one is enough to bring those compilers' code and thread
//                  into the page's process for its whole life.
// The programs' output goes to output.log in their data folders.
// Run by hand on a display inside a session bus, for example:
//   tests/desktop/window/run-headless.sh build/bench/desktop_app_bench
// MARROWQUILL_BENCH_OTHER_APP=/path/to/marrowquill adds another build of the app to the same
// run (for example the one before a change); with --benchmark_repetitions=N and
// --benchmark_enable_random_interleaving=true the programs take turns on a loaded machine.
#include "core/service/core_service_container.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A started program in a process group of its own, ended with its group.
struct Started {
  pid_t pid = -1;
  long long started_ns = 0;
  fs::path ready_file;

  ~Started() {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

fs::path output_log(const fs::path& data_dir) {
  return data_dir / "output.log";
}

// `environment` holds NAME=VALUE entries added to the program's own.
std::unique_ptr<Started> start(const char* program, const fs::path& data_dir,
                               const std::vector<std::string>& environment = {}) {
  auto started = std::make_unique<Started>();
  started->ready_file = data_dir / "ready";
  fs::create_directories(data_dir);
  fs::remove(started->ready_file);
  const std::string ready = "MARROWQUILL_READY_FILE=" + started->ready_file.string();
  const std::string data = "MARROWQUILL_DATA_DIR=" + data_dir.string();
  const std::string log = output_log(data_dir).string();
  started->started_ns = monotonic_ns();
  started->pid = ::fork();
  if (started->pid == 0) {
    ::setpgid(0, 0);
    ::putenv(const_cast<char*>(ready.c_str()));
    ::putenv(const_cast<char*>(data.c_str()));
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execl(program, program, nullptr);
    ::_exit(127);
  }
  return started;
}

// The time of the first render, in ns on the monotonic clock; 0 when it never came.
long long wait_ready(const Started& started) {
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(started.ready_file);
    long long at = 0;
    if (in >> at) return at;
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

// The process and every descendant.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// One process's memory from its smaps, in KiB: its proportional share of every page it maps,
// and its private dirty pages that back no file (heaps, stacks, JIT code: what it allocated).
struct ProcessMemory {
  double pss_kib = 0;
  double anonymous_kib = 0;
};

double field_kib(const std::string& line) {
  return std::stod(line.substr(line.find(':') + 1));
}

ProcessMemory process_memory(pid_t pid) {
  ProcessMemory memory;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool anonymous = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (!first.ends_with(':')) {  // a mapping: range, permissions, offset, device, inode, path
      std::string skip;
      std::string path;
      words >> skip >> skip >> skip >> skip >> path;
      anonymous = path.empty() || path == "[heap]" || path == "[stack]" || path.starts_with("[anon:");
    } else if (first == "Pss:") {
      memory.pss_kib += field_kib(line);
    } else if (first == "Private_Dirty:" && anonymous) {
      memory.anonymous_kib += field_kib(line);
    }
  }
  return memory;
}

// JavaScriptCore's heap after the last collection its GC log reports ("... => 6490kb, p=..."),
// in MiB; 0 without one. Only the page's heap collects in these runs.
double last_js_heap_mib(const fs::path& log) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double kib = 0;
  for (std::size_t end = text.find("kb, p="); end != std::string::npos; end = text.find("kb, p=", end + 1)) {
    const std::size_t arrow = text.rfind("=> ", end);
    if (arrow == std::string::npos || arrow + 3 >= end) continue;
    const std::string digits = text.substr(arrow + 3, end - arrow - 3);
    if (digits.find_first_not_of("0123456789") == std::string::npos) kib = std::stod(digits);
  }
  return kib / 1024.0;
}

// The functions the optimising compilers took, from their report ("Optimized <name> ... using
// DFG ..." or "... using FTL ...").
int optimised_functions(const fs::path& log) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Optimized ") &&
        (line.find(" using DFG ") != std::string::npos || line.find(" using FTL ") != std::string::npos)) {
      ++count;
    }
  }
  return count;
}

// User plus system CPU time of the whole tree, in clock ticks.
long long cpu_ticks(pid_t root) {
  long long ticks = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    if (fields.size() > 12) ticks += std::stoll(fields[11]) + std::stoll(fields[12]);
  }
  return ticks;
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("marrowquill-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_ExecToFirstRender(benchmark::State& state, const char* program) {
  const fs::path data_dir = scratch(std::string("render-") + fs::path(program).filename().string());
  for (auto _ : state) {
    auto started = start(program, data_dir);
    const long long ready = wait_ready(*started);
    if (ready == 0) {
      state.SkipWithError("no first render within two minutes");
      return;
    }
    state.SetIterationTime(static_cast<double>(ready - started->started_ns) / 1e9);
  }
}

// The data folder's store, as the app itself opens it; nullopt (the run skipped) when it fails.
std::optional<mq::service::CoreServiceContainer> open_store(benchmark::State& state, const fs::path& data_dir) {
  mq::service::CoreServiceConfig config{data_dir / "marrowquill.db", "bench-device", data_dir, data_dir / "logs"};
  auto container = mq::service::CoreServiceContainer::create(config);
  if (!container) {
    state.SkipWithError(container.error().to_text().c_str());
    return std::nullopt;
  }
  return std::move(*container);
}

// The page shows its set-up wizard while the stored version is below its own; one far past
// it keeps the wizard away when the page's wizard gets a new version.
constexpr std::uint32_t kOnboardedVersion = 1000;

// What the app shows as it idles: a first run's wizard, or the first screen once set up.
enum class FirstScreen { first_run, onboarded };

void BM_IdleMemory(benchmark::State& state, const char* program, FirstScreen screen) {
  const std::string name =
      fs::path(program).filename().string() + (screen == FirstScreen::onboarded ? "-onboarded" : "");
  const fs::path data_dir = scratch("memory-" + name);
  if (screen == FirstScreen::onboarded) {
    auto store = open_store(state, data_dir);
    if (!store) return;
    if (auto done = store->set_onboarding_version(kOnboardedVersion); !done) {
      state.SkipWithError(done.error().to_text().c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto started = start(program, data_dir, {"JSC_logGC=1", "JSC_reportDFGCompileTimes=1"});
    if (wait_ready(*started) == 0) {
      state.SkipWithError("no first render");
      return;
    }
    std::this_thread::sleep_for(10s);
    const std::vector<pid_t> tree = process_tree(started->pid);
    double pss_kib = 0;
    for (pid_t pid : tree) {
      const ProcessMemory memory = process_memory(pid);
      pss_kib += memory.pss_kib;
      if (pid == started->pid) {
        state.counters["ui_pss_MiB"] = memory.pss_kib / 1024.0;
        state.counters["ui_heap_MiB"] = memory.anonymous_kib / 1024.0;
      }
      if (process_name(pid).starts_with("WebKitWebProces")) {
        state.counters["web_pss_MiB"] = memory.pss_kib / 1024.0;
        state.counters["page_heap_MiB"] = memory.anonymous_kib / 1024.0;
      }
    }
    state.counters["pss_MiB"] = pss_kib / 1024.0;
    state.counters["js_heap_MiB"] = last_js_heap_mib(output_log(data_dir));
    state.counters["optimised_functions"] = static_cast<double>(optimised_functions(output_log(data_dir)));
    state.counters["processes"] = static_cast<double>(tree.size());
  }
}

// Ten registered projects, each with a few context files, watched by the app while it idles.
void BM_IdleCpuWithTenProjects(benchmark::State& state, const char* program) {
  const fs::path data_dir = scratch("cpu");
  {
    auto container = open_store(state, data_dir);
    if (!container) return;
    for (int i = 0; i < 10; ++i) {
      const fs::path project = data_dir / "projects" / ("project-" + std::to_string(i));
      fs::create_directories(project / ".cursor" / "rules");
      std::ofstream(project / "AGENTS.md") << "# Agents " << i << '\n';
      std::ofstream(project / "CLAUDE.md") << "# Claude " << i << '\n';
      std::ofstream(project / ".cursor" / "rules" / "style.mdc") << "rule " << i << '\n';
      (void)container->register_project(project.string(), std::nullopt, std::nullopt);
    }
  }
  for (auto _ : state) {
    auto started = start(program, data_dir);
    if (wait_ready(*started) == 0) {
      state.SkipWithError("no first render");
      return;
    }
    std::this_thread::sleep_for(5s);  // past the page's start-up requests
    const long long before = cpu_ticks(started->pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    const long long used = cpu_ticks(started->pid) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    state.counters["cpu_percent"] =
        100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  }
}

// `has_wizard`: the program shows the set-up wizard at its first run (the app, not the bare window).
void register_program(const std::string& label, const char* program, bool has_wizard) {
  benchmark::RegisterBenchmark(("BM_ExecToFirstRender/" + label).c_str(),
                               [program](benchmark::State& state) { BM_ExecToFirstRender(state, program); })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("BM_IdleMemory/" + label).c_str(),
      [program](benchmark::State& state) { BM_IdleMemory(state, program, FirstScreen::first_run); })
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  if (has_wizard) {
    benchmark::RegisterBenchmark(
        ("BM_IdleMemory/" + label + "/onboarded").c_str(),
        [program](benchmark::State& state) { BM_IdleMemory(state, program, FirstScreen::onboarded); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  // The bare window watches nothing: its figure is the floor of an idle web view.
  benchmark::RegisterBenchmark(("BM_IdleCpuWithTenProjects/" + label).c_str(),
                               [program](benchmark::State& state) { BM_IdleCpuWithTenProjects(state, program); })
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_program("bare_window", MARROWQUILL_BARE_WEBVIEW, /*has_wizard=*/false);
  register_program("app", MARROWQUILL_APP_PROGRAM, /*has_wizard=*/true);
  static std::string other;
  if (const char* path = std::getenv("MARROWQUILL_BENCH_OTHER_APP"); path != nullptr && *path != '\0') {
    other = path;
    register_program("other_app", other.c_str(), /*has_wizard=*/true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
