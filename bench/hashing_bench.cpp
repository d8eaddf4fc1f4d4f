// Throughput of compute_file_hash on one 2 MiB file and on 10,000 small files.
#include "core/domain/hashing.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kLargeFileSize = 2 * 1024 * 1024;
constexpr int kSmallFileCount = 10'000;
constexpr size_t kSmallFileSize = 2048;

// The files stay on disk (in MARROWQUILL_BENCH_DIR, else the temp folder) so the same ones
// can be timed with other tools; they are written once per process.
fs::path bench_folder() {
  const char* configured = std::getenv("MARROWQUILL_BENCH_DIR");
  fs::path folder = configured ? fs::path(configured) : fs::temp_directory_path() / "marrowquill-hashing-bench";
  fs::create_directories(folder / "small");
  return folder;
}

std::string random_bytes(size_t size, std::mt19937_64& generator) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

const fs::path& large_file() {
  static const fs::path path = [] {
    std::mt19937_64 generator(1);
    const fs::path file = bench_folder() / "large.bin";
    write_file(file, random_bytes(kLargeFileSize, generator));
    return file;
  }();
  return path;
}

const std::vector<fs::path>& small_files() {
  static const std::vector<fs::path> paths = [] {
    std::mt19937_64 generator(2);
    std::vector<fs::path> files;
    for (int i = 0; i < kSmallFileCount; ++i) {
      files.push_back(bench_folder() / "small" / fmt::format("f{}.md", i));
      write_file(files.back(), random_bytes(kSmallFileSize, generator));
    }
    return files;
  }();
  return paths;
}

void BM_HashLargeFile(benchmark::State& state) {
  const fs::path& file = large_file();
  for (auto _ : state) {
    auto digest = mq::domain::compute_file_hash(file);
    if (!digest) state.SkipWithError(digest.error().message.c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargeFileSize));
}
BENCHMARK(BM_HashLargeFile)->Unit(benchmark::kMillisecond);

void BM_HashSmallFiles(benchmark::State& state) {
  const auto& files = small_files();
  for (auto _ : state) {
    for (const auto& file : files) {
      auto digest = mq::domain::compute_file_hash(file);
      if (!digest) state.SkipWithError(digest.error().message.c_str());
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSmallFileCount *
                          static_cast<int64_t>(kSmallFileSize));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmallFileCount);
}
BENCHMARK(BM_HashSmallFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
