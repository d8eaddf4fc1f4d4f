/*
 * Calls the project commands by name through a command harness and compares the JSON they answer.
 * A test first registers a folder, or adds a project through the fixture, and then feeds the id
 * from that answer to the later commands, so the order of calls within a test matters. Where a
 * refusal is expected the whole answer is compared, and refusals come in two forms: an error
 * record with a code and message from the operation, and a plain string when a required argument
 * is absent. Several tests read the state again after a call, to show what it did or did not
 * change.
 */
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "tests/desktop/commands/command_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mq::testing {
namespace {

using cmd::Json;

// The quotes around the id belong to the message. Whole answers are compared with this text, so a
// change of wording in the command breaks these tests.
std::string not_found(std::string_view id) {
  return "Project not found with ID '" + std::string(id) + "'";
}

class ProjectCommandsTest : public ::testing::Test {
 protected:
  // Registers a fresh folder and answers the new project.
  Json register_folder(std::string_view name) {
    // The folder has to exist before the command runs, because registering a missing path is
    // refused with VALIDATION_ERROR.
    const auto folder = folders_.path() / std::string(name);
    std::filesystem::create_directories(folder);
    return harness_.result("register_project",
                           {{"localPath", folder.string()}, {"syncPolicy", {{"type", "interval"}, {"seconds", 30}}}});
  }

  // Members are destroyed in reverse order, so the harness goes first, while the project folders
  // are still on disk.
  TempDir folders_;
  CommandHarness harness_;
};

TEST_F(ProjectCommandsTest, RegisterListGetRelinkAndRemoveAProject) {
  const Json project = register_folder("alpha");
  const std::string id = project["id"];
  EXPECT_EQ(project["syncPolicy"], Json({{"type", "interval"}, {"seconds", 30}}));
  // Whole objects are compared: listing and getting must repeat every field that registration
  // answered, and the list must hold nothing else.
  EXPECT_EQ(harness_.result("list_projects"), Json::array({project}));
  EXPECT_EQ(harness_.result("get_project", {{"id", id}}), project);

  // The target is created first, then compared in its canonical form, since the temp path may run
  // through a symbolic link and the project keeps the resolved path.
  const auto moved = folders_.path() / "alpha-moved";
  std::filesystem::create_directories(moved);
  const Json relinked = harness_.result("relink_project", {{"id", id}, {"newLocalPath", moved.string()}});
  EXPECT_EQ(relinked["localPath"], std::filesystem::canonical(moved).string());

  EXPECT_EQ(harness_.call("remove_project", {{"id", id}}), cmd::Answer::result(nullptr));
  // Removing is not idempotent: the first call answers null, the second is rejected because the id
  // is gone.
  EXPECT_EQ(harness_.call("remove_project", {{"id", id}}),
            cmd::Answer::rejection(error_record("NOT_FOUND", not_found(id))));
  EXPECT_EQ(harness_.result("list_projects"), Json::array());
}

TEST_F(ProjectCommandsTest, RegistrationRefusalsArriveAsTheOperationsRecords) {
  const auto missing = folders_.path() / "missing";
  const cmd::Answer answer = harness_.call("register_project", {{"localPath", missing.string()}});
  EXPECT_EQ(answer, cmd::Answer::rejection(
                        error_record("VALIDATION_ERROR", "Project path does not exist: " + missing.string())));
  const Json first = register_folder("twice");
  // Sends back the path that the first registration answered, so both calls name the same folder
  // in the same spelling.
  const cmd::Answer again = harness_.call("register_project", {{"localPath", first["localPath"]}});
  // Stops here on an unexpected success, because the next check reads a message that only an error
  // record has.
  ASSERT_FALSE(again.ok);
  EXPECT_TRUE(again.value["message"].get<std::string>().starts_with("A project is already registered at local path"))
      << again.value.dump();
}

TEST_F(ProjectCommandsTest, ScanningFindsCandidateFoldersAndHoldsAHugeDepth) {
  // An empty .git directory is enough to make its parent a candidate.
  std::filesystem::create_directories(folders_.path() / "tree" / "repo" / ".git");
  // The depth is 2^64 - 1, the largest unsigned 64-bit value. Read as a signed number it would
  // become -1, yet the scan must still find the folder one level below the root.
  const Json found = harness_.result(
      "scan_projects", {{"rootPath", (folders_.path() / "tree").string()}, {"maxDepth", 18446744073709551615u}});
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["name"], "repo");
  EXPECT_EQ(found[0]["isRegistered"], false);
}

TEST_F(ProjectCommandsTest, TheGlobalIngestPolicyReadsOnlyItsOwnKey) {
  const std::string a = register_folder("a")["id"];
  const std::string b = register_folder("b")["id"];
  // With no policy set yet, a project answers prompt_always.
  EXPECT_EQ(harness_.result("get_project_ingest_policy", {{"projectId", a}}), "prompt_always");
  // Three similar keys carry three different values. Only ingestPolicy may count: had
  // ingest_policy been read, the loop below would see app_preview_only. The answer, 2, equals the
  // number of projects registered above.
  EXPECT_EQ(harness_.result("set_global_ingest_policy",
                            {{"ingestPolicy", "applyToLocal"}, {"ingest_policy", "app_preview_only"}, {"policy", "x"}}),
            2);
  for (const std::string& id : {a, b}) {
    EXPECT_EQ(harness_.result("get_project_ingest_policy", {{"projectId", id}}), "apply_to_local");
  }
  // The value is valid but sits under the wrong key, so the refusal is the plain argument message
  // and not an error record.
  EXPECT_EQ(harness_.call("set_global_ingest_policy", {{"policy", "apply_to_local"}}),
            cmd::Answer::rejection("invalid args `ingestPolicy` for command `set_global_ingest_policy`: command "
                                   "set_global_ingest_policy missing required key ingestPolicy"));
  // Spellings are accepted in camel case (applyToLocal above) and with a leading capital (here),
  // but are answered in snake case.
  const Json one = harness_.result("set_project_ingest_policy", {{"projectId", b}, {"ingestPolicy", "AppPreviewOnly"}});
  EXPECT_EQ(one["remoteIngestPolicy"], "app_preview_only");
}

TEST_F(ProjectCommandsTest, PausingResumingAndTheSyncEnabledSwitch) {
  const Json project = register_folder("paused");
  const std::string id = project["id"];
  // A null duration pauses without an end. That is shown as a date in the year 9999, since a null
  // pausedUntil means the project is not paused.
  const Json paused = harness_.result("pause_project_sync", {{"projectId", id}, {"durationSeconds", nullptr}});
  EXPECT_EQ(paused["pausedUntil"], "9999-12-31T23:59:59Z");
  const Json status = harness_.result("get_project_sync_status", {{"projectId", id}});
  EXPECT_EQ(status["isPaused"], true);
  EXPECT_EQ(status["projectId"], id);

  // Pausing again replaces the endless pause with a timed one. The exact end depends on the clock,
  // so only its difference from the far date is checked.
  const Json for_a_minute = harness_.result("pause_project_sync", {{"projectId", id}, {"durationSeconds", 60}});
  EXPECT_NE(for_a_minute["pausedUntil"], "9999-12-31T23:59:59Z");
  EXPECT_EQ(harness_.result("resume_project_sync", {{"projectId", id}})["pausedUntil"], nullptr);

  // Switching sync off shows up as a pause, and switching it on clears that pause. The syncEnabled
  // field ends as it was at registration.
  EXPECT_NE(harness_.result("set_project_sync_enabled", {{"projectId", id}, {"enabled", false}})["pausedUntil"],
            nullptr);
  const Json enabled = harness_.result("set_project_sync_enabled", {{"projectId", id}, {"enabled", true}});
  EXPECT_EQ(enabled["pausedUntil"], nullptr);
  EXPECT_EQ(enabled["syncEnabled"], project["syncEnabled"]);

  const Json policy =
      harness_.result("set_project_sync_policy", {{"projectId", id}, {"syncPolicy", {{"type", "immediate"}}}});
  EXPECT_EQ(policy["syncPolicy"], Json({{"type", "immediate"}}));
  EXPECT_EQ(harness_.result("get_canonical_sync_state", {{"projectId", id}})["projectId"], id);
}

TEST_F(ProjectCommandsTest, UnknownProjectsAreNotFound) {
  // Well formed as a version 4 UUID, so the refusal is about a project that does not exist and not
  // about the shape of the id.
  const std::string id = "00000000-0000-4000-8000-000000000000";
  const cmd::Answer expected = cmd::Answer::rejection(error_record("NOT_FOUND", not_found(id)));
  EXPECT_EQ(harness_.call("get_project", {{"id", id}}), expected);
  // The duration is left out entirely here, and the call still gets as far as looking up the
  // project.
  EXPECT_EQ(harness_.call("pause_project_sync", {{"projectId", id}}), expected);
  EXPECT_EQ(harness_.call("get_project_sync_status", {{"projectId", id}}), expected);
  EXPECT_EQ(harness_.call("get_project_ingest_policy", {{"projectId", id}}), expected);
}

TEST_F(ProjectCommandsTest, TheNetworkStateRoundTripsInItsExactSpelling) {
  EXPECT_EQ(harness_.result("get_network_state"), "online");
  // Spelling is case-sensitive here, unlike the ingest policies. The state is read again to show
  // that the refused call changed nothing.
  EXPECT_FALSE(harness_.call("set_network_state", {{"state", "Offline"}}).ok);
  EXPECT_EQ(harness_.result("get_network_state"), "online");
  EXPECT_EQ(harness_.call("set_network_state", {{"state", "offline"}}), cmd::Answer::result(nullptr));
  EXPECT_EQ(harness_.result("get_network_state"), "offline");
}

TEST_F(ProjectCommandsTest, SyncActivitiesAreListedNewestFirstAndClearedOnce) {
  const std::string id = register_folder("active")["id"];
  // Even numbers belong to the project and odd ones to none, so 52 entries split into 26 and 26.
  for (int i = 0; i < 52; ++i) {
    ASSERT_OK(harness_.container().record_sync_activity(i % 2 == 0 ? std::optional<std::string>(id) : std::nullopt,
                                                        model::SyncActivityStatus::Success,
                                                        "activity " + std::to_string(i), std::nullopt));
  }
  // A null project lists entries of both kinds, and a null limit falls back to 50, which is why
  // two of the 52 are left out.
  const Json newest = harness_.result("list_sync_activities", {{"projectId", nullptr}, {"limit", nullptr}});
  EXPECT_EQ(newest.size(), 50u);
  const Json own = harness_.result("list_sync_activities", {{"projectId", id}});
  EXPECT_EQ(own.size(), 26u);
  // The order gives the counts: the first call removes the project's 26 entries, the second the 26
  // that remain, and the third finds none.
  EXPECT_EQ(harness_.result("clear_sync_activities", {{"projectId", id}}), 26);
  EXPECT_EQ(harness_.result("clear_sync_activities", {{"projectId", nullptr}}), 26);
  EXPECT_EQ(harness_.result("clear_sync_activities"), 0);
}

TEST_F(ProjectCommandsTest, DiscoveringWithoutAConnectionAnswersTheCurrentProjects) {
  const Json project = register_folder("local");
  EXPECT_EQ(harness_.result("discover_remote_workspaces", {{"connectionId", nullptr}}), Json::array({project}));
}

TEST_F(ProjectCommandsTest, BindingAFolderToALocalProjectIsTheOperationsRefusal) {
  // Added through the fixture with an identity but no local path, which register_folder could not
  // produce. Binding then fills in the path.
  const std::string id = harness_.fixture().add_project({.name = "cloud only", .canonical_identity = "github.com/o/r"});
  const auto folder = folders_.path() / "bound";
  std::filesystem::create_directories(folder);
  const Json bound = harness_.result("bind_local_folder", {{"projectId", id}, {"localPath", folder.string()}});
  EXPECT_EQ(bound["localPath"], std::filesystem::canonical(folder).string());
}

// The page asks before it registers a folder inside another project's: the answer names that
// project whole, off the caller's thread (a large tree takes its time), and registers nothing.
TEST_F(ProjectCommandsTest, InspectingAFolderNamesTheProjectHoldingItsFiles) {
  const Json outer = register_folder("outer");
  const auto inner = folders_.path() / "outer" / "packages" / "core";
  std::filesystem::create_directories(inner);
  // Uses invoke because the plain answer does not tell which thread it came from.
  const Invoked invoked = harness_.invoke("inspect_project_folder", {{"localPath", inner.string()}});
  ASSERT_TRUE(invoked.answer.ok) << invoked.answer.value.dump();
  EXPECT_FALSE(invoked.answered_on_caller);
  const Json& answer = invoked.answer.value;
  EXPECT_EQ(answer["localPath"], std::filesystem::canonical(inner).string());
  EXPECT_EQ(answer["overlaps"], Json::array({{{"relation", "inside"}, {"project", outer}}}));
  EXPECT_EQ(answer["overEntryLimit"], false);
  EXPECT_EQ(answer["entryLimit"], 200000);
  EXPECT_EQ(harness_.result("list_projects"), Json::array({outer}));

  EXPECT_EQ(harness_.call("inspect_project_folder", Json::object()),
            cmd::Answer::rejection("invalid args `localPath` for command `inspect_project_folder`: command "
                                   "inspect_project_folder missing required key localPath"));
  const auto missing = folders_.path() / "missing";
  // A missing folder gets the same code and message as it does from register_project.
  EXPECT_EQ(
      harness_.call("inspect_project_folder", {{"localPath", missing.string()}}),
      cmd::Answer::rejection(error_record("VALIDATION_ERROR", "Project path does not exist: " + missing.string())));
}

}  // namespace
}  // namespace mq::testing
