// The review, conflict and restore actions a user asks for while a sync pass of the same
// project runs: each waits for the pass and then works on what it left; a wait that outlasts
// its bound is refused and changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/service/review/conflict_service.h"
#include "core/service/review/manifest_rebuild.h"
#include "core/service/review/reconciliation_service.h"
#include "core/service/review/remote_preview.h"
#include "core/service/review/restore_service.h"
#include "core/service/sync/sync_pass.h"
#include "core/service/sync/sync_run_result.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"
#include "support/waiting.h"

// Its own namespace: the test sources are compiled together, anonymous namespaces and all.
namespace mq::service::beside_running_pass {
namespace {

using model::ReconciliationChoice;
using testing::Device;
using testing::DeviceSettings;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

constexpr std::string_view kFromA = "agents from a\n";
constexpr std::string_view kFromB = "agents from b\n";

// What an action answered, in a form the cases compare: "done", "refused: <message>" for the
// busy answer, "error: <message>".
std::string told(const AppError& error) {
  return "error: " + error.message;
}
std::string told(const model::CommitResult& result) {
  if (result.status == model::SyncActivityStatus::AlreadySyncing) return "refused: " + result.message;
  return result.status == model::SyncActivityStatus::Success ? "done"
                                                             : "status " + std::string(to_string(result.status));
}
template <typename Value>
std::string told(const Result<Value>& result) {
  if (!result) return told(result.error());
  if constexpr (std::is_same_v<Value, model::CommitResult>) {
    return told(*result);
  } else if constexpr (std::is_same_v<Value, model::ManifestRebuildResult>) {
    return "done";
  } else {
    return std::visit(
        [](const auto& answer) {
          if constexpr (std::is_same_v<std::decay_t<decltype(answer)>, model::CommitResult>) return told(answer);
          return std::string("done");
        },
        *result);
  }
}

// Everything of B's an action could change: its folder, the store, and its rows.
struct DeviceRecord {
  Files folder;
  Files store;
  std::vector<model::FileState> states;
  std::vector<model::ContextResource> resources;
  std::vector<model::PendingChange> pending;
  std::vector<model::SyncActivity> activities;
  std::vector<model::ReconciliationDecision> decisions;
  bool operator==(const DeviceRecord&) const = default;
};

DeviceRecord record_of(TwoDeviceHarness& harness, Device& device) {
  DeviceRecord record{device.listing(), harness.remote_files(), {}, {}, {}, {}, {}};
  const auto& id = device.project_id;
  EXPECT_OK(device.core().with_database([&](storage::Database& db) -> VoidResult {
    record.states = MQ_TRY(storage::FileStateRepository::list_for_project(db, id));
    record.resources = MQ_TRY(storage::ContextResourceRepository::list_for_project(db, id));
    record.pending = MQ_TRY(storage::PendingQueueRepository::list_for_project(db, id));
    record.activities = MQ_TRY(storage::SyncActivityRepository::list_for_project(db, id, 1000));
    record.decisions = MQ_TRY(storage::ReconciliationDecisionRepository::list_for_project(db, id));
    return {};
  }));
  return record;
}

// How many actions wait for the device's project.
std::size_t waiting_for(Device& device) {
  auto state = device.core().syncing_projects()->lock();
  if (!state) return 0;
  const auto found = (*state)->waiting.find(device.project_id);
  return found == (*state)->waiting.end() ? 0 : found->second;
}

// A guarded sync run of the device's project, as the page starts one, held just after it read
// the store's manifest until the test lets it go.
class HeldPass {
 public:
  HeldPass(TwoDeviceHarness& harness, Device& device) {
    device.store_hooks->after_read_manifest = [this] {
      reached_.set_value();
      (void)let_go_future_.wait_for(testing::failure_deadline());
    };
    run_ = std::async(std::launch::async, [&harness, &device] { return harness.sync(device); });
    held_ = reached_.get_future().wait_for(testing::failure_deadline()) == std::future_status::ready;
  }
  HeldPass(const HeldPass&) = delete;
  HeldPass& operator=(const HeldPass&) = delete;
  ~HeldPass() {
    let_go();
    if (run_.valid()) run_.wait();
  }

  [[nodiscard]] bool held() const { return held_; }
  void let_go() {
    if (!let_go_sent_) let_go_.set_value();
    let_go_sent_ = true;
  }
  Result<model::CommitResult> result() {
    let_go();
    return run_.get();
  }

 private:
  std::promise<void> reached_;
  std::promise<void> let_go_;
  std::shared_future<void> let_go_future_ = let_go_.get_future().share();
  bool let_go_sent_ = false;
  bool held_ = false;
  std::future<Result<model::CommitResult>> run_;
};

struct ActionCase {
  const char* name;
  // B's own edit of AGENTS.md before its pass (a conflict with A's), or none.
  bool conflicting_edit;
  std::function<std::string(Device&)> act;
  // What the action left once it ran after the pass.
  std::function<void(TwoDeviceHarness&, Device&)> expect_done;
};

void PrintTo(const ActionCase& action, std::ostream* os) {
  *os << action.name;
}

const ConflictResolutionChoice kKeepLocal{model::ConflictResolutionChoice::Kind::KeepLocal, ""};
const ConflictResolutionChoice kKeepRemote{model::ConflictResolutionChoice::Kind::KeepRemote, ""};

std::vector<ActionCase> action_cases() {
  const auto takes_a = [](TwoDeviceHarness&, Device& b) { EXPECT_EQ(b.read("AGENTS.md"), kFromA); };
  return {
      {"ApplyIncoming", false,
       [](Device& b) {
         return told(RemotePreviewService::apply_remote_preview_to_disk(b.core(), b.project_id,
                                                                        std::vector<std::string>{"AGENTS.md"}));
       },
       takes_a},
      {"IngestIntoPreview", false,
       [](Device& b) { return told(RemotePreviewService::ingest_remote_preview_only(b.core(), b.project_id)); },
       [](TwoDeviceHarness&, Device& b) { EXPECT_EQ(b.read("AGENTS.md"), "agents v1\n"); }},
      {"ReconcileRestoringLocally", false,
       [](Device& b) {
         return told(ReconciliationService::resolve_reconciliation_items(
             b.core(), b.project_id, {{"AGENTS.md", ReconciliationChoice::RestoreLocally, {}, {}, {}}}));
       },
       takes_a},
      {"Restore", false,
       [](Device& b) {
         return told(RestoreService::execute_project_restore(b.core(), b.project_id, RestoreOptions{true, {}, {}}));
       },
       takes_a},
      {"RebuildFromManifest", false,
       [](Device& b) { return told(rebuild_project_from_cloud_manifest(b.core(), b.project_id)); },
       [](TwoDeviceHarness&, Device& b) { EXPECT_EQ(b.read("AGENTS.md"), "agents v1\n"); }},
      {"KeepLocal", true,
       [](Device& b) {
         return told(ConflictService::resolve_project_conflict(b.core(), b.project_id, "AGENTS.md", kKeepLocal));
       },
       [](TwoDeviceHarness& harness, Device& b) {
         EXPECT_EQ(harness.remote_files().at("AGENTS.md"), kFromB);
         EXPECT_EQ(b.read("AGENTS.md"), kFromB);
       }},
      {"KeepRemote", true,
       [](Device& b) {
         return told(ConflictService::resolve_project_conflict(b.core(), b.project_id, "AGENTS.md", kKeepRemote));
       },
       takes_a},
  };
}

// Both devices hold AGENTS.md and CLAUDE.md in sync; A then changes AGENTS.md and syncs. B
// reviews what comes in; its pass stops for that review (or, when B changed AGENTS.md too, on
// the conflict), and the action runs beside it.
class ActionBesideARunningPass : public ::testing::TestWithParam<ActionCase> {
 protected:
  void open(std::chrono::milliseconds bound) {
    DeviceSettings b_settings;
    b_settings.sync_wait_bound = bound;
    harness_.emplace(SharedStore::InMemory, scratch_.path(), true, testing::SharedService{}, DeviceSettings{},
                     b_settings);
    harness_->start_with({{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}});
    harness_->set_policy(b(), model::RemoteIngestPolicy::PromptAlways);
    harness_->a().write("AGENTS.md", kFromA);
    ASSERT_OK(harness_->sync(harness_->a()));
    if (GetParam().conflicting_edit) b().write("AGENTS.md", kFromB);
  }

  Device& b() { return harness_->b(); }

  testing::TempDir scratch_;
  std::optional<TwoDeviceHarness> harness_;
};

TEST_P(ActionBesideARunningPass, WaitsForThePassAndThenRunsOnWhatItLeft) {
  open(kUserActionSyncWaitBound);
  if (HasFatalFailure()) return;
  HeldPass pass(*harness_, b());
  ASSERT_TRUE(pass.held());
  auto action = std::async(std::launch::async, [&] { return GetParam().act(b()); });
  ASSERT_TRUE(testing::wait_until(
      [&] { return waiting_for(b()) == 1 || action.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      "the action waits for the pass"));
  ASSERT_EQ(action.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "answered beside the pass: " << action.get();
  // While the action waits, a pass that does not wait (a scheduled one) is refused.
  EXPECT_FALSE(b().core().try_begin_project_sync(b().project_id).has_value());

  const auto passed = ASSERT_OK(pass.result());
  EXPECT_EQ(passed.status,
            GetParam().conflicting_edit ? model::SyncActivityStatus::Conflict : model::SyncActivityStatus::Success);
  // The pass stopped before writing anything (the action may already be running now).
  if (!GetParam().conflicting_edit) {
    EXPECT_NE(passed.message.find(kAwaitingUserReview), std::string::npos) << passed.message;
  }
  ASSERT_EQ(action.wait_for(testing::failure_deadline()), std::future_status::ready);
  EXPECT_EQ(action.get(), "done");
  GetParam().expect_done(*harness_, b());
  EXPECT_EQ(waiting_for(b()), 0u);
  EXPECT_FALSE(b().core().is_project_syncing(b().project_id));
}

TEST_P(ActionBesideARunningPass, AWaitPastItsBoundIsRefusedAndChangesNothing) {
  // The pass is held until the action has answered, so the bound passes however loaded the
  // machine is.
  open(std::chrono::milliseconds(50));
  if (HasFatalFailure()) return;
  HeldPass pass(*harness_, b());
  ASSERT_TRUE(pass.held());
  const DeviceRecord before = record_of(*harness_, b());

  const std::string answer = GetParam().act(b());
  EXPECT_TRUE(answer == "refused: " + std::string(kSyncWaitOutlastedMessage) ||
              answer == "error: " + std::string(kSyncWaitOutlastedMessage))
      << answer;
  EXPECT_NE(answer.find("nothing was changed"), std::string::npos);
  EXPECT_NE(answer.find("Try again"), std::string::npos);
  EXPECT_EQ(record_of(*harness_, b()), before);
  EXPECT_EQ(waiting_for(b()), 0u) << "the refused action waits no more";

  // The pass goes on as if the action had not been asked for, and the project is free after it.
  ASSERT_OK(pass.result());
  EXPECT_TRUE(b().core().try_begin_project_sync(b().project_id).has_value());
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionBesideARunningPass, ::testing::ValuesIn(action_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mq::service::beside_running_pass
