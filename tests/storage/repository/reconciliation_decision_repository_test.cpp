/*
 * Checks how reconciliation decisions are stored, replaced, listed and removed, with a separate
 * test database object for each test. The fixture first adds the project that the rows refer to,
 * make() builds valid decisions for it, and paths() reads the relative paths back in list order.
 * Tests write through the repository and turn to plain SQL when they need a stored value that the
 * model types cannot express.
 */
#include "core/storage/repository/reconciliation_decision_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace mq::storage {
namespace {

using model::ReconciliationDecision;
using model::ReconciliationDecisionType;
using namespace std::chrono_literals;

using testing::kProject;
const std::string kHash(64, 'c');

class ReconciliationDecisionRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_.add_project(kProject); }

  static ReconciliationDecision make(std::string_view path, ReconciliationDecisionType type) {
    return ReconciliationDecision::create(kProject, path, type, "conn", "owner/repo", std::nullopt, kHash, std::nullopt,
                                          "v1")
        .value();
  }
  std::vector<std::string> paths(bool active_only) {
    auto rows = active_only ? ReconciliationDecisionRepository::list_active_for_project(db_, kProject)
                            : ReconciliationDecisionRepository::list_for_project(db_, kProject);
    std::vector<std::string> result;
    for (const auto& row : rows.value()) result.push_back(row.relative_path);
    return result;
  }

  testing::TestDatabase fixture_;
  // Bound to fixture_, so it has to stay declared after it: members are initialised in declaration
  // order.
  Database& db_ = fixture_.db();
};

TEST_F(ReconciliationDecisionRepositoryTest, UpsertKeepsIdentityAndReplacesTheDecision) {
  const auto first = make("AGENTS.md", ReconciliationDecisionType::KeepRemoteOnly);
  ASSERT_OK(ReconciliationDecisionRepository::upsert(db_, first));
  auto second = make("AGENTS.md", ReconciliationDecisionType::RestoreLocally);
  second.created_at += 1h;
  second.updated_at += 2h;
  second.local_hash.reset();
  second.storage_connection_id = "other";
  second.is_active = false;
  ASSERT_OK(ReconciliationDecisionRepository::upsert(db_, second));

  const auto all = ASSERT_OK(ReconciliationDecisionRepository::list_for_project(db_, kProject));
  ASSERT_EQ(all.size(), 1u);
  // The row keeps the id and creation time of the first write and takes everything else from the
  // second, including its updated_at, two hours on.
  auto expected = second;
  expected.id = first.id;
  expected.created_at = first.created_at;
  EXPECT_EQ(all[0], expected);
  EXPECT_TRUE(paths(true).empty());
}

TEST_F(ReconciliationDecisionRepositoryTest, ListsInByteOrderAndDeletes) {
  for (const char* path : {"b.md", "B.md", ".claude/x.md"}) {
    ASSERT_OK(ReconciliationDecisionRepository::upsert(db_, make(path, ReconciliationDecisionType::KeepLocalOnly)));
  }
  // Byte order puts '.' (0x2E) before 'B' (0x42) before 'b' (0x62), which differs from the order
  // of insertion.
  EXPECT_EQ(paths(false), (std::vector<std::string>{".claude/x.md", "B.md", "b.md"}));
  EXPECT_TRUE(ASSERT_OK(ReconciliationDecisionRepository::remove(db_, kProject, "B.md")));
  // Removing a path that is already gone succeeds and reports false; it is not an error.
  EXPECT_FALSE(ASSERT_OK(ReconciliationDecisionRepository::remove(db_, kProject, "B.md")));
  fixture_.exec("DELETE FROM projects");
  EXPECT_TRUE(paths(false).empty());
}

TEST_F(ReconciliationDecisionRepositoryTest, UnknownStoredDecisionFailsBothLists) {
  ASSERT_OK(ReconciliationDecisionRepository::upsert(db_, make("a.md", ReconciliationDecisionType::DeleteFromBoth)));
  // The second value is a known name in upper case, so this column is matched case-sensitively,
  // and one unreadable row fails the whole list.
  for (const char* stored : {"decide_later", "DELETE_FROM_BOTH"}) {
    fixture_.exec(fmt::format("UPDATE reconciliation_decisions SET decision_type = '{}'", stored));
    EXPECT_ERROR(ReconciliationDecisionRepository::list_for_project(db_, kProject), ErrorCode::DatabaseError,
                 "SQLite operation failed");
    EXPECT_ERROR(ReconciliationDecisionRepository::list_active_for_project(db_, kProject), ErrorCode::DatabaseError,
                 "SQLite operation failed");
  }
}

TEST_F(ReconciliationDecisionRepositoryTest, DamagedTimeReadsAsNowAndBadPathIsRefused) {
  ASSERT_OK(ReconciliationDecisionRepository::upsert(db_, make("a.md", ReconciliationDecisionType::KeepLocalOnly)));
  fixture_.exec("UPDATE reconciliation_decisions SET updated_at = 'never'");
  // Taken after the damage and before the read, so only a time made up during the read can reach
  // it.
  const auto before = util::now_utc();
  EXPECT_GE(ASSERT_OK(ReconciliationDecisionRepository::list_for_project(db_, kProject))[0].updated_at, before);

  auto bad = make("b.md", ReconciliationDecisionType::KeepLocalOnly);
  // Changed after create(), so it is upsert itself that has to refuse the path.
  bad.relative_path = "../b.md";
  EXPECT_FALSE(ReconciliationDecisionRepository::upsert(db_, bad).has_value());
  EXPECT_EQ(paths(false).size(), 1u);
}

}  // namespace
}  // namespace mq::storage
