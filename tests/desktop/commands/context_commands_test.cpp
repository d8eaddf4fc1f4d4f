/*
 * Runs the page's context-file commands against a real folder on disk and checks the answer, the
 * files and the pending-change queue together. ContextCommands prepares one registered project;
 * RevealCommand adds a replaced opener and reads its log to see what was opened. Tests change
 * files both through commands and directly on disk, the latter to play another program. Many
 * refusals are compared as whole records or exact texts and are followed by a look at the disk, to
 * show that the files were left as they were.
 */
#include "core/model/pending_change.h"
#include "core/service/core_service_container.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/util/content_hash.h"
#include "core/util/time_format.h"
#include "support/result_assertions.h"
#include "support/waiting.h"
#include "tests/desktop/commands/store_command_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using cmd::Json;

constexpr std::string_view kConfirmationMessage =
    "Deleting a file from physical disk requires explicit positive confirmation (confirmed: true)";

// One device on the local-folder store with a registered project holding two context files,
// and a file beside the project folder that no command may reach.
class ContextCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(device_.connect_local_folder(device_.root() / "store").empty());
    project_ = device_.add_project(folder_);
    CommandDevice::write_file(outside_, "outside\n");
  }

  // Gives the change types queued for one path, in the order of the project's list. An empty
  // answer means nothing is queued for that path.
  std::vector<std::string> pending_types(std::string_view path) {
    std::vector<std::string> types;
    for (const auto& change : device_.result("list_pending_changes", {{"projectId", project_}})) {
      if (change["relativePath"] == path) types.push_back(change["changeType"].get<std::string>());
    }
    return types;
  }

  // Rows of the pending-change queue written straight into the database, each a second after
  // the previous one.
  void add_pending_rows(const std::string& project_id, int count, util::Timestamp first) {
    // The loop stops at the first failed row: MQ_TRY hands the error out of the lambda and
    // ASSERT_OK reports it.
    ASSERT_OK(device_.container().with_database([&](storage::Database& db) -> VoidResult {
      for (int i = 0; i < count; ++i) {
        auto change = MQ_TRY(model::PendingChange::create(project_id, fmt::format("rules/r{}.md", i),
                                                          model::ChangeType::Modify, std::nullopt));
        // The detection time is set by hand so that the order is known: row i lies i seconds after
        // first, so r149 comes 149 seconds after r0.
        change.detected_at = first + std::chrono::seconds(i);
        MQ_TRY_VOID(storage::PendingQueueRepository::insert(db, change));
      }
      return {};
    }));
  }

  LoopbackStores stores_;
  CommandDevice device_{stores_};
  // Initialisers run in declaration order, so the device must stand above the folder it creates.
  // Both files exist before SetUp registers the project. Tests below depend on these exact texts
  // and on there being two files.
  fs::path folder_ = device_.make_folder(
      "notes", {{"AGENTS.md", "# Agents\nBe brief.\n"}, {".cursor/rules/style.mdc", "Use tabs.\n"}});
  // This file lies next to the notes folder, so ../outside.md seen from the project names it. Its
  // text is checked after the escape attempts.
  fs::path outside_ = device_.root() / "folders" / "outside.md";
  std::string project_;
};

TEST_F(ContextCommands, DeletingAFileNeedsAnExplicitYes) {
  const Json base = {{"projectId", project_}, {"relativePath", "AGENTS.md"}};
  struct Case {
    const char* name;
    // The optional tells a missing key from a key holding null: nullopt leaves it out,
    // Json(nullptr) sends it.
    std::optional<Json> confirmed;
  };
  const Case cases[] = {{"false", Json(false)}, {"null", Json(nullptr)}, {"absent", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json payload = base;
    if (c.confirmed) payload["confirmed"] = *c.confirmed;
    // False, null and absent are all the same no. The file is looked at after each attempt, since
    // a refusal must come before the deletion.
    EXPECT_EQ(device_.rejection("delete_project_context_file", payload),
              error_record("SECURITY_VIOLATION", kConfirmationMessage));
    EXPECT_TRUE(fs::exists(folder_ / "AGENTS.md"));
  }
  // A text is not a boolean: the decoder refuses it before the check.
  Json text = base;
  text["confirmed"] = "true";
  EXPECT_EQ(device_.rejection("delete_project_context_file", text),
            "invalid args `confirmed` for command `delete_project_context_file`: invalid type: string \"true\", "
            "expected a boolean");
  // Covers the four refused attempts at once: none of them may queue a change.
  EXPECT_TRUE(pending_types("AGENTS.md").empty());

  Json confirmed = base;
  confirmed["confirmed"] = true;
  EXPECT_EQ(device_.result("delete_project_context_file", confirmed), nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "AGENTS.md"));
  EXPECT_EQ(pending_types("AGENTS.md"), std::vector<std::string>{"delete"});
}

TEST_F(ContextCommands, AgentDestinationsAreTheSameWhateverTheProject) {
  const std::string other = device_.add_project(device_.make_folder("other", {{"CLAUDE.md", "x\n"}}));
  const Json expected = device_.result("get_agent_context_destinations", {{"projectId", project_}});
  std::vector<std::string> folders;
  for (const auto& destination : expected) folders.push_back(destination["folder"].get<std::string>());
  EXPECT_EQ(folders, (std::vector<std::string>{".agents", ".cursor/rules", ".github/instructions", ".claude"}));
  // An id that belongs to no project is not refused, because the answer does not depend on it. The
  // missing key below is refused all the same, as the decoder still requires it.
  for (const auto& id : {other, std::string("no-such-project")}) {
    EXPECT_EQ(device_.result("get_agent_context_destinations", {{"projectId", id}}), expected) << id;
  }
  EXPECT_EQ(device_.rejection("get_agent_context_destinations"),
            "invalid args `projectId` for command `get_agent_context_destinations`: command "
            "get_agent_context_destinations missing required key projectId");
}

TEST_F(ContextCommands, AProjectsPendingListIgnoresTheLimitAndTheListOfAllKeepsIt) {
  const std::string other = device_.add_project(device_.make_folder("other", {{"CLAUDE.md", "x\n"}}));
  // Starting an hour back keeps the rows in the past. The project's rows end 149 seconds after
  // start and the other project's begin 1800 seconds after it, so the latter are the newest.
  const auto start = util::now_utc() - std::chrono::hours(1);
  add_pending_rows(project_, 150, start);
  add_pending_rows(other, 3, start + std::chrono::minutes(30));

  // With a project the limit of 10 has no effect: all 150 rows come back, oldest first.
  const Json whole = device_.result("list_pending_changes", {{"projectId", project_}, {"limit", 10}});
  ASSERT_EQ(whole.size(), 150u);
  EXPECT_EQ(whole.front()["relativePath"], "rules/r0.md");
  EXPECT_EQ(whole.back()["relativePath"], "rules/r149.md");

  // Without a project the list runs newest first over both projects. A null limit means 100, so
  // 100 of the 153 rows added are answered, led by r2 of the other project at start plus 1802
  // seconds.
  const Json newest = device_.result("list_pending_changes", {{"projectId", nullptr}, {"limit", nullptr}});
  ASSERT_EQ(newest.size(), 100u);
  EXPECT_EQ(newest[0]["projectId"], other);
  EXPECT_EQ(newest[0]["relativePath"], "rules/r2.md");
  // Leaving projectId out works like null, and here the limit is kept.
  const Json ten = device_.result("list_pending_changes", {{"limit", 10}});
  EXPECT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[0], newest[0]);

  const std::string id = whole[0]["id"].get<std::string>();
  // The answer tells whether a row was removed, so a second clearing of the same id gives false
  // and not an error.
  EXPECT_EQ(device_.result("clear_pending_change", {{"id", id}}), true);
  EXPECT_EQ(device_.result("clear_pending_change", {{"id", id}}), false);
}

TEST_F(ContextCommands, WriteAnswersTheFileAsItWasStored) {
  // Three lines, each ended by a newline; the last newline must not count as a fourth line.
  const std::string text = "# Agents\nRun the linter.\nThen the tests.\n";
  const Json written = device_.result("write_project_context_file",
                                      {{"projectId", project_}, {"relativePath", "AGENTS.md"}, {"content", text}});
  EXPECT_EQ(written["contentHash"], util::compute_content_hash(text));
  EXPECT_EQ(written["content"], text);
  EXPECT_EQ(written["sizeBytes"], text.size());
  EXPECT_EQ(written["lineCount"], 3);
  EXPECT_EQ(CommandDevice::read_file(folder_ / "AGENTS.md"), text);
  // Reading must give the same record as writing did, field for field, so the write answer may not
  // hold anything a later read would not.
  EXPECT_EQ(device_.result("read_project_context_file", {{"projectId", project_}, {"relativePath", "AGENTS.md"}}),
            written);

  // Its content equals the stored hash once the watcher's view is current: nothing to queue.
  (void)device_.result("flush_watcher_events");
  EXPECT_EQ(device_.result("evaluate_file_change", {{"projectId", project_}, {"relativePath", "AGENTS.md"}}), nullptr);
}

// The editor sends the hash of the copy it opened: a file another program or a sync pass wrote
// since is refused, left as it is and nothing is queued; the opened copy itself is written or
// deleted as before.
TEST_F(ContextCommands, TheEditorsSaveAndDeleteRefuseAFileChangedSinceItWasOpened) {
  // This text has to match what the fixture wrote into AGENTS.md, as it stands for the copy the
  // editor opened.
  const std::string opened = util::compute_content_hash("# Agents\nBe brief.\n");
  // Written straight to disk, past the commands, as another program would do it.
  CommandDevice::write_file(folder_ / "AGENTS.md", "# Agents\nFrom the other device.\n");
  Json changed_record = error_record("CONFLICT_ERROR", "This file changed on disk since you opened it");
  changed_record["details"] = "'AGENTS.md' no longer holds the content the editor opened";
  const Json save = {
      {"projectId", project_}, {"relativePath", "AGENTS.md"}, {"content", "mine\n"}, {"expectedHash", opened}};
  EXPECT_EQ(device_.rejection("write_project_context_file", save), changed_record);
  const Json remove = {
      {"projectId", project_}, {"relativePath", "AGENTS.md"}, {"confirmed", true}, {"expectedHash", opened}};
  // The deletion is confirmed, so the stale hash alone is the reason for this refusal.
  EXPECT_EQ(device_.rejection("delete_project_context_file", remove), changed_record);
  EXPECT_EQ(CommandDevice::read_file(folder_ / "AGENTS.md"), "# Agents\nFrom the other device.\n");
  EXPECT_TRUE(pending_types("AGENTS.md").empty());

  // Save as a copy: the refused text is kept beside the file as a conflict copy, listed in the
  // history as one, and never written over a file that has the name.
  const Json copy = {
      {"projectId", project_}, {"relativePath", "AGENTS.my-copy.md"}, {"content", "mine\n"}, {"copyOf", "AGENTS.md"}};
  EXPECT_EQ(device_.result("write_project_context_file", copy)["content"], "mine\n");
  const Json history = device_.result("list_sync_activities", {{"projectId", project_}});
  // Must hold before history[0] is read: indexing an empty constant array is undefined.
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0]["status"], "conflict");
  EXPECT_TRUE(history[0]["summary"].get<std::string>().contains("'AGENTS.my-copy.md'")) << history[0];
  // The second copy carries other text, so an overwrite would show in the file. The first text
  // must still be there.
  Json again = copy;
  again["content"] = "later\n";
  EXPECT_EQ(device_.rejection("write_project_context_file", again)["code"], "CONFLICT_ERROR");
  EXPECT_EQ(CommandDevice::read_file(folder_ / "AGENTS.my-copy.md"), "mine\n");
  EXPECT_EQ(CommandDevice::read_file(folder_ / "AGENTS.md"), "# Agents\nFrom the other device.\n");

  const std::string current = util::compute_content_hash("# Agents\nFrom the other device.\n");
  Json fresh_save = save;
  fresh_save["expectedHash"] = current;
  EXPECT_EQ(device_.result("write_project_context_file", fresh_save)["content"], "mine\n");
  Json fresh_remove = remove;
  // The save just made replaced the content, so the deletion has to expect the hash of the new
  // text and must come after it.
  fresh_remove["expectedHash"] = util::compute_content_hash("mine\n");
  EXPECT_EQ(device_.result("delete_project_context_file", fresh_remove), nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "AGENTS.md"));
  EXPECT_EQ(pending_types("AGENTS.md"), std::vector<std::string>{"delete"});
}

TEST_F(ContextCommands, MalformedArgumentsAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    Json payload;
    const char* refusal;
  };
  // The cases are a missing key, a wrongly cased variant, a null where a struct is needed, a
  // missing flag, and a number too large. 4294967296 is one more than a u32 can hold.
  const Case cases[] = {
      {"copy_context_resource",
       {{"projectId", project_}, {"destinationRelativePath", "COPY.md"}, {"content", "x"}},
       "invalid args `mode` for command `copy_context_resource`: command copy_context_resource missing required key "
       "mode"},
      {"copy_context_resource",
       {{"projectId", project_}, {"destinationRelativePath", "COPY.md"}, {"content", "x"}, {"mode", "Overwrite"}},
       "invalid args `mode` for command `copy_context_resource`: unknown variant `Overwrite`, expected one of "
       "`create_new`, `overwrite`, `append`"},
      {"scan_path_context",
       {{"projectPath", folder_.string()}, {"selection", nullptr}},
       "invalid args `selection` for command `scan_path_context`: invalid type: unit value, expected struct "
       "ContextSelection"},
      {"copy_context_folder",
       {{"sourceProjectId", project_}, {"sourceFolderRelativePath", ".cursor/rules"}},
       "invalid args `overwrite` for command `copy_context_folder`: command copy_context_folder missing required key "
       "overwrite"},
      {"list_pending_changes",
       {{"limit", 4294967296ull}},
       "invalid args `limit` for command `list_pending_changes`: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(device_.rejection(c.command, c.payload), c.refusal);
  }
  EXPECT_FALSE(fs::exists(folder_ / "COPY.md"));
  // A missing selection is the default one for a project.
  const Json scanned = device_.result("scan_project_context", {{"projectId", project_}, {"customSelection", nullptr}});
  // The default selection finds both files of the fixture, AGENTS.md and .cursor/rules/style.mdc.
  EXPECT_EQ(scanned["totalFiles"], 2);
}

// The main road of each command that only forwards: the page's keys reach the operation and
// its record comes back.
TEST_F(ContextCommands, EachCommandTakesThePagesKeysAndAnswersItsRecord) {
  const std::string root = folder_.string();
  // The second project is the target of the copies below. It starts without an AGENTS.md, so the
  // first create_new has no collision.
  const std::string other = device_.add_project(device_.make_folder("other", {{"CLAUDE.md", "x\n"}}));

  bool cursor_detected = false;
  for (const auto& preset : device_.result("detect_context_presets", {{"projectPath", root}})) {
    cursor_detected = cursor_detected || (preset["presetType"] == "cursor" && preset["isDetected"] == true);
  }
  EXPECT_TRUE(cursor_detected);
  // The one pattern matches style.mdc and not AGENTS.md, so the scan must find a single resource.
  // The empty list is written as Json::array() because bare braces would not give an array.
  const Json selection = {{"includePatterns", {"**/*.mdc"}},
                          {"excludePatterns", Json::array()},
                          {"includeDefaultSecretExclusions", true},
                          {"includeDefaultBuildExclusions", true}};
  const Json scanned = device_.result("scan_path_context", {{"projectPath", root}, {"selection", selection}});
  ASSERT_EQ(scanned["resources"].size(), 1u) << scanned.dump();
  EXPECT_EQ(scanned["resources"][0]["relativePath"], ".cursor/rules/style.mdc");
  // The answered path is resolved, so it is compared with the canonical folder; the folder's own
  // path may contain a symbolic link.
  EXPECT_EQ(fs::path(device_.result("validate_context_path", {{"projectPath", root}, {"relativePath", "AGENTS.md"}})),
            fs::canonical(folder_) / "AGENTS.md");
  EXPECT_EQ(device_.result("read_context_file", {{"projectPath", root}, {"relativePath", "AGENTS.md"}})["content"],
            "# Agents\nBe brief.\n");
  EXPECT_EQ(device_.result("get_context_insight", {{"projectPath", root},
                                                   {"relativePath", ".cursor/rules/style.mdc"},
                                                   {"availablePaths", {"AGENTS.md"}}})["relativePath"],
            ".cursor/rules/style.mdc");
  EXPECT_EQ(device_.result("get_project_context_insight",
                           {{"projectId", project_}, {"relativePath", "AGENTS.md"}})["relativePath"],
            "AGENTS.md");

  const Json copied = device_.result("copy_context_resource", {{"projectId", other},
                                                               {"sourceRelativePath", nullptr},
                                                               {"destinationRelativePath", "AGENTS.md"},
                                                               {"content", "# Copied\n"},
                                                               {"mode", "create_new"}});
  EXPECT_EQ(copied["createdFile"]["content"], "# Copied\n") << copied.dump();
  // The collision answer names the text it showed, and an overwrite naming it after a save there
  // replaces nothing.
  const Json copy_again = {{"projectId", other},
                           {"sourceRelativePath", nullptr},
                           {"destinationRelativePath", "AGENTS.md"},
                           {"content", "# Copied again\n"},
                           {"mode", "create_new"}};
  // A collision comes back as a result, not as a rejection, with the hash of the text found there.
  const Json collided = device_.result("copy_context_resource", copy_again);
  ASSERT_EQ(collided["status"], "collision_detected") << collided.dump();
  const fs::path copied_file = device_.root() / "folders" / "other" / "AGENTS.md";
  // The file changes between the collision answer and the overwrite, so the hash carried over from
  // the answer is out of date. The overwrite must be refused and the newer text kept.
  CommandDevice::write_file(copied_file, "# Saved while shown\n");
  Json overwrite = copy_again;
  overwrite["mode"] = "overwrite";
  overwrite["existingHash"] = collided["existingHash"];
  EXPECT_EQ(device_.rejection("copy_context_resource", overwrite)["code"], "CONFLICT_ERROR");
  EXPECT_EQ(CommandDevice::read_file(copied_file), "# Saved while shown\n");
  // No target folder is named, so the copy lands under the same relative path in the other
  // project.
  const Json folder_copy = device_.result("copy_context_folder", {{"sourceProjectId", project_},
                                                                  {"sourceFolderRelativePath", ".cursor/rules"},
                                                                  {"targetProjectId", other},
                                                                  {"overwrite", false}});
  EXPECT_EQ(folder_copy["filesCopied"], 1) << folder_copy.dump();
  EXPECT_EQ(CommandDevice::read_file(device_.root() / "folders" / "other" / ".cursor" / "rules" / "style.mdc"),
            "Use tabs.\n");

  EXPECT_EQ(device_.result("untrack_context_path", {{"projectId", project_}, {"relativePath", "AGENTS.md"}}), nullptr);
  EXPECT_TRUE(fs::exists(folder_ / "AGENTS.md"));
  const Json health = device_.result("get_watcher_health");
  EXPECT_TRUE(health.contains("state") && health.contains("pendingQueueCount")) << health.dump();
}

// A path from the page that leaves the folder gets the core's own refusal, unchanged, and
// reaches no file.
TEST_F(ContextCommands, PathsThatLeaveTheFolderGetTheCoresRefusalUnchanged) {
  using service::CoreServiceContainer;
  const std::string root = folder_.string();
  // Turns the core's own refusal into the record a command should answer, so the texts are not
  // copied here. If the core lets a path through, the failure is noted and null is returned, which
  // the is_object assertion below then stops on.
  const auto record_of = [](const auto& result) {
    EXPECT_FALSE(result.has_value());
    return result ? Json(nullptr) : cmd::app_error_to_invoke_error(result.error());
  };
  struct Case {
    const char* command;
    Json payload;
    Json expected;
  };
  // Building this table already runs the operations directly on the core, the overwriting copies
  // included. The checks on the disk at the end therefore cover both these calls and the commands.
  const Case cases[] = {
      {"get_context_insight",
       {{"projectPath", root}, {"relativePath", "../outside.md"}},
       record_of(CoreServiceContainer::get_context_insight(folder_, "../outside.md", std::nullopt))},
      {"read_context_file",
       {{"projectPath", root}, {"relativePath", "../outside.md"}},
       record_of(CoreServiceContainer::read_context_file(folder_, "../outside.md"))},
      {"validate_context_path",
       {{"projectPath", root}, {"relativePath", "../outside.md"}},
       record_of(CoreServiceContainer::validate_context_path(folder_, "../outside.md"))},
      {"reveal_in_file_manager",
       {{"projectPath", root}, {"relativePath", "../"}},
       record_of(CoreServiceContainer::reveal_in_file_manager(folder_, std::string("../")))},
      {"copy_context_resource",
       {{"projectId", project_},
        {"destinationRelativePath", "../outside.md"},
        {"content", "replaced\n"},
        {"mode", "overwrite"}},
       record_of(device_.container().copy_context_resource(project_, std::nullopt, "../outside.md",
                                                           std::string("replaced\n"), model::CopyMode::Overwrite))},
      {"copy_context_folder",
       {{"sourceProjectId", project_},
        {"sourceFolderRelativePath", ".cursor/rules"},
        {"targetFolderRelativePath", "../escaped"},
        {"overwrite", true}},
       record_of(device_.container().copy_context_folder(project_, ".cursor/rules", std::nullopt, std::nullopt,
                                                         std::string("../escaped"), true))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(c.expected.is_object());
    // Without this, the command and the core could agree on some other error, such as a missing
    // project, and still compare equal.
    EXPECT_EQ(c.expected["code"], "SECURITY_VIOLATION") << c.expected.dump();
    EXPECT_EQ(device_.rejection(c.command, c.payload), c.expected);
  }
  // The copy asked for overwrite mode, so a path let through would have replaced this text.
  EXPECT_EQ(CommandDevice::read_file(outside_), "outside\n");
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "escaped"));
}

// The desktop's opener replaced by a script that notes what it was asked to open.
class RevealCommand : public ContextCommands {
 protected:
  // Puts a script named xdg-open first on the search path. It appends its first argument as one
  // line to the file named by MQ_REVEAL_LOG, so the nth line belongs to the nth opening.
  void SetUp() override {
    ContextCommands::SetUp();
    const fs::path bin = device_.root() / "bin";
    CommandDevice::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$MQ_REVEAL_LOG\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied into a string before setenv, which may invalidate the pointer from getenv. TearDown
    // needs it to restore the search path.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", fmt::format("{}:{}", bin.string(), saved_path_).c_str(), 1);
    ::setenv("MQ_REVEAL_LOG", log_.c_str(), 1);
  }
  // The environment belongs to the whole process, so a later test would otherwise still find the
  // script.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("MQ_REVEAL_LOG");
  }

  // Waits for the opener's nth line.
  std::string opened(size_t count) {
    // The script runs in a process of its own and may write late, so the log is polled. It is read
    // whole on each try, hence the clear. count starts at 1, as the index below is one less.
    std::vector<std::string> lines;
    const auto started = testing::wait_until(
        [&] {
          lines.clear();
          std::istringstream in(CommandDevice::read_file(log_));
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() >= count;
        },
        fmt::format("the opener's line {}", count));
    // A function that returns a string cannot use a fatal assertion, so the failure is added by
    // hand. The empty text then differs from the folder the caller expects.
    if (!started) {
      ADD_FAILURE() << started.message();
      return "";
    }
    return lines[count - 1];
  }

  fs::path log_ = device_.root() / "opened.txt";
  std::string saved_path_;
};

TEST_F(RevealCommand, OpensAFolderNeverTheFile) {
  const fs::path canonical = fs::canonical(folder_);
  EXPECT_EQ(device_.result("reveal_in_file_manager", {{"projectPath", folder_.string()}}), nullptr);
  // Waiting for each line before the next command keeps the log in the order of the calls.
  EXPECT_EQ(fs::path(opened(1)), canonical);
  // A file is shown by opening the folder that holds it: AGENTS.md gives the project folder, and
  // the nested style.mdc further down gives .cursor/rules.
  EXPECT_EQ(
      device_.result("reveal_in_file_manager", {{"projectPath", folder_.string()}, {"relativePath", "AGENTS.md"}}),
      nullptr);
  EXPECT_EQ(fs::path(opened(2)), canonical);
  EXPECT_EQ(device_.result("reveal_in_file_manager",
                           {{"projectPath", folder_.string()}, {"relativePath", ".cursor/rules/style.mdc"}}),
            nullptr);
  EXPECT_EQ(fs::path(opened(3)), canonical / ".cursor" / "rules");
}

}  // namespace
}  // namespace mq::testing
