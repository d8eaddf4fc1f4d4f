#include "core/service/app/tray_menu_state.h"

#include "support/container_fixture.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

namespace mq::service {
namespace {

using model::PendingChangeStatus;
using model::ProjectSyncStatus;
using namespace std::chrono_literals;

enum class TrayPause { None, Past, Future };
enum class TrayFiles { Clean, Conflict, NoRemoteVersion, NoBase };

struct ProjectSpec {
  TrayPause pause = TrayPause::None;
  int pending = 0;
  int processing = 0;
  int failed = 0;
  TrayFiles files = TrayFiles::Clean;
  ProjectSyncStatus expected = ProjectSyncStatus::Synced;
  uint64_t expected_count = 0;
};

struct TrayCase {
  const char* name;
  std::vector<ProjectSpec> projects;
  ProjectSyncStatus aggregate;
  const char* label;
  uint64_t total_pending;
  uint64_t total_conflicts;
  bool all_paused;
};

void PrintTo(const TrayCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr auto S = ProjectSyncStatus::Synced;
constexpr auto P = ProjectSyncStatus::Pending;
constexpr auto C = ProjectSyncStatus::Conflict;
constexpr auto Z = ProjectSyncStatus::Paused;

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
    {"processing and failed changes are not counted",
     {{.processing = 2, .failed = 1, .expected = S}},
     S,
     "\u25CF All Synced",
     0,
     0,
     false},
    {"changed file without remote version or base is no conflict",
     {{.files = TrayFiles::NoRemoteVersion, .expected = S}, {.files = TrayFiles::NoBase, .expected = S}},
     S,
     "\u25CF All Synced",
     0,
     0,
     false},
};

class TrayMenuStateTest : public ::testing::TestWithParam<TrayCase> {
 protected:
  void add(const ProjectSpec& spec, int index) {
    testing::ContainerFixture::ProjectRow row{.name = fmt::format("project-{}", index)};
    const auto now = util::now_utc();
    if (spec.pause == TrayPause::Past) row.paused_until = now - 1h;
    if (spec.pause == TrayPause::Future) row.paused_until = now + 1h;
    const std::string id = fixture_.add_project(row);
    int file = 0;
    const auto add_changes = [&](int count, PendingChangeStatus status) {
      for (int i = 0; i < count; ++i) fixture_.add_pending(id, fmt::format("f{}.md", file++), status);
    };
    add_changes(spec.pending, PendingChangeStatus::Pending);
    add_changes(spec.processing, PendingChangeStatus::Processing);
    add_changes(spec.failed, PendingChangeStatus::Failed);
    const auto local = testing::hash_of('1');
    const auto base = testing::hash_of('2');
    switch (spec.files) {
      case TrayFiles::Clean:
        fixture_.add_file_state(id, "AGENTS.md", base, base, "rev-1");
        break;
      case TrayFiles::Conflict:
        fixture_.add_file_state(id, "AGENTS.md", local, base, "rev-1");
        break;
      case TrayFiles::NoRemoteVersion:
        fixture_.add_file_state(id, "AGENTS.md", local, base, std::nullopt);
        break;
      case TrayFiles::NoBase:
        fixture_.add_file_state(id, "AGENTS.md", local, std::nullopt, "rev-1");
        break;
    }
  }

  testing::ContainerFixture fixture_;
};

TEST_P(TrayMenuStateTest, RowsTotalsAndLabel) {
  const auto& c = GetParam();
  for (size_t i = 0; i < c.projects.size(); ++i) add(c.projects[i], static_cast<int>(i));

  const auto state = ASSERT_OK(get_tray_menu_state(fixture_.container()));
  EXPECT_EQ(state.aggregate_state, c.aggregate);
  EXPECT_EQ(state.status_label, c.label);
  EXPECT_EQ(state.total_pending_changes, c.total_pending);
  EXPECT_EQ(state.total_conflicts, c.total_conflicts);
  EXPECT_EQ(state.is_paused, c.all_paused);
  EXPECT_FALSE(state.is_offline);
  EXPECT_EQ(state.project_count, c.projects.size());
  ASSERT_EQ(state.projects.size(), c.projects.size());
  for (size_t i = 0; i < c.projects.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(state.projects[i].project_name, fmt::format("project-{}", i));  // oldest first
    EXPECT_EQ(state.projects[i].state, c.projects[i].expected);
    EXPECT_EQ(state.projects[i].pending_changes_count, c.projects[i].expected_count);
    EXPECT_EQ(state.projects[i].is_paused, c.all_paused);
    EXPECT_EQ(state.projects[i].last_sync_at, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrayMenuStateTest, ::testing::ValuesIn(kTrayCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(TrayMenuStateBuildTest, SyncingAndOfflineInputs) {
  testing::ContainerFixture fixture;
  const auto clean = fixture.add_project({.name = "clean"});
  fixture.add_pending(clean, "a.md");
  const auto conflicted = fixture.add_project({.name = "conflicted"});
  fixture.add_file_state(conflicted, "AGENTS.md", testing::hash_of('1'), testing::hash_of('2'), "rev");

  const auto syncing = ASSERT_OK(build_tray_menu_state(fixture.container(), {.syncing = true}));
  EXPECT_EQ(syncing.projects[0].state, ProjectSyncStatus::Syncing);
  EXPECT_EQ(syncing.projects[1].state, ProjectSyncStatus::Conflict);  // a conflict still shows
  EXPECT_EQ(syncing.aggregate_state, ProjectSyncStatus::Conflict);

  const auto offline = ASSERT_OK(build_tray_menu_state(fixture.container(), {.offline = true}));
  EXPECT_EQ(offline.aggregate_state, ProjectSyncStatus::Offline);
  EXPECT_EQ(offline.status_label, "\u26A1 Offline");
  EXPECT_TRUE(offline.is_offline);
  EXPECT_EQ(offline.projects[0].state, ProjectSyncStatus::Pending);  // rows are never offline
}

TEST(TrayAggregateTest, FirstMatchingRuleWins) {
  const auto row = [](ProjectSyncStatus state, uint64_t pending) {
    model::ProjectSyncSummary summary;
    summary.state = state;
    summary.pending_changes_count = pending;
    return summary;
  };
  struct Case {
    const char* name;
    std::vector<model::ProjectSyncSummary> rows;
    bool offline;
    TrayAggregate expected;
  };
  const Case cases[] = {
      {"offline even without rows", {}, true, {ProjectSyncStatus::Offline, "\u26A1 Offline"}},
      {"syncing over pending",
       {row(ProjectSyncStatus::Syncing, 4), row(ProjectSyncStatus::Pending, 1)},
       false,
       {ProjectSyncStatus::Syncing, "Syncing..."}},
      // Only rows whose state is pending add to the label's sum.
      {"pending sum of pending rows only",
       {row(ProjectSyncStatus::Paused, 7), row(ProjectSyncStatus::Pending, 2)},
       false,
       {ProjectSyncStatus::Pending, "\u2191 2 pending changes"}},
      {"paused with pending counts elsewhere",
       {row(ProjectSyncStatus::Paused, 7), row(ProjectSyncStatus::Paused, 0)},
       false,
       {ProjectSyncStatus::Paused, "\u23F8 Sync Paused"}},
      {"one paused one synced",
       {row(ProjectSyncStatus::Paused, 0), row(ProjectSyncStatus::Synced, 0)},
       false,
       {ProjectSyncStatus::Synced, "\u25CF All Synced"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aggregate_tray_status(c.rows, c.offline), c.expected);
  }
}

TEST(TrayMenuStateBuildTest, PoisonedLockFails) {
  testing::ContainerFixture fixture;
  fixture.poison_database_lock();
  EXPECT_ERROR(get_tray_menu_state(fixture.container()), ErrorCode::InternalError, "Failed to acquire database lock");
  EXPECT_ERROR(build_tray_menu_state(fixture.container(), {}), ErrorCode::InternalError,
               "Failed to acquire database lock");
}

}  // namespace
}  // namespace mq::service
