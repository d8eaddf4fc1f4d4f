// Cost of the two write paths that see the most rows: the change watcher's bursts into the
// pending-change queue and the file-state upserts at the end of a large synchronisation.
// Statements are prepared afresh on every call, as the repositories do; the prepare-only
// benchmark shows how much of each call that is.
#include "core/model/file_state.h"
#include "core/storage/db.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mq::storage::Database;

constexpr int kBatch = 10'000;
constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";

class ScratchDatabase {
 public:
  ScratchDatabase() {
    std::string pattern = (fs::temp_directory_path() / "marrowquill-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    auto db = Database::open_connection(folder_ / "marrowquill.db");
    if (!db || !db->run_migrations()) throw std::runtime_error("cannot prepare the database");
    db_.emplace(std::move(*db));
    if (!db_->execute("INSERT INTO projects (id, local_path, created_at, updated_at) VALUES (?1, '/p', 'x', 'x')",
                      kProject)) {
      throw std::runtime_error("cannot add the project");
    }
  }
  ~ScratchDatabase() {
    db_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Database& db() { return *db_; }
  void clear(std::string_view table) { (void)db_->execute_batch(fmt::format("DELETE FROM {}", table)); }

 private:
  fs::path folder_;
  std::optional<Database> db_;
};

std::string hash_of(int n) {
  return fmt::format("{:064x}", n);
}

// A burst of 10,000 watcher events spread over range(0) files (10,000: every event a new file;
// 1,000: each file saved ten times and coalesced into one entry).
void BM_EnqueueCoalescedBurst(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  ScratchDatabase scratch;
  const int files = static_cast<int>(state.range(0));
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) paths.push_back(fmt::format("docs/rules/file-{}.md", i));
  const std::optional<std::string> baseline = hash_of(0);
  for (auto _ : state) {
    for (int event = 0; event < kBatch; ++event) {
      auto result = mq::storage::PendingQueueRepository::enqueue_coalesced(
          scratch.db(), kProject, paths[event % files], mq::model::ChangeType::Modify, hash_of(event + 1), baseline);
      if (!result) state.SkipWithError(result.error().to_text().c_str());
    }
    state.PauseTiming();
    scratch.clear("pending_changes");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EnqueueCoalescedBurst)->Arg(10'000)->Arg(1'000)->Unit(benchmark::kMillisecond);

// The file states written after synchronising 10,000 files; range(0) = 1 runs them over rows
// that already exist (the common case of a later sync), 0 over an empty table.
void BM_FileStateUpsertSync(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  ScratchDatabase scratch;
  std::vector<mq::model::FileState> states;
  for (int i = 0; i < kBatch; ++i) {
    states.push_back(mq::model::FileState::create(kProject, fmt::format("docs/rules/file-{}.md", i), hash_of(i),
                                                  hash_of(i), fmt::format("rev-{}", i), mq::util::now_utc())
                         .value());
  }
  const bool existing = state.range(0) == 1;
  if (existing) {
    for (const auto& file : states) (void)mq::storage::FileStateRepository::upsert(scratch.db(), file);
  }
  for (auto _ : state) {
    for (const auto& file : states) {
      auto result = mq::storage::FileStateRepository::upsert(scratch.db(), file);
      if (!result) state.SkipWithError(result.error().to_text().c_str());
    }
    if (!existing) {
      state.PauseTiming();
      scratch.clear("file_states");
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_FileStateUpsertSync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Preparing (and finalising) the two statements alone, 10,000 times each.
void BM_PrepareOnly(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  ScratchDatabase scratch;
  const std::string_view statements[] = {
      "SELECT id, project_id, relative_path, change_type, content_hash, detected_at, retry_count, status\n"
      "FROM pending_changes\nWHERE project_id = ?1 AND relative_path = ?2 AND status = 'pending'\nLIMIT 1",
      "INSERT INTO file_states (\nid, project_id, relative_path, current_local_hash, base_hash,\n"
      "remote_version_id, last_sync_timestamp, updated_at, provider_metadata_json\n"
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\nON CONFLICT(project_id, relative_path) DO UPDATE SET\n"
      "current_local_hash = excluded.current_local_hash,\nbase_hash = excluded.base_hash,\n"
      "remote_version_id = excluded.remote_version_id,\nlast_sync_timestamp = excluded.last_sync_timestamp,\n"
      "updated_at = excluded.updated_at,\nprovider_metadata_json = excluded.provider_metadata_json"};
  const auto sql = statements[state.range(0)];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      auto statement = scratch.db().prepare(sql);
      benchmark::DoNotOptimize(statement);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(state.range(0) == 0 ? "pending lookup" : "file-state upsert");
}
BENCHMARK(BM_PrepareOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
