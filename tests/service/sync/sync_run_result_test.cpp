/*
 * Pins the exact texts and JSON that describe the outcome of a sync: the trigger label, the busy
 * result, the counts of files moved, sizes and skipped files. The tests share no state, and most
 * compare whole strings, so a change of wording, spacing or JSON key order fails them. The last
 * test follows one skipped file from its record through the summary to the serialised result.
 */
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
  // Case is ignored and an underscore equals one space, even mixed as in "Manual Sync_All".
  // Nothing is trimmed or collapsed, so a doubled, leading or trailing separator gives no label,
  // and neither does a longer sentence.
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
  // The spaces around the id show that it is passed on unchanged. With no skipped files the JSON
  // has no skippedFiles key, while newRemoteVersion is written as null.
  const auto result = busy_commit_result(" Project-Id ");
  model::json::Json out;
  model::to_json(out, result);
  EXPECT_EQ(out.dump(), R"({"projectId":" Project-Id ","status":"already_syncing","committedFiles":[],)"
                        R"("deletedFiles":[],"conflicts":[],"newRemoteVersion":null,"operationsCount":0,)"
                        R"("message":"Synchronization already in progress for this project"})");
}

// Fault: "+1 upload/download(s)" said neither which way nor how many each way.
TEST(SyncSummaryTest, CountsEachWayWithItsOwnPluralForm) {
  struct Row {
    uint64_t uploaded, downloaded, deleted;
    const char* text;
  };
  // Zero counts are left out, and the first count shown carries the word "file" in its own number:
  // 1 and 2 give "1 file uploaded, 2 downloaded".
  const Row rows[] = {
      {1, 2, 0, "Successfully synced: 1 file uploaded, 2 downloaded"},
      {2, 0, 0, "Successfully synced: 2 files uploaded"},
      {0, 1, 0, "Successfully synced: 1 file downloaded"},
      {0, 0, 3, "Successfully synced: 3 files deleted"},
      {1, 1, 1, "Successfully synced: 1 file uploaded, 1 downloaded, 1 deleted"},
      {0, 0, 0, "Nothing was synced"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(completion_summary(row.uploaded, row.downloaded, row.deleted), row.text);
  }
}

// The page shows the same sizes for the same files, so both round the tenth half up from the
// exact byte count and go on to the next unit at 1024.0.
TEST(SyncSummaryTest, SizesRoundTheirTenthHalfUpAndReadAsTheNextUnitAt1024) {
  struct Row {
    uint64_t bytes;
    std::string_view text;
  };
  // 1280 bytes are exactly 1.25 KiB, which rounding half to even would show as 1.2. 1,048,524
  // bytes are about 1023.949 KiB and stay in KiB, while 1,048,575 would round to 1024.0 and so
  // become 1.0 MiB. MiB is the largest unit, and the last row checks that the greatest uint64_t
  // does not overflow.
  const Row rows[] = {
      {1023, "1023 bytes"},       {1024, "1.0 KiB"},
      {1280, "1.3 KiB"},          {3328, "3.3 KiB"},
      {1'048'524, "1023.9 KiB"},  {1'048'575, "1.0 MiB"},
      {1'048'576, "1.0 MiB"},     {3'565'158, "3.4 MiB"},
      {5ULL << 30, "5120.0 MiB"}, {~uint64_t{0}, "17592186044416.0 MiB"},
  };
  for (const Row& row : rows) EXPECT_EQ(format_file_size(row.bytes), row.text) << row.bytes;
  EXPECT_EQ(format_size_limit(1280), "1.3 KiB");
}

TEST(SyncSummaryTest, SkippedFilesAreNamedWithTheirSizeAndTheLimit) {
  EXPECT_EQ(format_file_size(1), "1 byte");
  EXPECT_EQ(format_file_size(512), "512 bytes");
  EXPECT_EQ(format_file_size(4096), "4.0 KiB");
  EXPECT_EQ(format_file_size(3 * 1024 * 1024), "3.0 MiB");
  // A limit drops the ".0" of a whole number, unlike a file size, but keeps a real tenth, as 1280
  // does above.
  EXPECT_EQ(format_size_limit(2 * 1024 * 1024), "2 MiB");

  const auto big = too_large_file("AGENTS.md", 3 * 1024 * 1024, 2 * 1024 * 1024);
  EXPECT_EQ(skipped_files_summary({big}), "1 file not synced: AGENTS.md is 3.0 MiB (limit 2 MiB)");
  const auto gone = unreadable_file("rules/a.md");
  EXPECT_EQ(gone.reason, model::SkipReason::Unreadable);
  EXPECT_EQ(skipped_files_summary({big, gone}),
            "2 files not synced: AGENTS.md is 3.0 MiB (limit 2 MiB); " + gone.message);
  // An empty list must add nothing, not even the full stop that joins the two sentences.
  EXPECT_EQ(with_skipped_files("Nothing was synced", {}), "Nothing was synced");
  EXPECT_EQ(with_skipped_files("Nothing was synced", {big}),
            "Nothing was synced. 1 file not synced: AGENTS.md is 3.0 MiB (limit 2 MiB)");

  model::CommitResult result = busy_commit_result("p");
  result.skipped_files = {big};
  model::json::Json out;
  model::to_json(out, result);
  // The raw string needs its own delimiter because the message ends in a parenthesis followed by a
  // quote, which would close a plain one early.
  EXPECT_EQ(out["skippedFiles"].dump(), R"js([{"relativePath":"AGENTS.md","reason":"too_large","sizeBytes":3145728,)js"
                                        R"js("message":"AGENTS.md is 3.0 MiB (limit 2 MiB)"}])js");
}

}  // namespace
}  // namespace mq::service
