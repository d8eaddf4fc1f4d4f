/*
 * Checks that storing connections keeps at most one of them active and moves projects along with
 * it. The scenario fixture starts with an active connection A, an inactive B and four projects;
 * each test then writes through the repository and compares two views of the result, the active
 * ids and the connection each project names. Failed or empty writes must leave both views as they
 * were. The plain tests at the end start from their own database and cover ordering, lenient
 * reading and refused ids.
 */
#include "core/storage/repository/storage_connection_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace mq::storage {
namespace {

using model::ProviderType;
using model::StorageConnection;
using namespace std::chrono_literals;

constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
// Not stored by the set-up, so tests can use it as a new or a missing connection.
constexpr std::string_view kC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
// Named by a project, but no connection with this id is ever stored.
constexpr std::string_view kGone = "99999999-9999-4999-8999-999999999999";

// Both times are set to the same value, so a test can tell which of them a later save replaced.
StorageConnection make(std::string_view id, bool active, util::Timestamp at) {
  return StorageConnection{std::string(id), ProviderType::GitHub, "octocat", "octocat/context", active, at, at};
}

// Connections A (active) and B (inactive); projects on A, on B, on nothing, on a deleted id.
class StorageConnectionScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(StorageConnectionRepository::create(db_, make(kA, true, t0_)));
    ASSERT_OK(StorageConnectionRepository::create(db_, make(kB, false, t0_ + 1s)));
    // Inserted after the connections and with plain SQL, so the set-up's own connection writes
    // cannot move these projects.
    fixture_.exec(R"sql(
      INSERT INTO projects (id, local_path, storage_connection_id, created_at, updated_at) VALUES
        ('p-on-a', '/a', 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', 'x', 'x'),
        ('p-on-b', '/b', 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb', 'x', 'x'),
        ('p-on-none', '/n', NULL, 'x', 'x'),
        ('p-on-gone', '/g', '99999999-9999-4999-8999-999999999999', 'x', 'x');
    )sql");
  }

  // Maps each project id to the connection it names; a NULL column comes back as the text "NULL",
  // which the expected tables rely on.
  std::map<std::string, std::string> project_connections() {
    std::map<std::string, std::string> result;
    for (const char* id : {"p-on-a", "p-on-b", "p-on-none", "p-on-gone"}) {
      result[id] = fixture_.query_text(fmt::format("SELECT storage_connection_id FROM projects WHERE id = '{}'", id));
    }
    return result;
  }

  std::vector<std::string> active_ids() {
    std::vector<std::string> ids;
    const auto active = StorageConnectionRepository::find_active(db_).value();
    for (const auto& c : active) ids.push_back(c.id);
    return ids;
  }

  testing::TestDatabase fixture_;
  Database& db_ = fixture_.db();
  // A fixed base time lets the tests compare stored times exactly, as offsets from it.
  util::Timestamp t0_ = util::parse_rfc3339("2026-01-01T00:00:00Z").value();
};

TEST_F(StorageConnectionScenario, CreatingOrSavingAConnection) {
  const std::string c(kC), a(kA), b(kB), gone(kGone);
  // Activating a connection takes over projects that name another stored connection or none: with
  // C active, p-on-a goes from A to C and p-on-none from NULL to C. A project naming an id that is
  // not stored keeps it, and saving an inactive connection moves nothing.
  const struct {
    const char* name;
    StorageConnection record;
    std::vector<std::string> active;
    std::map<std::string, std::string> projects;
  } cases[] = {
      {"active C takes over",
       make(kC, true, t0_ + 2s),
       {c},
       {{"p-on-a", c}, {"p-on-b", c}, {"p-on-none", c}, {"p-on-gone", gone}}},
      {"inactive C changes nothing",
       make(kC, false, t0_ + 2s),
       {a},
       {{"p-on-a", a}, {"p-on-b", b}, {"p-on-none", "NULL"}, {"p-on-gone", gone}}},
      {"saving B active",
       make(kB, true, t0_ + 3s),
       {b},
       {{"p-on-a", b}, {"p-on-b", b}, {"p-on-none", b}, {"p-on-gone", gone}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts from the set-up state again. The savepoint also means that save runs inside
    // an open transaction and has to cope with that.
    fixture_.exec("SAVEPOINT each_case");
    ASSERT_OK(StorageConnectionRepository::save(db_, test.record));
    EXPECT_EQ(active_ids(), test.active);
    EXPECT_EQ(project_connections(), test.projects);
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is needed to close it
    // before the next case opens one with the same name.
    fixture_.exec("ROLLBACK TO each_case; RELEASE each_case");
  }
}

TEST_F(StorageConnectionScenario, SavingAStoredConnectionKeepsItsCreationTime) {
  auto b = make(kB, true, t0_ + 1h);
  b.account_name.reset();
  ASSERT_OK(StorageConnectionRepository::save(db_, b));
  auto stored = StorageConnectionRepository::find_by_id(db_, kB).value().value();
  // The row was created at t0 + 1s and the saved record says t0 + 1h for both times; only
  // updated_at may take the new value.
  EXPECT_EQ(stored.created_at, t0_ + 1s);
  EXPECT_EQ(stored.updated_at, t0_ + 1h);
  // A cleared optional field is written as empty, without keeping the earlier account name.
  EXPECT_EQ(stored.account_name, std::nullopt);
  EXPECT_TRUE(stored.is_active);
  EXPECT_EQ(ASSERT_OK(StorageConnectionRepository::list_all(db_)).size(), 2u);
}

TEST_F(StorageConnectionScenario, FailingInsertLeavesTheEarlierStateIntact) {
  const auto before = project_connections();
  auto clash = make(kA, true, t0_ + 2s);  // primary-key clash after the deactivation ran
  EXPECT_ERROR(StorageConnectionRepository::create(db_, clash), ErrorCode::DatabaseError, "SQLite operation failed");
  // A is active again, so the deactivation was rolled back together with the failed insert.
  EXPECT_EQ(active_ids(), std::vector<std::string>{std::string(kA)});
  EXPECT_EQ(project_connections(), before);
  // A transaction left open here would swallow later writes on the same connection.
  EXPECT_FALSE(db_.in_transaction());
}

TEST_F(StorageConnectionScenario, UpdateOfAMissingRowChangesNothing) {
  const auto before = project_connections();
  // The record is active on purpose: without a row to update, the call must report false before it
  // deactivates A or moves any project.
  EXPECT_FALSE(ASSERT_OK(StorageConnectionRepository::update(db_, make(kC, true, t0_))));
  EXPECT_EQ(active_ids(), std::vector<std::string>{std::string(kA)});
  EXPECT_EQ(project_connections(), before);
}

TEST(StorageConnectionRepositoryTest, FindActiveOrdersByUpdateThenCreation) {
  testing::TestDatabase fixture;
  // Rows left active by an older version, written directly.
  fixture.exec(R"sql(
    INSERT INTO storage_connections VALUES
      ('aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', 'github', NULL, NULL, 1, '2026-01-01T00:00:00+00:00', '2026-01-03T00:00:00+00:00'),
      ('bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb', 'github', NULL, NULL, 1, '2026-01-02T00:00:00+00:00', '2026-01-03T00:00:00+00:00'),
      ('cccccccc-cccc-4ccc-8ccc-cccccccccccc', 'github', NULL, NULL, 1, '2026-01-01T00:00:00+00:00', '2026-01-04T00:00:00+00:00');
  )sql");
  std::vector<std::string> ids;
  const auto active = StorageConnectionRepository::find_active(fixture.db()).value();
  for (const auto& c : active) ids.push_back(c.id);
  // C has the latest update (4 January). A and B tie on 3 January, so the later creation decides:
  // B on the 2nd comes before A on the 1st.
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(kC), std::string(kB), std::string(kA)}));
}

TEST(StorageConnectionRepositoryTest, StoredValuesAreReadLeniently) {
  testing::TestDatabase fixture;
  // Case is ignored for the provider, and an unknown name such as "onedrive" reads as GitHub.
  const struct {
    std::string_view stored;
    ProviderType expected;
  } cases[] = {{"DROPBOX", ProviderType::Dropbox},
               {"onedrive", ProviderType::GitHub},
               {"google_drive", ProviderType::GoogleDrive}};
  for (const auto& c : cases) {
    // Every round inserts the same id, so the previous row has to go first.
    fixture.exec("DELETE FROM storage_connections");
    fixture.exec(
        fmt::format("INSERT INTO storage_connections VALUES ('{}', '{}', NULL, NULL, 0, 'x', 'x')", kA, c.stored));
    EXPECT_EQ(StorageConnectionRepository::find_by_id(fixture.db(), kA).value()->provider_type, c.expected) << c.stored;
  }
  // Text in the active flag is an error, in contrast to the provider name and the 'x' times above,
  // which did not stop the read.
  fixture.exec("UPDATE storage_connections SET is_active = 'yes'");
  EXPECT_ERROR(StorageConnectionRepository::list_all(fixture.db()), ErrorCode::DatabaseError,
               "SQLite operation failed");
}

TEST(StorageConnectionRepositoryTest, EmptyIdIsRefusedBeforeWriting) {
  testing::TestDatabase fixture;
  auto connection = make("", true, util::now_utc());
  EXPECT_ERROR(StorageConnectionRepository::create(fixture.db(), connection), ErrorCode::ValidationError,
               "Storage Connection ID cannot be empty");
  // Not empty but still no UUID, which save refuses with a message of its own.
  connection.id = "conn-1";
  EXPECT_ERROR(StorageConnectionRepository::save(fixture.db(), connection), ErrorCode::ValidationError,
               "Storage Connection ID 'conn-1' is not a valid UUID");
  EXPECT_EQ(fixture.query_text("SELECT count(*) FROM storage_connections"), "0");
}

}  // namespace
}  // namespace mq::storage
