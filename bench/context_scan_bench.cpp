// Throughput of the context scan over trees of context files with a large dependency folder
// beside them (which the walk must skip), in files/s and MB/s of context bytes; beside it, on
// the same trees in the same run, the shell's way of hashing the same files
// (`find ... | xargs sha256sum`) as the yardstick a scan should beat.
//
// Set MARROWQUILL_BENCH_DIR to keep the generated trees there (to compare with other tools);
// otherwise they live in a temporary folder removed at exit.

#include "core/domain/context_scan.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerFolder = 100;
constexpr int kDependencyFiles = 20'000;

// Mixed trees: one file in ten of 64 KiB, two of 16 KiB, the rest of 1 KiB.
size_t file_size(int index, bool mixed) {
  if (!mixed) return 512;
  const int slot = index % 10;
  if (slot == 0) return 64 * 1024;
  if (slot <= 2) return 16 * 1024;
  return 1024;
}

void write_file(const fs::path& path, size_t size, int seed) {
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += "Line " + std::to_string(seed++) + " of context guidance for agents.\n";
  text.resize(size);
  std::ofstream(path, std::ios::binary) << text;
}

class BenchTrees {
 public:
  BenchTrees() {
    if (const char* kept = std::getenv("MARROWQUILL_BENCH_DIR")) {
      base_ = kept;
      keep_ = true;
    } else {
      base_ = fs::temp_directory_path() / ("marrowquill-scan-bench-" + std::to_string(::getpid()));
    }
    fs::create_directories(base_);
  }
  ~BenchTrees() {
    std::error_code ignored;
    if (!keep_) fs::remove_all(base_, ignored);
  }

  // A project with `files` context files under .agents/ and a node_modules sibling.
  const fs::path& tree(int files, bool mixed, uint64_t& bytes) {
    const std::string key = std::to_string(files) + (mixed ? "-mixed" : "-small");
    auto [slot, inserted] = trees_.try_emplace(key);
    if (inserted) {
      slot->second.root = base_ / key;
      slot->second.bytes = build(slot->second.root, files, mixed);
    }
    bytes = slot->second.bytes;
    return slot->second.root;
  }

 private:
  struct Tree {
    fs::path root;
    uint64_t bytes = 0;
  };

  static uint64_t build(const fs::path& root, int files, bool mixed) {
    uint64_t bytes = 0;
    for (int i = 0; i < files; ++i) {
      const fs::path folder = root / ".agents" / fmt::format("d{}", i / kFilesPerFolder);
      if (i % kFilesPerFolder == 0) fs::create_directories(folder);
      const size_t size = file_size(i, mixed);
      write_file(folder / fmt::format("f{}.md", i), size, i);
      bytes += size;
    }
    for (int i = 0; i < kDependencyFiles; ++i) {
      const fs::path folder = root / "node_modules" / fmt::format("pkg{}", i / kFilesPerFolder);
      if (i % kFilesPerFolder == 0) fs::create_directories(folder);
      write_file(folder / fmt::format("index{}.js", i), 256, i);
    }
    return bytes;
  }

  fs::path base_;
  bool keep_ = false;
  std::map<std::string, Tree> trees_;
};

BenchTrees& trees() {
  static BenchTrees instance;
  return instance;
}

void report_rates(benchmark::State& state, int files, uint64_t bytes, bool mixed) {
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(mixed ? "mixed sizes" : "512-byte files");
}

void BM_ScanContextTree(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool mixed = state.range(1) != 0;
  uint64_t bytes = 0;
  const fs::path& root = trees().tree(files, mixed, bytes);
  const auto selection = mq::model::ContextSelection::default_selection();
  for (auto _ : state) {
    auto result = mq::domain::scan_context_tree(root, selection);
    if (!result || result->total_files != static_cast<uint64_t>(files)) {
      state.SkipWithError("scan did not find every file");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  report_rates(state, files, bytes, mixed);
}

BENCHMARK(BM_ScanContextTree)
    ->ArgsProduct({{100, 1'000, 10'000}, {0, 1}})
    ->ArgNames({"files", "mixed"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same files hashed by the standard tools: find (skipping the dependency folder, as the
// scan does) piped into as few sha256sum processes as xargs needs.
void BM_FindXargsSha256sum(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool mixed = state.range(1) != 0;
  uint64_t bytes = 0;
  const fs::path& root = trees().tree(files, mixed, bytes);
  const std::string command =
      "find '" + root.string() + "' -name node_modules -prune -o -type f -print0 | xargs -0 sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find | xargs sha256sum failed");
      return;
    }
  }
  report_rates(state, files, bytes, mixed);
}

BENCHMARK(BM_FindXargsSha256sum)
    ->ArgsProduct({{100, 1'000, 10'000}, {0, 1}})
    ->ArgNames({"files", "mixed"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
