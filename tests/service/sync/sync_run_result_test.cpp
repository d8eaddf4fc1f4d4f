#include "core/service/sync/sync_run_result.h"

#include "core/model/json_writer.h"

#include <gtest/gtest.h>

namespace mq::service {
namespace {

TEST(SyncTriggerLabelTest, RecognisesTheThreeTriggerWords) {
  struct Row {
    std::optional<std::string> trigger;
    std::optional<std::string> label;
  };
  const Row rows[] = {
      {"manual_sync_all", "[Manual Sync All]"},
      {"MANUAL_SYNC_ALL", "[Manual Sync All]"},
      {"Manual Sync_All", "[Manual Sync All]"},
      {"manual sync all", "[Manual Sync All]"},
      {"manual_sync", "[Manual Sync]"},
      {"Manual Sync", "[Manual Sync]"},
      {"auto_sync", "[Auto Sync]"},
      {"AUTO SYNC", "[Auto Sync]"},
      {"manual  sync", std::nullopt},
      {" manual_sync", std::nullopt},
      {"manual_sync ", std::nullopt},
      {"please sync my files", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.trigger.value_or("<none>"));
    EXPECT_EQ(sync_trigger_label(row.trigger), row.label);
  }
}

TEST(SyncTriggerLabelTest, LabelPrefixesTheSummaryWithOneSpace) {
  const std::string summary = "Project is up to date (no changes to sync)";
  EXPECT_EQ(with_trigger_label(sync_trigger_label("auto_sync"), summary), "[Auto Sync] " + summary);
  EXPECT_EQ(with_trigger_label(std::nullopt, summary), summary);
}

TEST(BusyCommitResultTest, IsAnAlreadySyncingResultWithNothingDone) {
  const auto result = busy_commit_result(" Project-Id ");
  model::json::Json out;
  model::to_json(out, result);
  EXPECT_EQ(out.dump(), R"({"projectId":" Project-Id ","status":"already_syncing","committedFiles":[],)"
                        R"("deletedFiles":[],"conflicts":[],"newRemoteVersion":null,"operationsCount":0,)"
                        R"("message":"Synchronization already in progress for this project"})");
}

}  // namespace
}  // namespace mq::service
