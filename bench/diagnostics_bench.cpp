// Cost of one diagnostics bundle, and how long it keeps the database lock, for 10, 100 and
// 500 projects. Each project has 5 tracked contexts, 10 file states and 3 pending changes;
// the database also holds 200 sync activities. The bundle includes SQLite's full integrity
// check, which the user's "Verify Integrity" runs alone (1,000 projects: 10,000 file states).
#include "core/model/file_state.h"
#include "core/model/pending_change.h"
#include "core/model/project.h"
#include "core/model/sync_activity.h"
#include "core/model/tracked_context.h"
#include "core/service/app/diagnostics_service.h"
#include "core/service/core_service_container.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/uuid.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using mq::service::CoreServiceContainer;
using mq::storage::Database;

using mq::bench::must;

mq::VoidResult add_project(Database& db, int index) {
  mq::model::Project project;
  project.id = mq::util::new_uuid_v4();
  project.name = fmt::format("project-{}", index);
  project.local_path = fmt::format("/home/user/src/project-{}", index);
  project.created_at = mq::util::now_utc();
  project.updated_at = project.created_at;
  MQ_TRY_VOID(mq::storage::ProjectRepository::insert(db, project));
  for (int i = 0; i < 5; ++i) {
    auto context = MQ_TRY(mq::model::TrackedContext::create(project.id, fmt::format("rules/r{}.md", i)));
    MQ_TRY_VOID(mq::storage::TrackedContextRepository::insert(db, context));
  }
  for (int i = 0; i < 10; ++i) {
    const std::string hash = fmt::format("{:064x}", i + 1);
    auto state = MQ_TRY(
        mq::model::FileState::create(project.id, fmt::format("docs/f{}.md", i), hash, hash, "rev", std::nullopt));
    MQ_TRY_VOID(mq::storage::FileStateRepository::upsert(db, state));
  }
  for (int i = 0; i < 3; ++i) {
    auto change = MQ_TRY(mq::model::PendingChange::create(project.id, fmt::format("docs/f{}.md", i),
                                                          mq::model::ChangeType::Modify, fmt::format("{:064x}", i)));
    MQ_TRY_VOID(mq::storage::PendingQueueRepository::insert(db, change));
  }
  return {};
}

class Install {
 public:
  explicit Install(int projects) {
    std::string pattern = (fs::temp_directory_path() / "marrowquill-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    container_.emplace(must(CoreServiceContainer::create({folder_ / "marrowquill.db", mq::util::new_uuid_v4()})));
    must(container_->with_database([&](Database& db) -> mq::VoidResult {
      MQ_TRY_VOID(db.execute_batch("BEGIN"));
      for (int i = 0; i < projects; ++i) MQ_TRY_VOID(add_project(db, i));
      for (int i = 0; i < 200; ++i) {
        auto activity = MQ_TRY(mq::model::SyncActivity::create(std::nullopt, mq::model::SyncActivityStatus::Success,
                                                               fmt::format("run {}", i), std::nullopt));
        MQ_TRY_VOID(mq::storage::SyncActivityRepository::insert(db, activity));
      }
      return db.execute_batch("COMMIT");
    }));
    sources_.data_dir = folder_;
  }
  ~Install() {
    container_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  CoreServiceContainer& container() { return *container_; }
  const mq::service::DiagnosticsSources& sources() const { return sources_; }

 private:
  fs::path folder_;
  std::optional<CoreServiceContainer> container_;
  mq::service::DiagnosticsSources sources_;
};

// The whole bundle as the page asks for it.
void BM_DiagnosticsBundle(benchmark::State& state) {
  Install install(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto bundle = must(mq::service::get_diagnostics_bundle(install.container(), install.sources()));
    benchmark::DoNotOptimize(bundle);
  }
  state.counters["projects"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DiagnosticsBundle)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Only the time between taking the database lock and releasing it: what every other
// operation of the application may have to wait for while a bundle is built.
void BM_DiagnosticsLockHold(benchmark::State& state) {
  Install install(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::chrono::steady_clock::duration held{};
    must(install.container().with_database([&](Database& db) -> mq::VoidResult {
      const auto start = std::chrono::steady_clock::now();
      auto bundle = mq::service::collect_diagnostics_locked(db, install.sources(), {});
      held = std::chrono::steady_clock::now() - start;
      benchmark::DoNotOptimize(bundle);
      return bundle ? mq::VoidResult{} : mq::VoidResult{std::unexpected(bundle.error())};
    }));
    state.SetIterationTime(std::chrono::duration<double>(held).count());
  }
  state.counters["projects"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DiagnosticsLockHold)->Arg(10)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);

// The user's integrity check alone: every page and every index compared with its table.
void BM_DatabaseIntegrityCheck(benchmark::State& state) {
  Install install(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto report = must(mq::service::check_database_integrity(install.container(), install.sources()));
    if (!report.integrity_ok) throw std::runtime_error(report.integrity_message);
    benchmark::DoNotOptimize(report);
  }
  state.counters["file_states"] = static_cast<double>(state.range(0) * 10);
}
BENCHMARK(BM_DatabaseIntegrityCheck)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
