/*
 * Checks the log of sync activities: newest first, limited on reading and trimmed on writing.
 * add() stores a successful activity at a chosen offset from a fixed time and can lower the number
 * of rows kept, so trimming can be tested with a handful of rows; times_of() then shows which ones
 * survived for a project. Activities may belong to no project, and those with a deleted project
 * join that group.
 */
#include "core/storage/repository/sync_activity_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace mq::storage {
namespace {

using model::SyncActivity;
using model::SyncActivityStatus;
using namespace std::chrono_literals;

using testing::kProject;

class SyncActivityRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_.add_project(kProject); }

  // Returns the record as it was stored, with the shifted creation time, so a test can compare it
  // with what is read back.
  SyncActivity add(std::optional<std::string> project, std::chrono::seconds offset,
                   std::uint32_t rows_kept = kActivityRowsKeptPerProject) {
    auto activity =
        SyncActivity::create(std::move(project), SyncActivityStatus::Success, "Synced", std::nullopt).value();
    activity.created_at = t0_ + offset;
    EXPECT_OK(SyncActivityRepository::insert(db_, activity, rows_kept));
    return activity;
  }
  // Lists across all projects and filters here; passing nullopt selects just the rows without a
  // project. The limit of 100 is more than the callers insert.
  std::vector<util::Timestamp> times_of(std::optional<std::string_view> project) {
    std::vector<util::Timestamp> times;
    const auto listed = SyncActivityRepository::list_recent(db_, 100);
    EXPECT_TRUE(listed.has_value());
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so the failure
    // is recorded above and the early return keeps an error from being dereferenced.
    if (!listed) return times;
    for (const auto& activity : *listed) {
      if (activity.project_id == project) times.push_back(activity.created_at);
    }
    return times;
  }

  testing::TestDatabase fixture_;
  Database& db_ = fixture_.db();
  util::Timestamp t0_ = util::parse_rfc3339("2026-01-01T00:00:00Z").value();
};

TEST_F(SyncActivityRepositoryTest, ActivitiesOutliveTheirProject) {
  add(std::string(kProject), 1s);
  const auto global = add(std::nullopt, 2s);
  EXPECT_EQ(ASSERT_OK(SyncActivityRepository::list_for_project(db_, kProject, 10)).size(), 1u);
  fixture_.exec("DELETE FROM projects");

  const auto all = ASSERT_OK(SyncActivityRepository::list_recent(db_, 10));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], global);
  // Deleting the project clears the reference and keeps the row.
  EXPECT_EQ(all[1].project_id, std::nullopt);
  EXPECT_TRUE(ASSERT_OK(SyncActivityRepository::list_for_project(db_, kProject, 10)).empty());
  // No row names the project any more, so clearing by its id removes none, while clearing with
  // nullopt removes both.
  EXPECT_EQ(ASSERT_OK(SyncActivityRepository::clear(db_, std::string(kProject))), 0);
  EXPECT_EQ(ASSERT_OK(SyncActivityRepository::clear(db_, std::nullopt)), 2);
}

TEST_F(SyncActivityRepositoryTest, LimitKeepsTheNewest) {
  for (int i = 0; i < 5; ++i) add(std::string(kProject), std::chrono::seconds(i));
  // A limit of zero means no rows, not an unlimited list.
  EXPECT_TRUE(ASSERT_OK(SyncActivityRepository::list_recent(db_, 0)).empty());
  const auto newest = ASSERT_OK(SyncActivityRepository::list_for_project(db_, kProject, 2));
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].created_at, t0_ + 4s);
  EXPECT_EQ(newest[1].created_at, t0_ + 3s);
}

// With a cap of 3, five rows at 1s to 5s leave 5s, 4s and 3s. Trimming counts each project
// separately, and rows without a project form a group of their own: the other project's row at 0s
// is the oldest of all and still survives the later inserts.
TEST_F(SyncActivityRepositoryTest, EachProjectKeepsItsLatestRowsOnly) {
  constexpr std::string_view kOther = "22222222-2222-4222-8222-222222222222";
  fixture_.add_project(kOther);
  for (const auto offset : {1s, 2s, 3s, 4s, 5s}) add(std::string(kProject), offset, 3);
  add(std::string(kOther), 0s, 3);
  for (const auto offset : {6s, 7s, 8s, 9s}) add(std::nullopt, offset, 3);
  EXPECT_EQ(times_of(kProject), (std::vector{t0_ + 5s, t0_ + 4s, t0_ + 3s}));
  EXPECT_EQ(times_of(kOther), (std::vector{t0_}));
  EXPECT_EQ(times_of(std::nullopt), (std::vector{t0_ + 9s, t0_ + 8s, t0_ + 7s}));
}

// The query fills the log up to the cap with one row per second of 31 December 2025; row 3661, for
// example, would be stamped 01:01:01. All of them lie before t0_. The pattern gives valid times
// only while the cap stays below 86400, the seconds in a day.
TEST_F(SyncActivityRepositoryTest, TheLogOfAProjectStopsGrowingAtTheFixedCount) {
  // A project that has failed every minute for days: the count already kept, all older.
  fixture_.exec(
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                  "INSERT INTO sync_activities (id, project_id, status, summary, created_at) "
                  "SELECT printf('00000000-0000-4000-8000-%012d', i), '{}', 'failed', 'Sync failed', "
                  "printf('2025-12-31T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60) FROM n",
                  kActivityRowsKeptPerProject, kProject));
  // Uses the default cap, so this one insert exceeds it by a row and must push one out.
  const auto newest = add(std::string(kProject), 0s);
  EXPECT_EQ(fixture_.query_text(fmt::format("SELECT COUNT(*) FROM sync_activities WHERE project_id = '{}'", kProject)),
            std::to_string(kActivityRowsKeptPerProject));
  EXPECT_EQ(ASSERT_OK(SyncActivityRepository::list_for_project(db_, kProject, 1)).at(0), newest);
  // This id belongs to i = 1, stamped 00:00:01 and therefore the oldest, so it is the row that has
  // to go.
  EXPECT_EQ(
      fixture_.query_text("SELECT COUNT(*) FROM sync_activities WHERE id = '00000000-0000-4000-8000-000000000001'"),
      "0");
}

TEST_F(SyncActivityRepositoryTest, StoredValuesAreReadLeniently) {
  add(std::string(kProject), 0s);
  // Status matching ignores case and also accepts the name without its separator; an unknown word
  // reads as Success.
  const struct {
    std::string_view stored;
    SyncActivityStatus expected;
  } cases[] = {{"IN_PROGRESS", SyncActivityStatus::InProgress},
               {"alreadysyncing", SyncActivityStatus::AlreadySyncing},
               {"exploded", SyncActivityStatus::Success}};
  for (const auto& c : cases) {
    fixture_.exec(fmt::format("UPDATE sync_activities SET status = '{}'", c.stored));
    EXPECT_EQ(ASSERT_OK(SyncActivityRepository::list_recent(db_, 1))[0].status, c.expected) << c.stored;
  }
  fixture_.exec("UPDATE sync_activities SET created_at = 'later'");
  // A creation time that cannot be parsed is replaced by the time of reading, which cannot be
  // earlier than this.
  const auto before = util::now_utc();
  EXPECT_GE(ASSERT_OK(SyncActivityRepository::list_recent(db_, 1))[0].created_at, before);
}

TEST_F(SyncActivityRepositoryTest, RefusedRowsAreNotWritten) {
  auto activity = SyncActivity::create(std::nullopt, SyncActivityStatus::Failed, "Failed", std::nullopt).value();
  // Blanked after create(), so insert has to do the refusing.
  activity.summary = " ";
  EXPECT_ERROR(SyncActivityRepository::insert(db_, activity), ErrorCode::ValidationError,
               "SyncActivity summary cannot be empty");
  activity = SyncActivity::create(std::nullopt, SyncActivityStatus::Failed, "Failed", std::nullopt).value();
  ASSERT_OK(SyncActivityRepository::insert(db_, activity));
  // The same record again carries the same id; the database rejects it, and the first row stays
  // the only one.
  EXPECT_ERROR(SyncActivityRepository::insert(db_, activity), ErrorCode::DatabaseError, "SQLite operation failed");
  EXPECT_EQ(ASSERT_OK(db_.count_sync_activities()), 1);
}

}  // namespace
}  // namespace mq::storage
