/*
 * Checks that projects survive the trip into their table and back, and how rows holding unexpected
 * values are read. Tests build a project with make_project, store it through the repository, and
 * compare either the object read back or the raw column text. For values the repository would not
 * write itself, stored_with changes a column by SQL after the insert. Most damaged columns turn
 * into a fallback value, while a wrongly typed local path fails the read.
 */
#include "core/storage/repository/project_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace mq::storage {
namespace {

using model::Project;
using model::RemoteIngestPolicy;
using model::SyncPolicy;
using namespace std::chrono_literals;

constexpr std::string_view kProjectId = "11111111-1111-4111-8111-111111111111";

// Fixed times and fields keep results repeatable, and the two timestamps are equal so that a test
// moving one can see which was stored. The id is the only argument: projects made with different
// ids still share path and identity.
Project make_project(std::string_view id = kProjectId) {
  Project project;
  project.id = std::string(id);
  project.name = "App";
  project.canonical_identity = "github.com/acme/app";
  project.local_path = "/home/u/app";
  project.sync_policy = SyncPolicy::interval(300);
  project.sync_enabled = true;
  project.created_at = util::parse_rfc3339("2026-01-01T00:00:00Z").value();
  project.updated_at = project.created_at;
  return project;
}

// The helper inserts the same id on each call, so a test calling it repeatedly has to empty the
// table in between.
class ProjectRepositoryTest : public ::testing::Test {
 protected:
  // Stores a project, then overwrites one column with a raw value.
  Project stored_with(std::string_view column, std::string_view raw_sql_value) {
    EXPECT_OK(ProjectRepository::insert(db_, make_project()));
    // The value is spliced in as SQL, so text needs its own quotes ("'soon'"), while 0 or X'00' go
    // in as a number or a blob.
    fixture_.exec(fmt::format("UPDATE projects SET {} = {}", column, raw_sql_value));
    auto project = ProjectRepository::find_by_id(db_, kProjectId);
    EXPECT_TRUE(project.has_value() && project->has_value());
    // The outer layer is the success of the read, the inner one whether a row was found; both must
    // hold before this line.
    return **project;
  }

  // Declared before db_, which is initialised from it.
  testing::TestDatabase fixture_;
  Database& db_ = fixture_.db();
};

TEST_F(ProjectRepositoryTest, RoundTripsEveryField) {
  // Optional fields are filled in too, so that a column dropped on write or read shows up as a
  // difference.
  auto project = make_project();
  project.paused_until = project.created_at + 1h;
  project.remote_ingest_policy = RemoteIngestPolicy::AppPreviewOnly;
  project.storage_connection_id = "22222222-2222-4222-8222-222222222222";
  ASSERT_OK(ProjectRepository::insert(db_, project));
  // The stored text is checked as well as the object, since a matching mistake in writing and
  // reading would cancel out in a round trip.
  EXPECT_EQ(fixture_.query_text("SELECT sync_policy FROM projects"), "interval:300s");
  EXPECT_EQ(fixture_.query_text("SELECT created_at FROM projects"), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(ASSERT_OK(ProjectRepository::find_by_id(db_, kProjectId)), project);
  EXPECT_EQ(ASSERT_OK(ProjectRepository::find_by_local_path(db_, "/home/u/app")), project);
  EXPECT_EQ(ASSERT_OK(ProjectRepository::find_by_canonical_identity(db_, "github.com/acme/app")), project);
  // Paths are compared as written: a trailing slash is enough to find nothing, which is an empty
  // result and not an error.
  EXPECT_EQ(ASSERT_OK(ProjectRepository::find_by_local_path(db_, "/home/u/app/")), std::nullopt);
}

// A pause without an end is stored as the last second of 9999; it must read back as that
// instant, still in the future, and the first year must read back too.
TEST_F(ProjectRepositoryTest, TimesAtTheEndsOfTheRangeRoundTrip) {
  auto project = make_project();
  project.created_at = util::parse_rfc3339("0001-01-01T00:00:00Z").value();
  project.updated_at = project.created_at;
  project.paused_until = util::parse_rfc3339("9999-12-31T23:59:59Z").value();
  ASSERT_OK(ProjectRepository::insert(db_, project));
  EXPECT_EQ(fixture_.query_text("SELECT paused_until FROM projects"), "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(fixture_.query_text("SELECT created_at FROM projects"), "0001-01-01T00:00:00+00:00");
  const Project read = ASSERT_OK(ProjectRepository::find_by_id(db_, kProjectId)).value();
  EXPECT_EQ(read, project);
  // A 64-bit count of nanoseconds since 1970 only spans about 1677 to 2262, so times held that way
  // would wrap at both ends. Comparing with the current time catches a wrap that equality alone
  // could miss.
  EXPECT_GT(read.paused_until.value(), util::now_utc());
  EXPECT_LT(read.created_at, util::now_utc());
}

// Outer spaces, letter case, a plus sign and repeated trailing "s" are tolerated:
// "interval:+300ss" gives 300. No digits, a minus sign, a space inside or a number too large for
// 64 bits make the text unreadable, and zero is a valid interval. The JSON form is accepted beside
// the plain one.
TEST_F(ProjectRepositoryTest, StoredSyncPolicyTexts) {
  const struct {
    std::string_view stored;
    SyncPolicy expected;
  } cases[] = {
      {"interval:300s", SyncPolicy::interval(300)},
      {"interval:300", SyncPolicy::interval(300)},
      {"  INTERVAL:300  ", SyncPolicy::interval(300)},
      {"interval:+300ss", SyncPolicy::interval(300)},
      {"interval:0s", SyncPolicy::interval(0)},
      {"Immediate", SyncPolicy::immediate()},
      {R"({"type":"immediate"})", SyncPolicy::immediate()},
      {R"({"type":"interval","seconds":60})", SyncPolicy::interval(60)},
      {"interval:", SyncPolicy::manual()},
      {"interval:s", SyncPolicy::manual()},
      {"interval:+", SyncPolicy::manual()},
      {"interval:-5", SyncPolicy::manual()},
      {"interval:5 s", SyncPolicy::manual()},
      {"interval:99999999999999999999s", SyncPolicy::manual()},
      {"weekly", SyncPolicy::manual()},
      {R"({"type":"weekly"})", SyncPolicy::manual()},
  };
  for (const auto& c : cases) {
    // An unreadable text and one read as manual look alike here, because the fallback is manual
    // too.
    EXPECT_EQ(parse_sync_policy_db_text(c.stored).value_or(SyncPolicy::manual()), c.expected) << c.stored;
  }
  // The same fallback through a stored row.
  EXPECT_EQ(stored_with("sync_policy", "'interval:-5'").sync_policy, SyncPolicy::manual());
}

// Case, outer spaces and missing underscores are accepted, but hyphens are not. The parser reports
// an unknown text as empty; reading a row then turns that into PromptAlways, as the last check
// shows.
TEST_F(ProjectRepositoryTest, StoredIngestPolicyTexts) {
  const struct {
    std::string_view stored;
    std::optional<RemoteIngestPolicy> expected;
  } cases[] = {
      {"APPLY_TO_LOCAL", RemoteIngestPolicy::ApplyToLocal},
      {" applytolocal ", RemoteIngestPolicy::ApplyToLocal},
      {"AppPreviewOnly", RemoteIngestPolicy::AppPreviewOnly},
      {"prompt_always", RemoteIngestPolicy::PromptAlways},
      {"promptAlways", RemoteIngestPolicy::PromptAlways},
      {"apply-to-local", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ingest_policy_db_text(c.stored), c.expected) << c.stored;
  EXPECT_EQ(stored_with("remote_ingest_policy", "'sometimes'").remote_ingest_policy, RemoteIngestPolicy::PromptAlways);
}

TEST_F(ProjectRepositoryTest, LenientColumns) {
  const struct {
    std::string_view column;
    std::string_view raw;
    // Only 0 switches the flag off here: another number, or even text, counts as on.
    bool sync_enabled;
  } flags[] = {{"sync_enabled", "0", false}, {"sync_enabled", "2", true}, {"sync_enabled", "'yes'", true}};
  for (const auto& c : flags) {
    fixture_.exec("DELETE FROM projects");
    EXPECT_EQ(stored_with(c.column, c.raw).sync_enabled, c.sync_enabled) << c.raw;
  }

  fixture_.exec("DELETE FROM projects");
  // An unreadable creation time is replaced by the time of the read, hence not earlier than this.
  // The replacement stays in memory, and the row keeps its damaged text.
  const auto before = util::now_utc();
  auto damaged = stored_with("created_at", "'last tuesday'");
  EXPECT_GE(damaged.created_at, before);
  EXPECT_EQ(fixture_.query_text("SELECT created_at FROM projects"), "last tuesday");

  fixture_.exec("DELETE FROM projects");
  // An unreadable pause end reads as no pause.
  EXPECT_EQ(stored_with("paused_until", "'soon'").paused_until, std::nullopt);
  fixture_.exec("DELETE FROM projects");
  // A blob in the name column reads as no name, although "App" was stored first.
  EXPECT_EQ(stored_with("name", "X'00'").name, std::nullopt);
}

TEST_F(ProjectRepositoryTest, MistypedRequiredColumnFailsTheRead) {
  stored_with("id", "id");  // keeps the row
  // X'2F' is the byte of "/", but held as a blob: the type is wrong, not the content. Unlike the
  // name, this column fails the read, and with it the whole list.
  fixture_.exec("UPDATE projects SET local_path = X'2F'");
  EXPECT_ERROR(ProjectRepository::list_all(db_), ErrorCode::DatabaseError, "SQLite operation failed");
}

TEST_F(ProjectRepositoryTest, CloudWorkspaceWithoutLocalPath) {
  auto workspace = make_project();
  // An absent path is valid and comes back absent, whereas a blank one is refused, as
  // RefusalsWriteNothing shows.
  workspace.local_path.reset();
  ASSERT_OK(ProjectRepository::insert(db_, workspace));
  EXPECT_EQ(ASSERT_OK(ProjectRepository::find_by_id(db_, kProjectId))->local_path, std::nullopt);
}

TEST_F(ProjectRepositoryTest, UpdateKeepsCreatedAtAndReportsMissingRows) {
  auto project = make_project();
  ASSERT_OK(ProjectRepository::insert(db_, project));
  auto changed = project;
  // Moved by a day on purpose: update must ignore this field yet store updated_at, which moves by
  // the same amount.
  changed.created_at += 24h;
  changed.updated_at += 24h;
  changed.name = "Renamed";
  changed.sync_policy = SyncPolicy::immediate();
  EXPECT_TRUE(ASSERT_OK(ProjectRepository::update(db_, changed)));
  auto stored = ASSERT_OK(ProjectRepository::find_by_id(db_, kProjectId)).value();
  EXPECT_EQ(stored.created_at, project.created_at);
  EXPECT_EQ(stored.name, "Renamed");
  EXPECT_EQ(stored.updated_at, changed.updated_at);
  EXPECT_EQ(stored.sync_policy, SyncPolicy::immediate());

  // Updating an unknown id succeeds with false, and does not insert the project.
  EXPECT_FALSE(ASSERT_OK(ProjectRepository::update(db_, make_project("33333333-3333-4333-8333-333333333333"))));
}

TEST_F(ProjectRepositoryTest, ListsOldestFirst) {
  auto newer = make_project("33333333-3333-4333-8333-333333333333");
  newer.created_at += 1h;
  // Stored first although created an hour later, so a list in insertion order would fail.
  ASSERT_OK(ProjectRepository::insert(db_, newer));
  ASSERT_OK(ProjectRepository::insert(db_, make_project()));
  const auto projects = ASSERT_OK(ProjectRepository::list_all(db_));
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].id, kProjectId);
}

TEST_F(ProjectRepositoryTest, RefusalsWriteNothing) {
  auto blank = make_project();
  // Spaces only count as empty, and the error names the field.
  blank.local_path = "   ";
  EXPECT_ERROR(ProjectRepository::insert(db_, blank), ErrorCode::ValidationError,
               "Project local_path cannot be empty string");
  ASSERT_OK(ProjectRepository::insert(db_, make_project()));
  // The same project a second time is turned down by the database rather than by validation, hence
  // the other error code, and the first row remains the only one.
  EXPECT_ERROR(ProjectRepository::insert(db_, make_project()), ErrorCode::DatabaseError, "SQLite operation failed");
  EXPECT_EQ(fixture_.query_text("SELECT count(*) FROM projects"), "1");
}

}  // namespace
}  // namespace mq::storage
