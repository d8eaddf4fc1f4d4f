/*
 * Checks the stored paths that a project tracks. The fixture adds the project first, because a row
 * for an unknown project is refused, and make() builds a record with a fresh id on each call. The
 * tests cover inserting, switching paths on or off, the listing order, and what happens to the
 * rows when their project goes.
 */
#include "core/storage/repository/tracked_context_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

namespace mq::storage {
namespace {

using model::TrackedContext;

using testing::kProject;

class TrackedContextRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_.add_project(kProject); }
  static TrackedContext make(std::string_view path) { return TrackedContext::create(kProject, path).value(); }

  testing::TestDatabase fixture_;
  Database& db_ = fixture_.db();
};

// A path may be stored twice for one project. set_active finds rows by path and not by id, so a
// third record with an id of its own switches both off.
TEST_F(TrackedContextRepositoryTest, DuplicatePathsAreKeptAndSetActiveChangesBoth) {
  const auto first = make("AGENTS.md");
  const auto second = make("AGENTS.md");
  ASSERT_OK(TrackedContextRepository::insert(db_, first));
  ASSERT_OK(TrackedContextRepository::insert(db_, second));

  auto off = make("AGENTS.md");
  off.is_active = false;
  ASSERT_OK(TrackedContextRepository::set_active(db_, off));

  const auto rows = ASSERT_OK(TrackedContextRepository::list_for_project(db_, kProject));
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_FALSE(row.is_active);
    EXPECT_NE(row.id, off.id);  // the rows keep their own ids
  }
}

// Without a matching row, set_active stores the given record as it is, here already inactive, so a
// path can be switched off before it was ever inserted.
TEST_F(TrackedContextRepositoryTest, SetActiveInsertsTheRecordForAnUnknownPath) {
  auto record = make(".cursor/rules/**/*");
  record.is_active = false;
  ASSERT_OK(TrackedContextRepository::set_active(db_, record));
  const auto rows = ASSERT_OK(TrackedContextRepository::list_for_project(db_, kProject));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], record);
}

TEST_F(TrackedContextRepositoryTest, RowCheckRunsBeforeWriting) {
  auto record = make("AGENTS.md");
  // Replaced after create() to get past it; both ways of writing have to check the id themselves.
  record.id = "tc-1";
  EXPECT_ERROR(TrackedContextRepository::insert(db_, record), ErrorCode::ValidationError,
               "Tracked Context ID 'tc-1' is not a valid UUID");
  EXPECT_ERROR(TrackedContextRepository::set_active(db_, record), ErrorCode::ValidationError,
               "Tracked Context ID 'tc-1' is not a valid UUID");
  EXPECT_EQ(fixture_.query_text("SELECT count(*) FROM tracked_contexts"), "0");
}

TEST_F(TrackedContextRepositoryTest, ListsInByteOrderWithDamagedTimeReadAsNow) {
  ASSERT_OK(TrackedContextRepository::insert(db_, make("b.md")));
  ASSERT_OK(TrackedContextRepository::insert(db_, make("B.md")));
  fixture_.exec("UPDATE tracked_contexts SET created_at = 'not a time' WHERE relative_path = 'b.md'");
  const auto before = util::now_utc();
  const auto rows = ASSERT_OK(TrackedContextRepository::list_for_project(db_, kProject));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].relative_path, "B.md");
  // The undamaged row is the control: it keeps its stored time, while the damaged one reads as the
  // current time.
  EXPECT_LT(rows[0].created_at, before);
  EXPECT_GE(rows[1].created_at, before);
}

TEST_F(TrackedContextRepositoryTest, UnknownProjectIsADatabaseError) {
  // The id is well formed and passes the row check, so the failure comes from the database, which
  // has no such project.
  auto record = TrackedContext::create("22222222-2222-4222-8222-222222222222", "AGENTS.md").value();
  EXPECT_ERROR(TrackedContextRepository::insert(db_, record), ErrorCode::DatabaseError, "SQLite operation failed");
}

TEST_F(TrackedContextRepositoryTest, DeletingTheProjectCascades) {
  ASSERT_OK(TrackedContextRepository::insert(db_, make("AGENTS.md")));
  fixture_.exec("DELETE FROM projects");
  // Tracked paths go with their project, unlike sync activities, which stay behind without one.
  EXPECT_TRUE(ASSERT_OK(TrackedContextRepository::list_for_project(db_, kProject)).empty());
}

}  // namespace
}  // namespace mq::storage
