/*
 * Checks how stored words become enum values, and how the two sync records are built and
 * validated. Parsing, create and validate hand back results, which the tests either unwrap or
 * compare by error code and full message. The records are plain values with open fields, so a test
 * can create a valid one, overwrite fields and call validate again. Several fields are often bad
 * at once, because the order in which they are checked is pinned here too.
 */
#include "core/model/pending_change.h"
#include "core/model/sync_activity.h"

#include "support/result_assertions.h"

#include <gtest/gtest.h>

namespace mq::model {
namespace {

constexpr const char* kSyncProject = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
// A SHA-256 hash in hex has 64 digits, and 'a' is one of them, so this passes the format check.
const std::string kSyncHash(64, 'a');

TEST(StoredWordParsingTest, ChangeTypeAndPendingStatusTrimAndLowerCase) {
  EXPECT_EQ(ASSERT_OK(parse_change_type(" Modify ")), ChangeType::Modify);
  EXPECT_EQ(ASSERT_OK(parse_change_type("DELETE")), ChangeType::Delete);
  EXPECT_EQ(ASSERT_OK(parse_pending_change_status("Processing")), PendingChangeStatus::Processing);
  // The message quotes the word after trimming and lower-casing: " Rename " is reported as
  // 'rename'.
  EXPECT_ERROR(parse_change_type(" Rename "), ErrorCode::ValidationError, "Invalid change type: 'rename'");
  EXPECT_ERROR(parse_pending_change_status("done"), ErrorCode::ValidationError, "Invalid pending status: 'done'");
  EXPECT_EQ(change_type_summary(ChangeType::Create), "Create");
}

TEST(StoredWordParsingTest, SyncActivityStatusAcceptsBothSpellings) {
  struct Row {
    const char* text;
    SyncActivityStatus status;
  };
  const Row rows[] = {{"success", SyncActivityStatus::Success},
                      {"CONFLICT", SyncActivityStatus::Conflict},
                      {"  In_Progress \t", SyncActivityStatus::InProgress},
                      {"inprogress", SyncActivityStatus::InProgress},
                      {"AlreadySyncing", SyncActivityStatus::AlreadySyncing},
                      {"already_syncing", SyncActivityStatus::AlreadySyncing},
                      {" Warning", SyncActivityStatus::Warning}};
  for (const auto& row : rows) {
    const auto parsed = parse_sync_activity_status(row.text);
    // This must stop the test on failure, since the next line reads the parsed value.
    ASSERT_TRUE(parsed.has_value()) << row.text;
    EXPECT_EQ(*parsed, row.status) << row.text;
  }
  EXPECT_ERROR(parse_sync_activity_status(" Done "), ErrorCode::ValidationError,
               "Invalid sync activity status: 'done'");
}

TEST(PendingChangeTest, CreateNormalisesThePathAndFillsTheQueueDefaults) {
  const auto change =
      ASSERT_OK(PendingChange::create(kSyncProject, "./docs//AGENTS.md", ChangeType::Create, kSyncHash));
  // The leading "./" and the doubled slash are gone from the stored path.
  EXPECT_EQ(change.relative_path, "docs/AGENTS.md");
  EXPECT_EQ(change.id.size(), 36u);
  EXPECT_EQ(change.retry_count, 0u);
  EXPECT_EQ(change.status, PendingChangeStatus::Pending);
  EXPECT_EQ(change.content_hash, kSyncHash);
  EXPECT_OK(change.validate());
}

TEST(PendingChangeTest, CreateAndValidateReportTheFirstBadField) {
  // The hash "bad" is refused on its own in the next check, so this message shows that the project
  // ID is looked at before the hash.
  EXPECT_ERROR(PendingChange::create("  ", "../x", ChangeType::Modify, "bad"), ErrorCode::ValidationError,
               "Project ID cannot be empty");
  EXPECT_ERROR(PendingChange::create(kSyncProject, "a.md", ChangeType::Modify, std::string("bad")),
               ErrorCode::ValidationError, "Invalid SHA-256 hash format: 'bad'");
  EXPECT_OK(PendingChange::create(kSyncProject, "a.md", ChangeType::Delete, std::nullopt));

  // The hash is optional for a modification as well as for a deletion.
  auto change = ASSERT_OK(PendingChange::create(kSyncProject, "a.md", ChangeType::Modify, std::nullopt));
  // With both identifiers broken, the message must name the record's own ID, which is checked
  // before the project ID.
  change.id = "nope";
  change.project_id = "also-bad";
  EXPECT_ERROR(change.validate(), ErrorCode::ValidationError, "PendingChange ID 'nope' is not a valid UUID");
}

TEST(SyncActivityTest, BlankSummaryIsRefusedBeforeTheProjectId) {
  // Both calls pass the same bad project ID and differ only in the summary, so the first message
  // proves the order of the checks.
  EXPECT_ERROR(SyncActivity::create(std::string("not-a-uuid"), SyncActivityStatus::Failed, " \t\n", std::nullopt),
               ErrorCode::ValidationError, "SyncActivity summary cannot be empty");
  EXPECT_ERROR(SyncActivity::create(std::string("not-a-uuid"), SyncActivityStatus::Failed, "ok", std::nullopt),
               ErrorCode::ValidationError, "Project ID 'not-a-uuid' is not a valid UUID");
}

TEST(SyncActivityTest, SummaryIsStoredTrimmedAndValidateChecksIdFirst) {
  const auto activity =
      ASSERT_OK(SyncActivity::create(std::nullopt, SyncActivityStatus::Success, "  Synced 3 files \n", "{}"));
  EXPECT_EQ(activity.summary, "Synced 3 files");
  EXPECT_EQ(activity.details_json, "{}");
  EXPECT_OK(activity.validate());

  // Working on a copy keeps the good ID at hand, to be put back below so that the blank summary
  // becomes the first failure.
  auto broken = activity;
  broken.id = "";
  broken.summary = " ";
  EXPECT_ERROR(broken.validate(), ErrorCode::ValidationError, "SyncActivity ID cannot be empty");
  broken.id = activity.id;
  EXPECT_ERROR(broken.validate(), ErrorCode::ValidationError, "SyncActivity summary cannot be empty");
}

}  // namespace
}  // namespace mq::model
