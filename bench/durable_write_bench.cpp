// What flushing costs the atomic writers: 100 small files replaced through the context
// file writer and the local-folder store, with the real flushes (file before the rename,
// folder after) and with the flushes left out, to show their share.
//
// The files live under MARROWQUILL_BENCH_DIR when it is set (to measure a particular disk),
// else in the system's temporary folder.

#include "core/domain/file_writer.h"
#include "core/provider/icloud_drive/store.h"
#include "core/util/file_ops.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kWrites = 100;

// The real calls without the flushes: what a write costs when durability is given up.
class UnflushedFileOps : public mq::util::FileOps {
 public:
  mq::util::SysResult<void> sync(int) override { return {}; }
  mq::util::SysResult<void> sync_path(const fs::path&) override { return {}; }
  mq::util::SysResult<void> sync_folder(const mq::util::FolderEntry&) override { return {}; }
};

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("MARROWQUILL_BENCH_DIR");
    path_ = fs::path(base ? base : fs::temp_directory_path().c_str()) /
            ("marrowquill-write-bench-" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string content(int index) {
  return "# Guidance " + std::to_string(index) + "\nKeep the context files of every machine identical.\n";
}

mq::util::FileOps& ops_for(const benchmark::State& state) {
  static UnflushedFileOps unflushed;
  return state.range(0) != 0 ? mq::util::system_file_ops() : static_cast<mq::util::FileOps&>(unflushed);
}

// Runs the 100 writes per iteration; `write` replaces file number i in the folder.
template <typename Write>
void run_writes(benchmark::State& state, Write&& write) {
  ScratchFolder scratch;
  auto& ops = ops_for(state);
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      if (auto written = write(scratch.path(), i, ops); !written) {
        state.SkipWithError(written.error().message.c_str());
        return;
      }
    }
  }
  state.counters["writes/s"] = benchmark::Counter(kWrites, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(state.range(0) != 0 ? "flushed" : "not flushed");
}

void BM_ContextFileWriter100(benchmark::State& state) {
  run_writes(state, [](const fs::path& folder, int i, mq::util::FileOps& ops) {
    return mq::domain::replace_file_atomically(folder, "docs/f" + std::to_string(i) + ".md", content(i), ops);
  });
}

void BM_LocalFolderStore100(benchmark::State& state) {
  run_writes(state, [](const fs::path& folder, int i, mq::util::FileOps& ops) {
    return mq::provider::icloud_write_file(folder / fmt::format("f{}.md", i), content(i), ops);
  });
}

BENCHMARK(BM_ContextFileWriter100)->Arg(1)->Arg(0)->ArgName("flushed")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalFolderStore100)->Arg(1)->Arg(0)->ArgName("flushed")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
