/*
 * Checks how the tray menu's state is derived from projects, their files, queued changes and
 * recorded sync activity. The table-driven tests create real folders and database rows for each
 * project, ask for the state once and compare every row, the totals and the label. Further tests
 * pass the syncing and offline inputs directly, or feed hand-made rows to the aggregation alone,
 * which turns row statuses into one state and one label. The order of the rules matters
 * throughout, since several can apply to the same set of projects.
 */
#include "core/service/app/tray_menu_state.h"

#include "core/service/app/tray_project_row.h"
#include "core/util/content_hash.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mq::service {
namespace {

using model::PendingChangeStatus;
using model::ProjectSyncStatus;
using model::TrayRowStatus;
using namespace std::chrono_literals;

// Past and Future put the end of the pause one hour before or after now; None sets no end.
enum class TrayPause { None, Past, Future };
// AGENTS.md as it stands: its bytes, base and store copy agree; edited here against a store
// change the last pass halted on; edited here since the last sync; written here, never synced.
enum class TrayFiles { Clean, Conflict, EditedHere, NeverSynced };

// Describes one project to create and the row expected for it. The defaults give a synced project
// with a clean AGENTS.md and an empty queue, so a case names only what differs. The three counts
// are queue entries by status. Designated initialisers must follow the order of these fields.
struct ProjectSpec {
  TrayPause pause = TrayPause::None;
  int pending = 0;
  int processing = 0;
  int failed = 0;
  TrayFiles files = TrayFiles::Clean;
  ProjectSyncStatus expected = ProjectSyncStatus::Synced;
  uint64_t expected_count = 0;
};

// One table entry: the projects in order of creation, which is also the order expected in the
// menu, and the expected overall result. The totals can be nonzero even when the label is about
// something else.
struct TrayCase {
  // Also becomes the test's name, so it must stay unique once punctuation is replaced.
  const char* name;
  std::vector<ProjectSpec> projects;
  ProjectSyncStatus aggregate;
  const char* label;
  uint64_t total_pending;
  uint64_t total_conflicts;
  bool all_paused;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const TrayCase& c, std::ostream* os) {
  *os << c.name;
}

// Short names that keep the table below readable.
constexpr auto S = ProjectSyncStatus::Synced;
constexpr auto P = ProjectSyncStatus::Pending;
constexpr auto C = ProjectSyncStatus::Conflict;
constexpr auto Z = ProjectSyncStatus::Paused;

// A pause shows only when every project is paused. With one paused project holding 1 change and
// one active project, the first row is Pending and the label counts that change. Totals are summed
// whatever the label says: in "conflict wins over pending" they are 3 + 2 = 5 changes and 1
// conflict, while the label names the conflict alone. A local edit counts as 1 without a queue
// entry, but a conflicted file adds nothing to the pending count and a file never synced counts 0.
const TrayCase kTrayCases[] = {
    {"no projects", {}, S, "No projects tracked", 0, 0, false},
    {"one pending change",
     {{.pending = 1, .expected = P, .expected_count = 1}},
     P,
     "\u2191 1 pending change",
     1,
     0,
     false},
    {"pending summed over projects",
     {{.pending = 2, .expected = P, .expected_count = 2}, {.pending = 3, .expected = P, .expected_count = 3}},
     P,
     "\u2191 5 pending changes",
     5,
     0,
     false},
    {"conflict wins over pending",
     {{.pending = 3, .files = TrayFiles::Conflict, .expected = C, .expected_count = 3},
      {.pending = 2, .expected = P, .expected_count = 2}},
     C,
     "! 1 conflict detected",
     5,
     1,
     false},
    {"two conflicts",
     {{.files = TrayFiles::Conflict, .expected = C}, {.files = TrayFiles::Conflict, .expected = C}, {.expected = S}},
     C,
     "! 2 conflicts detected",
     0,
     2,
     false},
    {"all paused with pending changes",
     {{.pause = TrayPause::Future, .pending = 2, .expected = Z, .expected_count = 2},
      {.pause = TrayPause::Future, .expected = Z}},
     Z,
     "\u23F8 Sync Paused",
     2,
     0,
     true},
    {"partial pause counts as not paused",
     {{.pause = TrayPause::Future, .pending = 1, .expected = P, .expected_count = 1}, {.expected = S}},
     P,
     "\u2191 1 pending change",
     1,
     0,
     false},
    {"partial pause without pending is synced",
     {{.pause = TrayPause::Future, .expected = S}, {.expected = S}},
     S,
     "\u25CF All Synced",
     0,
     0,
     false},
    {"past pause is not paused", {{.pause = TrayPause::Past, .expected = S}}, S, "\u25CF All Synced", 0, 0, false},
    {"processing and failed changes of files gone are not counted",
     {{.processing = 2, .failed = 1, .expected = S}},
     S,
     "\u25CF All Synced",
     0,
     0,
     false},
    {"an edit since the last sync is to push, not a conflict",
     {{.files = TrayFiles::EditedHere, .expected = P, .expected_count = 1}},
     P,
     "\u2191 1 pending change",
     1,
     0,
     false},
    {"a file never synced keeps the projects from all synced",
     {{.files = TrayFiles::NeverSynced, .expected = P}, {.expected = S}},
     P,
     "1 of 2 projects synced",
     0,
     0,
     false},
};

// Sets up each table entry in a fresh container, so rows from one case cannot reach another.
class TrayMenuStateTest : public ::testing::TestWithParam<TrayCase> {
 protected:
  // A project with a folder of its own; a pending change of the queue stands for a file
  // written here (a change whose file is gone is no file of the project).
  void add(const ProjectSpec& spec, int index) {
    const auto folder = fixture_.dir().path() / fmt::format("project-{}", index);
    std::filesystem::create_directories(folder);
    testing::ContainerFixture::ProjectRow row{.name = fmt::format("project-{}", index), .local_path = folder.string()};
    const auto now = util::now_utc();
    if (spec.pause == TrayPause::Past) row.paused_until = now - 1h;
    if (spec.pause == TrayPause::Future) row.paused_until = now + 1h;
    const std::string id = fixture_.add_project(row);
    // Shared by the three calls below, so no path is used twice: 2 processing and 1 failed give
    // f0.md, f1.md and f2.md.
    int file = 0;
    // Queues count changes of one status under new paths, and writes the file as well when on_disk
    // is set.
    const auto add_changes = [&](int count, PendingChangeStatus status, bool on_disk) {
      for (int i = 0; i < count; ++i) {
        const auto path = fmt::format("f{}.md", file++);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the state is read.
        if (on_disk) std::ofstream(folder / path) << path;
        fixture_.add_pending(id, path, status);
      }
    };
    // Only pending changes get a file; the processing and failed ones stand for files that are
    // gone and must not be counted.
    add_changes(spec.pending, PendingChangeStatus::Pending, true);
    add_changes(spec.processing, PendingChangeStatus::Processing, false);
    add_changes(spec.failed, PendingChangeStatus::Failed, false);
    // Hash of the clean content. A Clean project writes just these bytes, so disk and recorded
    // base agree; the other kinds write "edited here" and differ from it.
    const std::string base = util::compute_content_hash("agents");
    std::ofstream(folder / "AGENTS.md") << (spec.files == TrayFiles::Clean ? "agents" : "edited here");
    // NeverSynced gets the file on disk but no recorded state, which is what sets it apart from
    // EditedHere: both have the same bytes.
    if (spec.files != TrayFiles::NeverSynced) {
      fixture_.add_file_state(id, "AGENTS.md", base, base, "rev-1");
      // Places the last sync one minute back for the projects that have a state row; the test
      // expects last_sync_at for these and for no others.
      fixture_.exec(fmt::format("UPDATE file_states SET last_sync_timestamp = '{}' WHERE project_id = '{}'",
                                util::format_db_time(now - 1min), id));
    }
    // Up to here Conflict equals EditedHere. The halted pass recorded below, naming AGENTS.md and
    // the hash on the store side, is what turns the edit into a conflict.
    if (spec.files == TrayFiles::Conflict) {
      // ASSERT_TRUE can be used only in a function that returns void, so add has to stay one.
      ASSERT_TRUE(
          fixture_.container()
              .record_sync_activity(id, model::SyncActivityStatus::Conflict, "Sync halted: 1 conflict(s)",
                                    R"([{"relativePath":"AGENTS.md","remoteHash":")" + testing::hash_of('3') + R"("}])")
              .has_value());
    }
  }

  testing::ContainerFixture fixture_;
};

TEST_P(TrayMenuStateTest, RowsTotalsAndLabel) {
  const auto& c = GetParam();
  // The index supplies the project name and folder, and the creation order supplies the row order
  // checked below.
  for (size_t i = 0; i < c.projects.size(); ++i) add(c.projects[i], static_cast<int>(i));

  const auto state = ASSERT_OK(get_tray_menu_state(fixture_.container()));
  EXPECT_EQ(state.aggregate_state, c.aggregate);
  EXPECT_EQ(state.status_label, c.label);
  EXPECT_EQ(state.total_pending_changes, c.total_pending);
  EXPECT_EQ(state.total_conflicts, c.total_conflicts);
  EXPECT_EQ(state.is_paused, c.all_paused);
  EXPECT_FALSE(state.is_offline);
  EXPECT_EQ(state.project_count, c.projects.size());
  // Must stop on a mismatch, because the loop indexes both lists.
  ASSERT_EQ(state.projects.size(), c.projects.size());
  for (size_t i = 0; i < c.projects.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(state.projects[i].project_name, fmt::format("project-{}", i));  // oldest first
    EXPECT_EQ(state.projects[i].state, c.projects[i].expected);
    EXPECT_EQ(state.projects[i].pending_changes_count, c.projects[i].expected_count);
    // Compared with the pause of the whole set, not with the project's own: a paused project
    // beside an active one is reported as not paused.
    EXPECT_EQ(state.projects[i].is_paused, c.all_paused);
    EXPECT_EQ(state.projects[i].last_sync_at.has_value(), c.projects[i].files != TrayFiles::NeverSynced);
  }
}

// GoogleTest allows only letters, digits and underscores here, so "no projects" becomes
// "no_projects".
INSTANTIATE_TEST_SUITE_P(Cases, TrayMenuStateTest, ::testing::ValuesIn(kTrayCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // The cast is needed because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// Uses one project with a pending file and one in conflict, so each input meets a row it may
// change and a row it must not hide.
TEST(TrayMenuStateBuildTest, SyncingAndOfflineInputs) {
  testing::ContainerFixture fixture;
  const auto folder = fixture.dir().path() / "clean";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.md") << "a";
  const auto clean = fixture.add_project({.name = "clean", .local_path = folder.string()});
  // Names the file just written, so the change counts and the row is Pending when nothing is
  // syncing.
  fixture.add_pending(clean, "a.md");
  const auto conflicted_folder = fixture.dir().path() / "conflicted";
  std::filesystem::create_directories(conflicted_folder);
  std::ofstream(conflicted_folder / "AGENTS.md") << "edited here";
  const auto conflicted = fixture.add_project({.name = "conflicted", .local_path = conflicted_folder.string()});
  const auto base = util::compute_content_hash("agents");
  fixture.add_file_state(conflicted, "AGENTS.md", base, base, "rev");
  // Without this halted pass the edited file would be an ordinary local change.
  ASSERT_TRUE(
      fixture.container()
          .record_sync_activity(conflicted, model::SyncActivityStatus::Conflict, "Sync halted",
                                R"([{"relativePath":"AGENTS.md","remoteHash":")" + testing::hash_of('3') + R"("}])")
          .has_value());

  // Syncing replaces Pending on the first row but not Conflict on the second, and Conflict also
  // wins over Syncing in the aggregate.
  const auto syncing = ASSERT_OK(build_tray_menu_state(fixture.container(), {.syncing = true}));
  EXPECT_EQ(syncing.projects[0].state, ProjectSyncStatus::Syncing);
  EXPECT_EQ(syncing.projects[1].state, ProjectSyncStatus::Conflict);  // a conflict still shows
  EXPECT_EQ(syncing.aggregate_state, ProjectSyncStatus::Conflict);

  // Offline covers even the conflict in the aggregate, while the rows keep the states they would
  // have online.
  const auto offline = ASSERT_OK(build_tray_menu_state(fixture.container(), {.offline = true}));
  EXPECT_EQ(offline.aggregate_state, ProjectSyncStatus::Offline);
  EXPECT_EQ(offline.status_label, "\u26A1 Offline");
  EXPECT_TRUE(offline.is_offline);
  EXPECT_EQ(offline.projects[0].state, ProjectSyncStatus::Pending);  // rows are never offline
}

// Tests the aggregation on its own, with neither database nor files.
TEST(TrayAggregateTest, FirstMatchingRuleWins) {
  // Derives the state from the row status through tray_row_class, so the two fields of a hand-made
  // row cannot disagree.
  const auto row = [](TrayRowStatus status, uint64_t pending) {
    model::ProjectSyncSummary summary;
    summary.row_status = status;
    summary.state = tray_row_class(status);
    summary.pending_changes_count = pending;
    return summary;
  };
  struct Case {
    const char* name;
    std::vector<model::ProjectSyncSummary> rows;
    bool offline;
    TrayAggregate expected;
  };
  // The cases pin down the order of the rules. Offline comes before the check for no rows. Two
  // failed projects win over one with 3 changes, and the label counts projects, not changes. In
  // the pending sum the paused row's 7 is left out, giving 2. When rows are unsynced but none has
  // changes to push, the label counts synced projects instead, such as 1 of 5.
  const Case cases[] = {
      {"offline even without rows", {}, true, {ProjectSyncStatus::Offline, "\u26A1 Offline"}},
      {"syncing over pending",
       {row(TrayRowStatus::Syncing, 4), row(TrayRowStatus::LocalChanges, 1)},
       false,
       {ProjectSyncStatus::Syncing, "Syncing..."}},
      // Only rows whose status is changes to push add to the label's sum.
      {"pending sum of pending rows only",
       {row(TrayRowStatus::Paused, 7), row(TrayRowStatus::LocalChanges, 2), row(TrayRowStatus::NotYetSynced, 0)},
       false,
       {ProjectSyncStatus::Pending, "\u2191 2 pending changes"}},
      {"paused with pending counts elsewhere",
       {row(TrayRowStatus::Paused, 7), row(TrayRowStatus::Paused, 0)},
       false,
       {ProjectSyncStatus::Paused, "\u23F8 Sync Paused"}},
      {"a project not synced wins over pending",
       {row(TrayRowStatus::LastSyncFailed, 0), row(TrayRowStatus::FilesNotSynced, 0),
        row(TrayRowStatus::LocalChanges, 3)},
       false,
       {ProjectSyncStatus::Error, "! 2 projects not synced"}},
      {"one not synced",
       {row(TrayRowStatus::Unreadable, 0)},
       false,
       {ProjectSyncStatus::Error, "! 1 project not synced"}},
      {"store changes, no folder or no pass yet are not synced",
       {row(TrayRowStatus::RemoteChanges, 0), row(TrayRowStatus::NotOnDevice, 0), row(TrayRowStatus::NotYetSynced, 0),
        row(TrayRowStatus::AwaitingReview, 0), row(TrayRowStatus::Synced, 0)},
       false,
       {ProjectSyncStatus::Pending, "1 of 5 projects synced"}},
      {"every row synced",
       {row(TrayRowStatus::Synced, 0), row(TrayRowStatus::Synced, 0)},
       false,
       {ProjectSyncStatus::Synced, "\u25CF All Synced"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aggregate_tray_status(c.rows, c.offline), c.expected);
  }
}

// Both entry points must pass the lock error on; an empty state would read as "No projects
// tracked".
TEST(TrayMenuStateBuildTest, PoisonedLockFails) {
  testing::ContainerFixture fixture;
  fixture.poison_database_lock();
  EXPECT_ERROR(get_tray_menu_state(fixture.container()), ErrorCode::InternalError, "Failed to acquire database lock");
  EXPECT_ERROR(build_tray_menu_state(fixture.container(), {}), ErrorCode::InternalError,
               "Failed to acquire database lock");
}

}  // namespace
}  // namespace mq::service
