/*
 * Checks the shortcut commands and the tray summary through the harness, each test starting from a
 * new one. Settings are changed by command and read back from the answers, while one helper counts
 * the stored rows directly, to show that validating a binding writes nothing. The tray test builds
 * its projects through the fixture, because its states depend on files on disk, queued changes and
 * a recorded conflict together.
 */
#include "core/storage/repository/shortcut_repository.h"
#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "tests/desktop/commands/command_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mq::testing {
namespace {

using cmd::Json;

// Returns a copy of the matching setting. When there is none it records a failure and returns an
// empty object, so a caller that indexes the result gets null and fails its comparison instead of
// crashing.
Json find_action(const Json& settings, std::string_view action_id) {
  for (const Json& setting : settings) {
    if (setting["actionId"] == action_id) return setting;
  }
  ADD_FAILURE() << "no setting for " << action_id;
  return Json::object();
}

TEST(ShortcutCommands, ListsTheSevenActionsAndUpdatesOneWithoutAKey) {
  CommandHarness harness;
  const Json listed = harness.result("list_shortcut_settings");
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[0]["actionId"], "sync.now");

  // The payload has no keyCombination at all. The update is still accepted, and the absent key is
  // answered as an empty string, both here and in the list read afterwards.
  const Json updated =
      harness.result("update_shortcut_setting", {{"actionId", "sync.push"}, {"scope", "app"}, {"isEnabled", true}});
  EXPECT_EQ(updated["actionId"], "sync.push");
  EXPECT_EQ(updated["keyCombination"], "");
  EXPECT_EQ(updated["scope"], "app");
  EXPECT_EQ(find_action(harness.result("list_shortcut_settings"), "sync.push")["keyCombination"], "");
}

TEST(ShortcutCommands, ClearingAGlobalBindingLeavesItDisabledInAppScopeWithoutAKey) {
  CommandHarness harness;
  const Json bound = harness.result("update_shortcut_setting", {{"actionId", "sync.pull"},
                                                                {"keyCombination", "CommandOrControl+Alt+P"},
                                                                {"scope", "global"},
                                                                {"isEnabled", true}});
  // The scope is stored, but no key is registered with the desktop.
  EXPECT_EQ(bound["scope"], "global");
  EXPECT_EQ(bound["registrationStatus"], "not_registered");
  // Clearing does more than drop the key: scope goes from global back to app, the enabled flag
  // turns off, and the status changes from not_registered to disabled.
  const Json cleared = harness.result("clear_shortcut_setting", {{"actionId", "sync.pull"}});
  EXPECT_EQ(cleared["keyCombination"], "");
  EXPECT_EQ(cleared["scope"], "app");
  EXPECT_EQ(cleared["isEnabled"], false);
  EXPECT_EQ(cleared["registrationStatus"], "disabled");
}

// Reads the repository because the list command cannot show this: it answers seven actions even
// when nothing is stored. A failed read counts as 0 and is reported as a test failure.
std::size_t stored_shortcut_rows(service::CoreServiceContainer& container) {
  auto rows = container.with_database([](storage::Database& db) { return storage::ShortcutRepository::list_all(db); });
  EXPECT_TRUE(rows.has_value());
  return rows ? rows->size() : 0;
}

TEST(ShortcutCommands, ValidationNormalisesOrRefusesAndStoresNothing) {
  CommandHarness harness;
  // A key another stored binding holds is refused.
  (void)harness.result("update_shortcut_setting", {{"actionId", "sync.now"},
                                                   {"keyCombination", "CommandOrControl+Shift+S"},
                                                   {"scope", "global"},
                                                   {"isEnabled", true}});
  // Only an action that was updated has a row, so one update gives one row. This is the baseline
  // for the check at the end.
  ASSERT_EQ(stored_shortcut_rows(harness.container()), 1u);
  struct Case {
    std::string action;
    std::string key;
    std::string scope;
    cmd::Answer answer;
  };
  // One case for each outcome. A deletion action is refused in global scope. The key shift+ctrl+9
  // is accepted and normalised: ctrl becomes CommandOrControl and moves to the front, and Shift
  // gets its capital. The last key is taken by sync.now, and the conflict holds although that
  // binding is global and this request is for app scope.
  const std::vector<Case> cases = {
      {"project.delete_from_project", "Ctrl+Shift+D", "global",
       cmd::Answer::rejection(error_record("SECURITY_VIOLATION",
                                           "Destructive project file deletion cannot be bound to a global shortcut"))},
      {"sync.push", "shift+ctrl+9", "app", cmd::Answer::result("CommandOrControl+Shift+9")},
      {"sync.push", "CommandOrControl+Shift+S", "app",
       cmd::Answer::rejection(error_record(
           "CONFLICT_ERROR", "Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harness.call("validate_shortcut_binding",
                           {{"actionId", c.action}, {"keyCombination", c.key}, {"scope", c.scope}}),
              c.answer)
        << c.action << " " << c.key;
  }
  // Still the one row from the setup: neither the accepted key nor the refused ones were saved.
  EXPECT_EQ(stored_shortcut_rows(harness.container()), 1u);
}

TEST(ShortcutCommands, ResetRestoresEveryDefaultBinding) {
  CommandHarness harness;
  // Must be read before anything changes, as it is the reference for the reset.
  const Json defaults = harness.result("list_shortcut_settings");
  (void)harness.result("clear_shortcut_setting", {{"actionId", "sync.now"}});
  const Json reset = harness.result("reset_shortcut_settings_to_defaults");
  // The loop indexes both lists by the same position, so a difference in length has to stop the
  // test first.
  ASSERT_EQ(reset.size(), defaults.size());
  for (std::size_t i = 0; i < reset.size(); ++i) {
    EXPECT_EQ(reset[i]["keyCombination"], defaults[i]["keyCombination"]) << reset[i]["actionId"];
    EXPECT_EQ(reset[i]["isEnabled"], defaults[i]["isEnabled"]) << reset[i]["actionId"];
  }
}

TEST(ShortcutCommands, TheTraySummaryCountsPendingChangesAndConflicts) {
  CommandHarness harness;
  // With no projects the summary still answers, with a label of its own.
  EXPECT_EQ(harness.result("get_tray_menu_state")["statusLabel"], "No projects tracked");
  ContainerFixture& fixture = harness.fixture();
  // Two projects with folders here: two files written and queued, and an edit against a store
  // change the last pass halted on.
  const auto pending_folder = fixture.dir().path() / "pending";
  std::filesystem::create_directories(pending_folder);
  // Each temporary stream closes at the end of its statement, so the content is on disk before the
  // project is added.
  std::ofstream(pending_folder / "AGENTS.md") << "agents";
  std::ofstream(pending_folder / "CLAUDE.md") << "claude";
  const std::string pending = fixture.add_project({.name = "pending", .local_path = pending_folder.string()});
  fixture.add_pending(pending, "AGENTS.md");
  fixture.add_pending(pending, "CLAUDE.md");
  const auto conflicted_folder = fixture.dir().path() / "conflicted";
  std::filesystem::create_directories(conflicted_folder);
  std::ofstream(conflicted_folder / "AGENTS.md") << "edited here";
  const std::string conflicted = fixture.add_project({.name = "conflicted", .local_path = conflicted_folder.string()});
  // The recorded state carries the hash of "agents" while the file now says "edited here", so the
  // local side has changed since that state.
  const std::string base = util::compute_content_hash("agents");
  fixture.add_file_state(conflicted, "AGENTS.md", base, base, "v1");
  // The activity's JSON details name the same file with a different remote hash, which supplies
  // the other side of the conflict.
  ASSERT_TRUE(harness.container()
                  .record_sync_activity(conflicted, model::SyncActivityStatus::Conflict, "Sync halted",
                                        R"([{"relativePath":"AGENTS.md","remoteHash":")" + hash_of('3') + R"("}])")
                  .has_value());

  const Json state = harness.result("get_tray_menu_state");
  // A conflict in one project outranks pending changes in another, and the label then mentions
  // only the conflict.
  EXPECT_EQ(state["aggregateState"], "conflict");
  EXPECT_EQ(state["statusLabel"], "! 1 conflict detected");
  // Both pending changes come from the first project; the conflicted file is counted under
  // conflicts alone.
  EXPECT_EQ(state["totalPendingChanges"], 2);
  EXPECT_EQ(state["totalConflicts"], 1);
  EXPECT_EQ(state["projectCount"], 2);
  ASSERT_EQ(state["projects"].size(), 2u);
  EXPECT_EQ(state["projects"][0], Json({{"projectId", pending},
                                        {"projectName", "pending"},
                                        {"canonicalIdentity", nullptr},
                                        {"state", "pending"},
                                        {"pendingChangesCount", 2},
                                        {"isPaused", false},
                                        {"lastSyncAt", nullptr},
                                        {"rowStatus", "local_changes"},
                                        {"statusText", "\u2191 2 pending"}}));
  EXPECT_EQ(state["projects"][1]["state"], "conflict");
  EXPECT_EQ(state["projects"][1]["statusText"], "! Conflict");
}

}  // namespace
}  // namespace mq::testing
