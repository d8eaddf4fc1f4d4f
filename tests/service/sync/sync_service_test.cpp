#include "core/service/sync/sync_service.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/model/json_writer.h"
#include "core/service/sync/scheduler_service.h"
#include "core/service/sync/sync_run_result.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "fakes/fake_dropbox.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;

// Keeps every event as the page would receive it.
class RecordingSink final : public SyncEventSink {
 public:
  void emit(const model::CanonicalSyncEvent& event) override {
    model::json::Json json;
    to_json(json, event);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(json));
  }
  std::vector<std::string> types() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event["eventType"].get<std::string>());
    return out;
  }
  model::json::Json last() {
    std::lock_guard lock(mutex_);
    return events_.back();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<model::json::Json> events_;
};

class GuardedSyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.core().with_event_sink(sink_);
    b_.core().with_event_sink(sink_);
  }

  int64_t activity_count(Device& device) {
    return device.core()
        .with_database([&](storage::Database& db) -> Result<int64_t> {
          auto rows = MQ_TRY(storage::SyncActivityRepository::list_recent(db, 1000));
          return static_cast<int64_t>(rows.size());
        })
        .value_or(-1);
  }

  TwoDeviceHarness harness_{SharedStore::InMemory};
  Device& a_ = harness_.a();
  Device& b_ = harness_.b();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(GuardedSyncRun, EachOutcomeEmitsStartedThenExactlyOneClosingEvent) {
  a_.write("AGENTS.md", "from a\n");
  ASSERT_OK(harness_.sync(a_));
  EXPECT_EQ(sink_->types(), (std::vector<std::string>{"syncStarted", "syncCompleted"}));
  const auto completed = sink_->last()["payload"];
  EXPECT_EQ(completed.dump(), model::json::Json({{"projectId", a_.project_id},
                                                 {"committedCount", 1},
                                                 {"deletedCount", 0},
                                                 {"newRemoteVersion", harness_.remote().revision_text()}})
                                  .dump());

  ASSERT_OK(harness_.sync(b_));
  a_.write("AGENTS.md", "a again\n");
  b_.write("AGENTS.md", "b meanwhile\n");
  ASSERT_OK(harness_.sync(a_));
  sink_->clear();
  const auto conflict = ASSERT_OK(harness_.sync(b_));
  EXPECT_EQ(conflict.status, SyncActivityStatus::Conflict);
  EXPECT_EQ(sink_->types(), (std::vector<std::string>{"syncStarted", "syncConflictDetected"}));
  EXPECT_EQ(sink_->last()["payload"]["conflicts"].size(), 1u);

  sink_->clear();
  harness_.remote().connect_failure = provider::provider_error("offline");
  EXPECT_ERROR(harness_.sync(a_), ErrorCode::ProviderError, "offline");
  EXPECT_EQ(sink_->types(), (std::vector<std::string>{"syncStarted", "syncError"}));
  EXPECT_EQ(
      sink_->last()["payload"].dump(),
      model::json::Json({{"projectId", a_.project_id}, {"errorCode", "ProviderError"}, {"errorMessage", "offline"}})
          .dump());

  sink_->clear();
  EXPECT_ERROR_CODE(SyncService::sync_project(a_.core(), "8f14e45f-ceea-467f-a0e6-3b1d2f5c9a77", std::nullopt),
                    ErrorCode::NotFound);
  EXPECT_EQ(sink_->types(), (std::vector<std::string>{"syncError"}));
}

TEST_F(GuardedSyncRun, SecondRunOfABusyProjectAnswersAtOnce) {
  a_.write("AGENTS.md", "from a\n");
  std::optional<model::CommitResult> inner;
  int64_t activities_inside = -1;
  // The second run starts while the first one is inside its pass.
  harness_.remote().after_manifest_read = [&](testing::InMemoryRemote&) {
    if (inner) return;
    sink_->clear();
    activities_inside = activity_count(a_);
    inner = SyncService::sync_project_to_remote(a_.core(), a_.project_id, std::string("manual_sync")).value();
    EXPECT_TRUE(sink_->types().empty());
    EXPECT_EQ(activity_count(a_), activities_inside);
  };

  const auto outer = ASSERT_OK(harness_.sync(a_));

  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->status, SyncActivityStatus::AlreadySyncing);
  EXPECT_EQ(inner->message, "Synchronization already in progress for this project");
  EXPECT_TRUE(inner->committed_files.empty());
  EXPECT_EQ(inner->operations_count, 0u);
  EXPECT_FALSE(inner->new_remote_version.has_value());
  EXPECT_EQ(outer.status, SyncActivityStatus::Success);
  EXPECT_EQ(outer.committed_files, std::vector<std::string>{"AGENTS.md"});
  // Released on the way out: the project syncs again at once.
  harness_.remote().after_manifest_read = nullptr;
  EXPECT_EQ(ASSERT_OK(harness_.sync(a_)).status, SyncActivityStatus::Success);
}

TEST_F(GuardedSyncRun, OutcomesReachTheSchedulerAndWakeIt) {
  auto [sender, receiver] = make_scheduler_channel();
  a_.core().install_scheduler_sender(sender);
  harness_.remote().connect_failure = provider::provider_error("offline");

  EXPECT_FALSE(harness_.sync(a_).has_value());
  EXPECT_FALSE(harness_.sync(a_).has_value());
  {
    auto scheduler = a_.core().scheduler()->lock();
    ASSERT_TRUE(scheduler.has_value());
    ASSERT_NE((*scheduler)->backoff(a_.project_id), nullptr);
    EXPECT_EQ((*scheduler)->backoff(a_.project_id)->consecutive_failures, 2u);
  }
  EXPECT_EQ(receiver.try_receive(), SchedulerCommand(WakeCommand{}));
  EXPECT_EQ(receiver.try_receive(), SchedulerCommand(WakeCommand{}));

  harness_.remote().connect_failure.reset();
  ASSERT_OK(harness_.sync(a_));
  auto scheduler = a_.core().scheduler()->lock();
  ASSERT_TRUE(scheduler.has_value());
  EXPECT_EQ((*scheduler)->backoff(a_.project_id)->consecutive_failures, 0u);
  EXPECT_TRUE((*scheduler)->last_success_at(a_.project_id).has_value());
  EXPECT_EQ(receiver.try_receive(), SchedulerCommand(WakeCommand{}));
}

// The application's scheduler runs the real guarded sync: a due project's edit reaches the store.
TEST_F(GuardedSyncRun, SchedulerTickSyncsADueProject) {
  harness_.start_with({{"AGENTS.md", "v1\n"}});
  a_.write("AGENTS.md", "v2 edited on a\n");
  // Synced a moment ago, so only an immediate project with a pending change is due now.
  auto change = model::PendingChange::create(a_.project_id, "AGENTS.md", model::ChangeType::Modify, std::nullopt);
  ASSERT_TRUE(change.has_value());
  ASSERT_OK(a_.core().with_database([&](storage::Database& db) -> VoidResult {
    MQ_TRY(db.execute("UPDATE projects SET sync_policy = 'immediate'"));
    return storage::PendingQueueRepository::insert(db, *change);
  }));
  auto service = SchedulerService::create(a_.core());
  sink_->clear();

  service->tick();

  EXPECT_EQ(harness_.remote_files().at("AGENTS.md"), "v2 edited on a\n");
  EXPECT_EQ(sink_->types(), (std::vector<std::string>{"syncStarted", "syncCompleted"}));
  auto scheduler = a_.core().scheduler()->lock();
  ASSERT_TRUE(scheduler.has_value());
  EXPECT_TRUE((*scheduler)->last_success_at(a_.project_id).has_value());
}

TEST_F(GuardedSyncRun, TriggerLabelsOnlyTheActivitySummary) {
  a_.write("AGENTS.md", "from a\n");
  const auto results = ASSERT_OK(SyncService::trigger_immediate_sync(a_.core(), std::nullopt));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message, "Successfully synced: 1 file uploaded");
  const auto rows = ASSERT_OK(a_.core().with_database(
      [&](storage::Database& db) { return storage::SyncActivityRepository::list_recent(db, 10); }));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().summary, "[Auto Sync] " + results[0].message);
}

model::SyncActivity newest_activity(Device& device) {
  auto rows = device.core().with_database(
      [&](storage::Database& db) { return storage::SyncActivityRepository::list_recent(db, 1); });
  EXPECT_TRUE(rows.has_value() && !rows->empty());
  return rows && !rows->empty() ? rows->front() : model::SyncActivity{};
}

std::string stored_store_error(const model::SyncActivity& activity) {
  if (!activity.details_json) return {};
  const auto details = model::json::Json::parse(*activity.details_json, nullptr, false);
  return details.is_object() && details.contains("storeError") ? details["storeError"].get<std::string>() : "";
}

// The page shows a failed run's errorMessage and the activity row's summary as they are: a
// store's status line, JSON or transport phrase must not be what the user reads. The raw text
// stays in the row's details; the command's own error keeps it too.
TEST_F(GuardedSyncRun, StoreErrorsReachThePageAndTheActivityLogInPlainWords) {
  struct Case {
    const char* name;
    std::function<void(testing::InMemoryRemote&)> fail;
    std::string raw;
    std::string summary;
  };
  const std::string server_error =
      R"(GitHub API returned error HTTP 500 Internal Server Error: {"message":"Server Error","request_id":"C0DE:1"})";
  const std::string unreachable = "Failed to reach GitHub API: Couldn't connect to server";
  const std::vector<Case> cases = {
      {"push answered 500",
       [&](testing::InMemoryRemote& remote) { remote.next_push_failure = provider::provider_error(server_error); },
       server_error,
       "Sync failed during batch execution: GitHub had a problem of its own (error 500); nothing was lost, and the "
       "next sync tries again."},
      {"store unreachable",
       [&](testing::InMemoryRemote& remote) { remote.connect_failure = provider::provider_error(unreachable); },
       unreachable,
       "Sync failed to connect to storage provider: GitHub could not be reached; nothing was lost, and the next "
       "sync tries again."},
  };
  for (const auto& [name, fail, raw, summary] : cases) {
    SCOPED_TRACE(name);
    harness_.remote().connect_failure.reset();
    a_.write("AGENTS.md", std::string("edit before ") + name + "\n");
    fail(harness_.remote());
    sink_->clear();
    EXPECT_ERROR(harness_.sync(a_), ErrorCode::ProviderError, raw);
    const std::string sentence = summary.substr(summary.find(": ") + 2);
    EXPECT_EQ(sink_->last()["payload"]["errorMessage"], sentence);
    EXPECT_FALSE(sink_->last()["payload"].contains("errorDetails"));
    const auto activity = newest_activity(a_);
    EXPECT_EQ(activity.status, SyncActivityStatus::Failed);
    EXPECT_EQ(activity.summary, summary);
    EXPECT_EQ(stored_store_error(activity), raw);
  }

  // An error of our own (no store's answer) reads as it always did, with no details.
  harness_.remote().connect_failure = provider::provider_error("offline");
  EXPECT_ERROR(harness_.sync(a_), ErrorCode::ProviderError, "offline");
  EXPECT_EQ(sink_->last()["payload"]["errorMessage"], "offline");
  const auto activity = newest_activity(a_);
  EXPECT_EQ(activity.summary, "Sync failed to connect to storage provider: offline");
  EXPECT_EQ(activity.details_json, std::nullopt);
}

// Dropbox over its loopback fake refuses every upload with its real 429: the page and the
// activity log name the time the limit ends, never the service's JSON.
TEST(StoreErrorInPlainWords, RateLimitedDropboxNamesWhenSyncingWorksAgain) {
  TwoDeviceHarness harness{SharedStore::Dropbox};
  auto sink = std::make_shared<RecordingSink>();
  harness.a().core().with_event_sink(sink);
  for (int attempt = 0; attempt < 8; ++attempt) {
    harness.dropbox().script("/2/files/upload", testing::FakeDropbox::rate_limited(600));
  }
  harness.a().write("AGENTS.md", "from a\n");
  const auto failed = harness.sync(harness.a());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("too_many_requests"), std::string::npos);

  const std::regex limited(
      "Dropbox is limiting requests until [0-2][0-9]:[0-5][0-9]; nothing was lost, and syncing works again from then.");
  const std::string shown = sink->last()["payload"]["errorMessage"].get<std::string>();
  EXPECT_TRUE(std::regex_match(shown, limited)) << shown;
  const auto activity = newest_activity(harness.a());
  EXPECT_EQ(activity.summary, "Sync failed during batch execution: " + shown);
  EXPECT_NE(stored_store_error(activity).find("too_many_requests"), std::string::npos);
  EXPECT_NE(stored_store_error(activity).find("retry-after: 600"), std::string::npos);
}

std::string stored_file_error(const model::SyncActivity& activity) {
  if (!activity.details_json) return {};
  const auto details = model::json::Json::parse(*activity.details_json, nullptr, false);
  return details.is_object() && details.contains("fileError") ? details["fileError"].get<std::string>() : "";
}

// A full disk, where the local-folder store keeps its files or in this device's project folder,
// reads as what it is on the page and in the activity log; the system's text stays in the row's
// details, and the bytes on both sides are the ones from before.
TEST(FileErrorInPlainWords, AFullDiskReachesThePageAndTheActivityLogInPlainWords) {
  TwoDeviceHarness harness{SharedStore::LocalFolder};
  Device& a = harness.a();
  Device& b = harness.b();
  auto sink = std::make_shared<RecordingSink>();
  a.core().with_event_sink(sink);
  b.core().with_event_sink(sink);
  harness.start_with({{"AGENTS.md", "both\n"}});
  const std::error_code full(ENOSPC, std::system_category());
  const std::string advice = " is full; nothing was lost. Free some space, then try again.";
  struct Case {
    const char* name;
    Device& device;
    std::shared_ptr<testing::HookableFileOps> ops;
    std::string summary;
    std::string store_holds;
  };
  const std::string store_file = (harness.store_folder() / "projects" / harness.project_key() / "AGENTS.md").string();
  const std::vector<Case> cases = {
      {"the store's disk", a, a.store_ops,
       "Sync failed during batch execution: The disk that holds '" + store_file + "'" + advice, "both\n"},
      {"this device's disk", b, b.writer_ops,
       "Sync failed writing 'AGENTS.md': The disk that holds 'AGENTS.md'" + advice, "a's edit\n"},
  };
  a.write("AGENTS.md", "a's edit\n");
  for (const auto& [name, device, ops, summary, store_holds] : cases) {
    SCOPED_TRACE(name);
    sink->clear();
    ops->write_error = full;
    const auto failed = harness.sync(device);
    ops->write_error.reset();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, ErrorCode::IoError);
    EXPECT_NE(failed.error().message.find(full.message()), std::string::npos) << failed.error().message;
    const std::string sentence = summary.substr(summary.find(": ") + 2);
    EXPECT_EQ(sink->last()["payload"]["errorMessage"], sentence);
    const auto activity = newest_activity(device);
    EXPECT_EQ(activity.status, SyncActivityStatus::Failed);
    EXPECT_EQ(activity.summary, summary);
    EXPECT_EQ(stored_file_error(activity), failed.error().message);
    EXPECT_EQ(harness.remote_files(), (std::map<std::string, std::string>{{"AGENTS.md", store_holds}}));
    EXPECT_EQ(b.read("AGENTS.md"), "both\n");
    // With space again the edit goes through.
    ASSERT_OK(harness.sync(device));
  }
  EXPECT_EQ(b.read("AGENTS.md"), "a's edit\n");
  testing::expect_store_consistent(harness);
}

TEST_F(GuardedSyncRun, CloudOnlyWorkspaceFailsWithoutTouchingTheStore) {
  ASSERT_OK(a_.core().with_database([&](storage::Database& db) -> VoidResult {
    auto project = MQ_TRY(storage::ProjectRepository::find_by_id(db, a_.project_id));
    project->local_path.reset();
    MQ_TRY(storage::ProjectRepository::update(db, *project));
    return {};
  }));
  EXPECT_ERROR(harness_.sync(a_), ErrorCode::ValidationError,
               "Cannot synchronize cloud-only workspace without a local folder binding on this device.");
  EXPECT_EQ(harness_.remote().connect_calls, 0);
  EXPECT_EQ(activity_count(a_), 0);
}

}  // namespace
}  // namespace mq::service
