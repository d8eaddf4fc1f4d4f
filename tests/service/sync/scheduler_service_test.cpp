#include "core/service/sync/scheduler_service.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/pending_change.h"
#include "core/service/sync/sync_run_result.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"
#include "fakes/in_memory_credential_store.h"
#include "support/captured_console.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace mq::service {
namespace {

using namespace std::chrono_literals;
using model::Project;
using model::SyncPolicy;

const util::Timestamp kStart = util::parse_rfc3339("2026-03-01T12:00:00Z").value();

Project project_with(SyncPolicy policy, bool enabled = true, std::optional<util::Timestamp> paused_until = {}) {
  auto project = Project::new_cloud_only(std::nullopt, "github.com/acme/" + util::new_uuid_v4(), std::nullopt);
  project.sync_policy = policy;
  project.sync_enabled = enabled;
  project.paused_until = paused_until;
  return project;
}

// A project whose interval sync never succeeded is due at once, but while its backoff holds it
// back the loop must sleep until the retry instead of waking every second for nothing.
TEST(SchedulerWakeDelayTest, ANeverSucceededProjectInBackoffWakesAtItsRetry) {
  auto scheduler = SyncScheduler::create();
  const auto fresh = project_with(SyncPolicy::interval(60));
  EXPECT_EQ(scheduler.next_wake_delay({fresh}, kStart), 1U);
  for (int i = 0; i < 3; ++i) (void)scheduler.record_failure(fresh.id, kStart);  // retry at +8 s
  EXPECT_EQ(scheduler.next_wake_delay({fresh}, kStart + 3s), 5U);
  EXPECT_FALSE(scheduler.is_due(fresh, false, kStart + 3s));
  EXPECT_TRUE(scheduler.is_due(fresh, false, kStart + 8s));
  // Past the retry time the project is due again and the loop wakes at once.
  EXPECT_EQ(scheduler.next_wake_delay({fresh}, kStart + 9s), 1U);
}

// A real container with a fake clock and a recording sync run in place of the guarded run.
class SchedulerServiceTest : public ::testing::Test {
 protected:
  SchedulerServiceTest()
      : container_(CoreServiceContainer::create({dir_.path() / "marrowquill.db", util::new_uuid_v4()},
                                                {std::make_shared<testing::InMemoryCredentialStore>(), {}})
                       .value()) {}

  std::shared_ptr<SchedulerService> make_service(std::chrono::milliseconds second = 1s) {
    return SchedulerService::create(
        container_,
        [this](CoreServiceContainer&, std::string_view project_id, std::string_view trigger) {
          std::lock_guard lock(mutex_);
          runs_.push_back(std::string(project_id) + " " + std::string(trigger));
          if (failing_ == project_id) return Result<model::CommitResult>(fail(ErrorCode::ProviderError, "offline"));
          if (busy_ == project_id) return Result<model::CommitResult>(busy_commit_result(project_id));
          model::CommitResult done;
          done.project_id = std::string(project_id);
          return Result<model::CommitResult>(std::move(done));
        },
        {.clock = [this] { return now(); }, .second = second});
  }

  Project add(SyncPolicy policy) {
    auto project = project_with(policy);
    project.created_at = kStart + std::chrono::seconds(++created_);
    EXPECT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::ProjectRepository::insert(db, project); }));
    return project;
  }

  void add_pending(const Project& project, model::PendingChangeStatus status) {
    auto change =
        model::PendingChange::create(project.id, "AGENTS.md", model::ChangeType::Modify, std::nullopt).value();
    change.status = status;
    EXPECT_OK(container_.with_database(
        [&](storage::Database& db) { return storage::PendingQueueRepository::insert(db, change); }));
  }

  std::vector<std::string> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

  template <typename Read>
  auto scheduler_state(Read read) {
    auto scheduler = container_.scheduler()->lock();
    return read(**scheduler);
  }

  testing::TempDir dir_;
  CoreServiceContainer container_;
  // The fake clock. A 128-bit time point has no lock-free atomic form, so a mutex guards it.
  util::Timestamp now() {
    std::lock_guard lock(clock_mutex_);
    return now_;
  }
  void set_now(util::Timestamp time) {
    std::lock_guard lock(clock_mutex_);
    now_ = time;
  }
  std::mutex clock_mutex_;
  util::Timestamp now_ = kStart;
  std::mutex mutex_;
  std::vector<std::string> runs_;
  std::string failing_;
  std::string busy_;
  int created_ = 0;
};

TEST_F(SchedulerServiceTest, ATickRunsDueProjectsAndRecordsTheirOutcome) {
  const auto manual = add(SyncPolicy::manual());
  const auto fresh = add(SyncPolicy::interval(300));
  const auto immediate = add(SyncPolicy::immediate());
  const auto failing = add(SyncPolicy::interval(300));
  const auto busy = add(SyncPolicy::interval(300));
  add_pending(immediate, model::PendingChangeStatus::Failed);  // any status counts
  failing_ = failing.id;
  busy_ = busy.id;
  auto service = make_service();

  EXPECT_EQ(service->compute_wake_delay(), 1U);  // never-succeeded interval projects are due now
  service->tick();
  EXPECT_EQ(runs(), (std::vector<std::string>{fresh.id + " auto_sync", immediate.id + " auto_sync",
                                              failing.id + " auto_sync", busy.id + " auto_sync"}));
  EXPECT_EQ(scheduler_state([&](SyncScheduler& s) { return s.last_success_at(fresh.id); }), kStart);
  EXPECT_EQ(scheduler_state([&](SyncScheduler& s) { return s.backoff(failing.id)->consecutive_failures; }), 1U);
  EXPECT_EQ(scheduler_state([&](SyncScheduler& s) { return s.backoff(busy.id); }), nullptr);
  EXPECT_EQ(scheduler_state([&](SyncScheduler& s) { return s.last_success_at(busy.id); }), std::nullopt);
  (void)manual;

  // Two seconds later only the failing project's retry and the busy one are due again.
  set_now(kStart + 2s);
  service->tick();
  EXPECT_EQ(runs().size(), 7U);  // immediate (still pending), failing (retry), busy
  EXPECT_EQ(scheduler_state([&](SyncScheduler& s) { return s.backoff(failing.id)->consecutive_failures; }), 2U);
  EXPECT_EQ(scheduler_state([&](SyncScheduler& s) { return s.backoff(failing.id)->next_retry_at; }), kStart + 6s);
}

TEST_F(SchedulerServiceTest, ListingFailuresAndOfflineGiveTheIdleDelays) {
  auto service = make_service();
  EXPECT_EQ(service->compute_wake_delay(), 60U);
  add(SyncPolicy::interval(60));
  ASSERT_OK(container_.set_network_state(model::NetworkState::Offline));
  EXPECT_EQ(service->compute_wake_delay(), 30U);
  service->tick();
  EXPECT_TRUE(runs().empty());
}

TEST_F(SchedulerServiceTest, TheLoopRunsOnAsioWakesOnCommandsAndEndsWhenTheChannelCloses) {
  testing::CapturedConsole& console = testing::process_log_console();

  const auto fresh = add(SyncPolicy::interval(3600));
  auto service = make_service(10ms);
  std::atomic<bool> ended = false;
  asio::thread_pool pool(1);
  asio::post(pool, [&] {
    service->run_loop();
    ended = true;
  });

  ASSERT_TRUE(testing::wait_until([&] { return !runs().empty(); }, "the loop's first run"));
  ASSERT_EQ(runs(), std::vector<std::string>{fresh.id + " auto_sync"});

  // Offline through the loop's channel: the loop sets the flag as the command says.
  ASSERT_TRUE(container_.scheduler_sender()->send(SetNetworkStateCommand{true}));
  EXPECT_TRUE(testing::wait_until([&] { return scheduler_state([](SyncScheduler& s) { return s.offline(); }); },
                                  "the loop goes offline"));

  // Replacing the container's sender drops the last sender of the loop's channel.
  container_.install_scheduler_sender(make_scheduler_channel().first);
  pool.join();
  EXPECT_TRUE(ended);
  EXPECT_NE(console.text().find("Scheduler received shutdown signal, terminating loop."), std::string::npos)
      << console.text();
  EXPECT_EQ(runs().size(), 1U);
}

}  // namespace
}  // namespace mq::service
