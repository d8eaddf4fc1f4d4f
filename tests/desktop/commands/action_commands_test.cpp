#include "core/util/content_hash.h"
#include "core/util/time_format.h"
#include "tests/desktop/commands/store_command_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using cmd::Json;
using namespace std::chrono_literals;

constexpr std::string_view kUntilResumed = "9999-12-31T23:59:59";

Json tray_result(std::string_view action, bool success, std::string_view message) {
  return Json{{"action", action}, {"success", success}, {"message", message}, {"data", nullptr}};
}

Json shortcut_result(std::string_view action_id, bool success, std::string_view message) {
  return Json{{"actionId", action_id}, {"success", success}, {"message", message}, {"data", nullptr}};
}

// One device on the local-folder store with three synchronised projects, oldest first.
class ActionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(device_.connect_local_folder(store_folder()).empty());
    for (const char* name : {"first", "second", "third"}) {
      const std::string id = device_.add_project(device_.make_folder(name, {{"AGENTS.md", fmt::format("{}\n", name)}}));
      ASSERT_EQ(device_.result("sync_project_to_remote", {{"projectId", id}})["status"], "success");
      projects_.push_back(id);
    }
  }

  [[nodiscard]] fs::path store_folder() const { return device_.root() / "store"; }

  Json tray(const Json& payload) { return device_.result("execute_tray_action", payload); }

  // The project's paused-until time as stored: none, or its text.
  std::optional<std::string> paused_until(const std::string& id) {
    const Json project = device_.result("get_project", {{"id", id}});
    const Json& until = project["pausedUntil"];
    return until.is_string() ? std::optional<std::string>(until.get<std::string>()) : std::nullopt;
  }
  // Whether the pause ends `seconds` from now, give or take the time the test took.
  void expect_paused_for(const std::string& id, std::chrono::seconds seconds,
                         std::chrono::system_clock::time_point asked_at) {
    const auto until = paused_until(id);
    ASSERT_TRUE(until.has_value()) << id;
    const auto end = util::parse_rfc3339(*until);
    ASSERT_TRUE(end.has_value()) << *until;
    EXPECT_GE(*end, asked_at + seconds - 2s) << *until;
    EXPECT_LE(*end, util::now_utc() + seconds + 2s) << *until;
  }

  // The hash the store's manifest records for the project's AGENTS.md.
  std::string stored_hash(const std::string& id) {
    const Json manifest = device_.result("discover_remote_context", {{"projectId", id}});
    for (const auto& resource : manifest["trackedResources"]) {
      if (resource["relativePath"] == "AGENTS.md") return resource["hash"].get<std::string>();
    }
    return "";
  }

  size_t activity_count() { return device_.result("list_sync_activities", {{"limit", 1000}}).size(); }

  LoopbackStores stores_;
  CommandDevice device_{stores_};
  std::vector<std::string> projects_;
};

TEST_F(ActionCommands, TrayActionsOutsideTheFiveAnswerUnknownAndRunNothing) {
  const size_t activities = activity_count();
  for (const char* action : {"SYNC_NOW", "sync_now ", " sync_now", "", "Pause_sync", "resume", "sync_all"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(tray({{"action", action}, {"projectId", projects_[0]}, {"durationSecs", 60}}),
              tray_result(action, false, fmt::format("Unknown tray action '{}'", action)));
  }
  for (const auto& id : projects_) EXPECT_EQ(paused_until(id), std::nullopt);
  EXPECT_EQ(activity_count(), activities);
  EXPECT_EQ(device_.rejection("execute_tray_action", {{"action", "pause_sync"}, {"durationSecs", -1}}),
            "invalid args `durationSecs` for command `execute_tray_action`: invalid value: integer `-1`, expected u64");
}

TEST_F(ActionCommands, PauseAndResumeOnOneProjectOrOnEveryProject) {
  auto asked_at = util::now_utc();
  EXPECT_EQ(tray({{"action", "pause_sync"}, {"durationSecs", 900}}), tray_result("pause_sync", true, "Sync paused"));
  for (const auto& id : projects_) expect_paused_for(id, 900s, asked_at);

  EXPECT_EQ(tray({{"action", "resume_sync"}, {"durationSecs", 900}}), tray_result("resume_sync", true, "Sync resumed"));
  for (const auto& id : projects_) EXPECT_EQ(paused_until(id), std::nullopt);

  EXPECT_EQ(tray({{"action", "pause_sync"}, {"projectId", nullptr}}), tray_result("pause_sync", true, "Sync paused"));
  for (const auto& id : projects_) EXPECT_TRUE(paused_until(id)->starts_with(kUntilResumed)) << *paused_until(id);

  EXPECT_EQ(tray({{"action", "resume_sync"}, {"projectId", projects_[1]}}),
            tray_result("resume_sync", true, "Sync resumed"));
  EXPECT_TRUE(paused_until(projects_[0])->starts_with(kUntilResumed));
  EXPECT_EQ(paused_until(projects_[1]), std::nullopt);
  EXPECT_TRUE(paused_until(projects_[2])->starts_with(kUntilResumed));

  ASSERT_EQ(tray({{"action", "resume_sync"}})["success"], true);
  asked_at = util::now_utc();
  EXPECT_EQ(tray({{"action", "pause_sync"}, {"projectId", projects_[2]}, {"durationSecs", 3600}}),
            tray_result("pause_sync", true, "Sync paused"));
  EXPECT_EQ(paused_until(projects_[0]), std::nullopt);
  EXPECT_EQ(paused_until(projects_[1]), std::nullopt);
  expect_paused_for(projects_[2], 3600s, asked_at);

  EXPECT_EQ(
      code_and_message(device_.rejection("execute_tray_action", {{"action", "pause_sync"}, {"projectId", "gone"}})),
      (std::pair<std::string, std::string>{"NOT_FOUND", "Project not found with ID 'gone'"}));
}

// Fault: the answer was "Sync triggered", success, whatever each run gave, so a halted or
// failed run read as done on the settings screen and in the tray.
TEST_F(ActionCommands, SyncActionsRunEveryProjectAndSayWhichRunDidNotFinish) {
  for (size_t i = 0; i < projects_.size(); ++i) {
    CommandDevice::write_file(device_.root() / "folders" / std::vector{"first", "second", "third"}[i] / "AGENTS.md",
                              fmt::format("edited {}\n", i));
  }
  // The second project's manifest in the store cannot be read any more.
  CommandDevice::write_file(store_folder() / "projects" / projects_[1] / "manifest.json", "[");

  const Json every = tray({{"action", "sync_now"}, {"durationSecs", 5}});
  EXPECT_EQ(every["success"], false) << every.dump();
  const std::string every_text = every["message"].get<std::string>();
  EXPECT_TRUE(every_text.starts_with("Synced 2 of 3 projects; not finished: 'second': Remote manifest is damaged"))
      << every_text;
  EXPECT_EQ(stored_hash(projects_[0]), util::compute_content_hash("edited 0\n"));
  EXPECT_EQ(stored_hash(projects_[2]), util::compute_content_hash("edited 2\n"));
  // The failed run reported itself as sync events and in the activity log.
  bool reported = false;
  for (const auto& event : device_.events().events()) {
    reported = reported || (event["eventType"] == "syncError" && event["payload"]["projectId"] == projects_[1]);
  }
  EXPECT_TRUE(reported);
  const Json activities = device_.result("list_sync_activities", {{"projectId", projects_[1]}});
  ASSERT_FALSE(activities.empty());
  EXPECT_EQ(activities[0]["status"], "failed") << activities[0].dump();

  // The direction in the name does not limit the run: a local edit goes up.
  CommandDevice::write_file(device_.root() / "folders" / "first" / "AGENTS.md", "edited again\n");
  EXPECT_EQ(tray({{"action", "sync_from_remote"}, {"projectId", projects_[0]}}),
            tray_result("sync_from_remote", true, "Sync finished for the selected project"));
  const Json selected = tray({{"action", "sync_to_remote"}, {"projectId", projects_[1]}});
  EXPECT_EQ(selected["success"], false) << selected.dump();
  EXPECT_TRUE(
      selected["message"].get<std::string>().starts_with("Sync of 'second' did not finish: Remote manifest is damaged"))
      << selected.dump();
  EXPECT_EQ(stored_hash(projects_[0]), util::compute_content_hash("edited again\n"));

  const size_t activities_before = activity_count();
  EXPECT_EQ(
      code_and_message(device_.rejection("execute_tray_action", {{"action", "sync_to_remote"}, {"projectId", "gone"}})),
      (std::pair<std::string, std::string>{"NOT_FOUND", "Project not found with ID 'gone'"}));
  EXPECT_EQ(activity_count(), activities_before);
}

TEST(ActionCommandsWithoutProjects, SyncNowHasNothingToDoAndSaysSo) {
  LoopbackStores stores;
  CommandDevice device(stores);
  EXPECT_EQ(device.result("execute_tray_action", {{"action", "sync_now"}}),
            tray_result("sync_now", true, "Sync finished for every project"));
}

TEST_F(ActionCommands, ShortcutTogglePausesForAnHourThenResumes) {
  const std::string id = projects_[0];
  const auto asked_at = util::now_utc();
  const Json toggle = {{"actionId", "sync.toggle_pause"}, {"projectId", id}};
  EXPECT_EQ(device_.result("execute_shortcut_action", toggle),
            shortcut_result("sync.toggle_pause", true, "Sync paused for an hour for the selected project"));
  expect_paused_for(id, 3600s, asked_at);
  EXPECT_EQ(device_.result("execute_shortcut_action", toggle),
            shortcut_result("sync.toggle_pause", true, "Sync resumed for the selected project"));
  EXPECT_EQ(paused_until(id), std::nullopt);

  // A pause without end counts as paused too.
  ASSERT_EQ(tray({{"action", "pause_sync"}, {"projectId", id}})["success"], true);
  (void)device_.result("execute_shortcut_action", toggle);
  EXPECT_EQ(paused_until(id), std::nullopt);

  // Without a project the key has nothing to act on and says so.
  EXPECT_EQ(device_.result("execute_shortcut_action", {{"actionId", "sync.toggle_pause"}}),
            shortcut_result("sync.toggle_pause", false,
                            "Select a project first: this key pauses or resumes the selected project"));
  for (const auto& project : projects_) EXPECT_EQ(paused_until(project), std::nullopt);

  EXPECT_EQ(device_.rejection("execute_shortcut_action", {{"actionId", "Sync.Toggle_Pause"}, {"projectId", id}}),
            error_record("NOT_FOUND", "Unknown shortcut action 'Sync.Toggle_Pause'"));
  EXPECT_EQ(paused_until(id), std::nullopt);
  EXPECT_EQ(code_and_message(device_.rejection("execute_shortcut_action",
                                               {{"actionId", "sync.toggle_pause"}, {"projectId", "gone"}})),
            (std::pair<std::string, std::string>{"NOT_FOUND", "Project not found with ID 'gone'"}));
}

// A sync key runs what the tray's sync rows run: the selected project, or every project.
TEST_F(ActionCommands, ShortcutSyncKeysSyncAndTheEditorsKeysSayWhereTheyWork) {
  CommandDevice::write_file(device_.root() / "folders" / "first" / "AGENTS.md", "edited by key\n");
  CommandDevice::write_file(device_.root() / "folders" / "third" / "AGENTS.md", "edited by key too\n");
  EXPECT_EQ(device_.result("execute_shortcut_action", {{"actionId", "sync.now"}, {"projectId", projects_[0]}}),
            shortcut_result("sync.now", true, "Sync finished for the selected project"));
  EXPECT_EQ(stored_hash(projects_[0]), util::compute_content_hash("edited by key\n"));
  EXPECT_EQ(stored_hash(projects_[2]), util::compute_content_hash("third\n")) << "only the selected project";
  for (const char* action : {"sync.push", "sync.pull"}) {
    EXPECT_EQ(device_.result("execute_shortcut_action", {{"actionId", action}}),
              shortcut_result(action, true, "Sync finished for every project"));
  }
  EXPECT_EQ(stored_hash(projects_[2]), util::compute_content_hash("edited by key too\n"));

  const size_t activities = activity_count();
  EXPECT_EQ(device_.result("execute_shortcut_action", {{"actionId", "file.copy_full"}}),
            shortcut_result("file.copy_full", false, "'Copy Context File' works while a file is open in the editor"));
  EXPECT_EQ(device_.result("execute_shortcut_action", {{"actionId", "file.save"}, {"projectId", projects_[0]}}),
            shortcut_result("file.save", false, "'Save Active Context File' works while a file is open in the editor"));
  EXPECT_EQ(activity_count(), activities);
}

// A sync key says "finished" only for runs that did all their work; a failed run makes the
// answer no success and names the project and what happened, in plain words.
TEST_F(ActionCommands, ShortcutSyncKeysNameTheProjectWhoseRunDidNotFinish) {
  CommandDevice::write_file(device_.root() / "folders" / "first" / "AGENTS.md", "edited by key\n");
  // The second project's manifest in the store cannot be read any more.
  CommandDevice::write_file(store_folder() / "projects" / projects_[1] / "manifest.json", "[");

  const Json selected =
      device_.result("execute_shortcut_action", {{"actionId", "sync.now"}, {"projectId", projects_[1]}});
  EXPECT_EQ(selected["success"], false) << selected.dump();
  const std::string selected_text = selected["message"].get<std::string>();
  EXPECT_TRUE(selected_text.starts_with("Sync of 'second' did not finish: Remote manifest is damaged"))
      << selected_text;

  const Json every = device_.result("execute_shortcut_action", {{"actionId", "sync.push"}});
  EXPECT_EQ(every["success"], false) << every.dump();
  const std::string every_text = every["message"].get<std::string>();
  EXPECT_TRUE(every_text.starts_with("Synced 2 of 3 projects; not finished: 'second': Remote manifest is damaged"))
      << every_text;
  EXPECT_EQ(every_text.find("'first'"), std::string::npos) << every_text;
  EXPECT_EQ(stored_hash(projects_[0]), util::compute_content_hash("edited by key\n"));
}

}  // namespace
}  // namespace mq::testing
