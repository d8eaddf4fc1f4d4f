#include "core/storage/repository/file_state_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

namespace mq::storage {
namespace {

using model::FileState;

using testing::kProject;
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

class FileStateRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_.add_project(kProject); }

  FileState make(std::string_view path, std::optional<std::string> local = std::nullopt,
                 std::optional<std::string> base = std::nullopt) {
    return FileState::create(kProject, path, std::move(local), std::move(base), "rev-1", util::now_utc()).value();
  }

  testing::TestDatabase fixture_;
  Database& db_ = fixture_.db();
};

TEST_F(FileStateRepositoryTest, UpsertOfSamePathKeepsFirstIdAndReplacesMutableColumns) {
  auto first = make("AGENTS.md", kHashA, kHashA);
  first.provider_metadata_json = R"({"etag":"1"})";
  ASSERT_OK(FileStateRepository::upsert(db_, first));

  auto second = make("AGENTS.md", kHashB);  // no base hash: clears the stored one
  second.remote_version_id = "rev-2";
  ASSERT_OK(FileStateRepository::upsert(db_, second));

  auto stored = ASSERT_OK(FileStateRepository::find(db_, kProject, "AGENTS.md"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->id, first.id);
  EXPECT_EQ(stored->current_local_hash, kHashB);
  EXPECT_EQ(stored->base_hash, std::nullopt);
  EXPECT_EQ(stored->remote_version_id, "rev-2");
  EXPECT_EQ(stored->provider_metadata_json, std::nullopt);
  EXPECT_EQ(stored->updated_at, second.updated_at);
  EXPECT_EQ(stored->last_sync_timestamp, second.last_sync_timestamp);
  EXPECT_EQ(fixture_.query_text("SELECT count(*) FROM file_states"), "1");
}

TEST_F(FileStateRepositoryTest, DatabaseRefusalsChangeNothing) {
  auto first = make("AGENTS.md", kHashA);
  ASSERT_OK(FileStateRepository::upsert(db_, first));

  auto clash = make("CLAUDE.md");
  clash.id = first.id;  // an id that belongs to another path
  EXPECT_ERROR(FileStateRepository::upsert(db_, clash), ErrorCode::DatabaseError, "SQLite operation failed");

  auto orphan = make("GEMINI.md");
  orphan.project_id = "22222222-2222-4222-8222-222222222222";
  EXPECT_ERROR(FileStateRepository::upsert(db_, orphan), ErrorCode::DatabaseError, "SQLite operation failed");

  EXPECT_EQ(ASSERT_OK(FileStateRepository::list_for_project(db_, kProject)).size(), 1u);
}

TEST_F(FileStateRepositoryTest, RowCheckRunsBeforeWriting) {
  auto state = make("AGENTS.md");
  state.relative_path = "docs/../../etc/passwd";
  EXPECT_FALSE(FileStateRepository::upsert(db_, state).has_value());
  state = make("AGENTS.md");
  state.base_hash = "not-a-hash";
  EXPECT_ERROR(FileStateRepository::upsert(db_, state), ErrorCode::ValidationError,
               "Invalid SHA-256 hash format: 'not-a-hash'");
  EXPECT_EQ(fixture_.query_text("SELECT count(*) FROM file_states"), "0");
}

TEST_F(FileStateRepositoryTest, ListsInByteOrderAndFindsOnlyExactPaths) {
  for (const char* path : {"b.md", "B.md", ".cursorrules", "a/x.md"})
    ASSERT_OK(FileStateRepository::upsert(db_, make(path)));
  std::vector<std::string> paths;
  for (const auto& state : ASSERT_OK(FileStateRepository::list_for_project(db_, kProject))) {
    paths.push_back(state.relative_path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{".cursorrules", "B.md", "a/x.md", "b.md"}));
  EXPECT_TRUE(ASSERT_OK(FileStateRepository::list_for_project(db_, "33333333-3333-4333-8333-333333333333")).empty());
  EXPECT_EQ(ASSERT_OK(FileStateRepository::find(db_, kProject, "a\\x.md")), std::nullopt);
  EXPECT_EQ(ASSERT_OK(FileStateRepository::find(db_, kProject, "./b.md")), std::nullopt);
}

TEST_F(FileStateRepositoryTest, SyncColumnsAreTheRowsOfTheFullListInItsOrder) {
  ASSERT_OK(FileStateRepository::upsert(db_, make("b.md", kHashA, kHashB)));
  ASSERT_OK(FileStateRepository::upsert(db_, make("a/x.md")));
  ASSERT_OK(FileStateRepository::upsert(db_, make("B.md", std::nullopt, kHashA)));
  // A local hash equal to the base is held once; revisions are held once each, read back
  // whether or not the row before named the same one.
  ASSERT_OK(FileStateRepository::upsert(db_, make("c.md", kHashA, kHashA)));
  auto other_revision = make("d.md", kHashB, kHashB);
  other_revision.remote_version_id = "rev-2";
  ASSERT_OK(FileStateRepository::upsert(db_, other_revision));
  auto no_revision = make("e.md", kHashB, kHashA);
  no_revision.remote_version_id = std::nullopt;
  ASSERT_OK(FileStateRepository::upsert(db_, no_revision));
  ASSERT_OK(FileStateRepository::upsert(db_, make("f.md", kHashB, kHashB)));
  const auto full = ASSERT_OK(FileStateRepository::list_for_project(db_, kProject));
  const auto columns = ASSERT_OK(FileStateRepository::list_sync_columns_for_project(db_, kProject));
  ASSERT_EQ(columns.rows.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE(full[i].relative_path);
    const auto& row = columns.rows[i];
    EXPECT_EQ(row.relative_path, full[i].relative_path);
    EXPECT_EQ(row.current_local_hash(), full[i].current_local_hash);
    EXPECT_EQ(row.base_hash, full[i].base_hash);
    EXPECT_EQ(columns.revision_of(row), full[i].remote_version_id);
  }
  EXPECT_EQ(columns.revisions, (std::vector<std::string>{"rev-1", "rev-2"}));
  EXPECT_TRUE(ASSERT_OK(FileStateRepository::list_sync_columns_for_project(db_, "33333333-3333-4333-8333-333333333333"))
                  .rows.empty());
}

TEST_F(FileStateRepositoryTest, DeletesReportWhatTheyRemoved) {
  ASSERT_OK(FileStateRepository::upsert(db_, make("a.md")));
  ASSERT_OK(FileStateRepository::upsert(db_, make("b.md")));
  EXPECT_TRUE(ASSERT_OK(FileStateRepository::remove(db_, kProject, "a.md")));
  EXPECT_FALSE(ASSERT_OK(FileStateRepository::remove(db_, kProject, "a.md")));
  EXPECT_EQ(ASSERT_OK(delete_project_file_states(db_, kProject)), 1);
  EXPECT_EQ(ASSERT_OK(delete_project_file_states(db_, kProject)), 0);
}

TEST_F(FileStateRepositoryTest, LenientReadOfDamagedTimes) {
  fixture_.exec(
      "INSERT INTO file_states (id, project_id, relative_path, last_sync_timestamp, updated_at) VALUES "
      "('f0000000-0000-4000-8000-000000000001', '11111111-1111-4111-8111-111111111111', 'A.md', 'yesterday', 'soon')");
  const auto before = util::now_utc();
  auto stored = ASSERT_OK(FileStateRepository::find(db_, kProject, "A.md"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->last_sync_timestamp, std::nullopt);
  EXPECT_GE(stored->updated_at, before);
  EXPECT_EQ(stored->provider_metadata_json, std::nullopt);
  EXPECT_EQ(fixture_.query_text("SELECT updated_at FROM file_states"), "soon");
}

TEST_F(FileStateRepositoryTest, MistypedRequiredColumnFailsTheList) {
  fixture_.exec(
      "INSERT INTO file_states (id, project_id, relative_path, updated_at) VALUES "
      "('f0000000-0000-4000-8000-000000000001', '11111111-1111-4111-8111-111111111111', 'A.md', X'2A')");
  EXPECT_ERROR(FileStateRepository::list_for_project(db_, kProject), ErrorCode::DatabaseError,
               "SQLite operation failed");
  fixture_.exec("UPDATE file_states SET updated_at = '2026-01-01T00:00:00Z', relative_path = X'2A'");
  EXPECT_ERROR(FileStateRepository::list_sync_columns_for_project(db_, kProject), ErrorCode::DatabaseError,
               "SQLite operation failed");
}

}  // namespace
}  // namespace mq::storage
