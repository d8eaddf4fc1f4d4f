#include "desktop/tray/tray_menu.h"

#include "support/container_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace mq::desktop {
namespace {

using model::ProjectSyncStatus;
using model::ProjectSyncSummary;
using namespace std::chrono_literals;

// The rows as lines: "id|text|on" (or "off"), "---" for a separator, a submenu's rows
// indented under ">text".
void describe_tray_rows(const std::vector<TrayMenuRow>& rows, const std::string& indent,
                        std::vector<std::string>& out) {
  for (const auto& row : rows) {
    switch (row.kind) {
      case TrayMenuRow::Kind::Separator:
        out.push_back(indent + "---");
        break;
      case TrayMenuRow::Kind::Submenu:
        out.push_back(indent + ">" + row.text);
        describe_tray_rows(row.children, indent + "  ", out);
        break;
      case TrayMenuRow::Kind::Item:
        out.push_back(indent + row.id + "|" + row.text + "|" + (row.enabled ? "on" : "off"));
        break;
    }
  }
}

std::vector<std::string> described_tray_rows(const std::vector<TrayMenuRow>& rows) {
  std::vector<std::string> out;
  describe_tray_rows(rows, "", out);
  return out;
}

// Everything below the project rows, the same in every menu.
const std::vector<std::string> kTrayActionLines = {
    "sync_now|Sync Now|on",
    "sync_push|Sync to Remote|on",
    "sync_pull|Sync from Remote|on",
    "---",
    ">Pause Sync",
    "  pause_15m|15 minutes|on",
    "  pause_1h|1 hour|on",
    "  pause_indefinite|Until resumed|on",
    "  ---",
    "  resume_sync|Resume Sync|on",
    "---",
    "open_app|Open Marrowquill|on",
    "open_settings|Settings|on",
    "---",
    "quit|Quit|on",
};

std::vector<std::string> tray_lines_with(std::vector<std::string> head) {
  head.insert(head.end(), kTrayActionLines.begin(), kTrayActionLines.end());
  return head;
}

TEST(TrayMenuRowsTest, WithoutProjectsThereIsNoSecondSeparator) {
  model::TrayMenuState state;
  state.status_label = "No projects tracked";
  EXPECT_EQ(described_tray_rows(tray_menu_rows(state)),
            tray_lines_with({"tray_header|Marrowquill \u2022 No projects tracked|off", "---"}));
}

TEST(TrayMenuRowsTest, TheFiveOldestProjectsFromTheStoreWithTheirStatus) {
  testing::ContainerFixture fixture;
  std::vector<std::string> ids;
  const char* names[] = {"notes_app", "pending-one", "conflicted", "paused-alone", "fifth", "sixth", "seventh"};
  for (const char* name : names) {
    testing::ContainerFixture::ProjectRow row{.name = name};
    if (std::string_view(name) == "paused-alone") row.paused_until = util::now_utc() + 1h;
    ids.push_back(fixture.add_project(row));
  }
  fixture.add_pending(ids[1], "AGENTS.md");
  fixture.add_file_state(ids[2], "AGENTS.md", testing::hash_of('1'), testing::hash_of('2'), "rev-1");
  fixture.add_pending(ids[6], "CLAUDE.md");

  // A project paused alone is not shown paused: only a pause of every project is.
  EXPECT_EQ(described_tray_rows(tray_menu_rows(tray_menu_state_or_substitute(fixture.container()))),
            tray_lines_with({
                "tray_header|Marrowquill \u2022 ! 1 conflict detected|off",
                "---",
                "proj_" + ids[0] + "|  notes_app (\u2713 Synced)|off",
                "proj_" + ids[1] + "|  pending-one (\u2191 1 pending)|off",
                "proj_" + ids[2] + "|  conflicted (! Conflict)|off",
                "proj_" + ids[3] + "|  paused-alone (\u2713 Synced)|off",
                "proj_" + ids[4] + "|  fifth (\u2713 Synced)|off",
                "---",
            }));
}

TEST(TrayMenuRowsTest, ProjectStatusTakesTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    bool paused;
    ProjectSyncStatus state;
    uint64_t pending;
    const char* expected;
  };
  const Case cases[] = {
      {"paused wins over a conflict", true, ProjectSyncStatus::Conflict, 3, "\u23F8 Paused"},
      {"conflict wins over pending", false, ProjectSyncStatus::Conflict, 3, "! Conflict"},
      {"one pending change", false, ProjectSyncStatus::Pending, 1, "\u2191 1 pending"},
      {"many pending changes", false, ProjectSyncStatus::Pending, 12, "\u2191 12 pending"},
      {"pending counted whatever the state", false, ProjectSyncStatus::Syncing, 2, "\u2191 2 pending"},
      {"nothing to do", false, ProjectSyncStatus::Synced, 0, "\u2713 Synced"},
  };
  for (const auto& c : cases) {
    ProjectSyncSummary project;
    project.is_paused = c.paused;
    project.state = c.state;
    project.pending_changes_count = c.pending;
    EXPECT_EQ(tray_project_status(project), c.expected) << c.name;
  }
}

TEST(TrayMenuRowsTest, ProjectNamesAreTakenLiterally) {
  model::TrayMenuState state;
  state.status_label = "\u25CF All Synced";
  ProjectSyncSummary project;
  project.project_id = "p-1";
  project.project_name = "_my__notes_ <b>x</b>";
  state.projects.push_back(project);
  const auto rows = tray_menu_rows(state);
  ASSERT_GT(rows.size(), 3u);
  EXPECT_EQ(rows[2].text, "  _my__notes_ <b>x</b> (\u2713 Synced)");
  EXPECT_EQ(rows[2].id, "proj_p-1");
  EXPECT_EQ(rows[3].kind, TrayMenuRow::Kind::Separator);
}

TEST(TrayMenuRowsTest, AStateThatCannotBeReadGivesTheSubstituteMenu) {
  testing::ContainerFixture fixture;
  (void)fixture.add_project({.name = "hidden"});
  fixture.poison_database_lock();
  EXPECT_EQ(described_tray_rows(tray_menu_rows(tray_menu_state_or_substitute(fixture.container()))),
            tray_lines_with({"tray_header|Marrowquill \u2022 Marrowquill|off", "---"}));
}

}  // namespace
}  // namespace mq::desktop
