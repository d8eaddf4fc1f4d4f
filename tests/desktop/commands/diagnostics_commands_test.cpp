/*
 * Drives the diagnostics commands through a CommandHarness and compares their answers with exact
 * fields, text or errors. A test builds its own harness, prepares the data through
 * harness.fixture(), then invokes commands by name: result() where a value is expected, call()
 * where the whole answer, rejection included, is compared. The backup tests also open the copies
 * through the storage layer, to judge their contents as well as their paths.
 */
#include "core/storage/db.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "tests/desktop/commands/command_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace mq::testing {
namespace {

using cmd::Json;

// Keeps the order in which the object iterates, so a comparison with a list checks the order of
// the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::size_t backups_beside(const std::filesystem::path& database) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(database.parent_path())) {
    count += entry.path().filename().string().starts_with("marrowquill.bak") ? 1 : 0;
  }
  return count;
}

// Returns -1 when the file cannot be opened or counted, a value no caller expects, so the caller's
// own comparison fails too. The error text is evaluated only when the expectation fails.
std::int64_t projects_in(const std::filesystem::path& database) {
  auto db = storage::Database::open_connection(database);
  EXPECT_TRUE(db.has_value()) << db.error().to_debug_text();
  if (!db) return -1;
  auto count = db->count_projects();
  return count ? *count : -1;
}

TEST(DiagnosticsCommands, TheSectionsComeWithTheirRecordsKeys) {
  CommandHarness harness;
  const Json status = harness.result("get_database_status");
  EXPECT_EQ(status["isConnected"], true);
  EXPECT_GT(status["schemaVersion"].get<int>(), 0);
  EXPECT_EQ(status["dbPath"], harness.fixture().database_path().string());

  using Keys = std::vector<std::string>;
  // The whole key list is compared, so a field added, dropped, renamed or moved fails here.
  EXPECT_EQ(keys_of(harness.result("get_system_diagnostics")),
            Keys({"appName", "appVersion", "commitHash", "osType", "osVersion", "platformArch", "deviceId", "dataDir",
                  "uptimeSeconds"}));
  EXPECT_EQ(keys_of(harness.result("get_provider_diagnostics")),
            Keys({"hasActiveConnection", "providerType", "accountName", "destinationPath", "isConnected", "lastError",
                  "rateLimitRemaining", "rateLimitReset"}));
  const Json integrity = harness.result("check_database_integrity");
  EXPECT_EQ(integrity["integrityOk"], true);
  EXPECT_EQ(integrity["integrityMessage"], "ok");
}

TEST(DiagnosticsCommands, TheExportIsTheBundleAsTextIndentedByTwoSpaces) {
  CommandHarness harness;
  harness.fixture().add_project({.name = "alpha"});
  const Json bundle = harness.result("get_diagnostics_bundle");
  const Json exported = harness.result("export_diagnostics_json");
  ASSERT_TRUE(exported.is_string());
  const std::string text = exported.get<std::string>();
  // The raw text is checked because parsing would hide the indentation: two spaces at the first
  // level, four for appName one level deeper.
  EXPECT_TRUE(text.starts_with("{\n  \"generatedAt\": \"")) << text.substr(0, 40);
  EXPECT_NE(text.find("\n    \"appName\": \"Marrowquill\""), std::string::npos);
  const Json parsed = Json::parse(text);
  EXPECT_EQ(keys_of(parsed), keys_of(bundle));
  EXPECT_EQ(keys_of(bundle),
            std::vector<std::string>({"generatedAt", "system", "database", "watcher", "provider", "projects",
                                      "pendingChanges", "recentActivities", "sanitizedLogs"}));
  EXPECT_EQ(parsed["projects"], bundle["projects"]);
}

TEST(DiagnosticsCommands, ABackupBesideTheDatabaseTakenTwiceInOneSecondKeepsBoth) {
  CommandHarness harness;
  const auto database = harness.fixture().database_path();
  const Json first = harness.result("create_database_backup");
  // Added between the two copies so that their contents differ: 0 projects in the first, 1 in the
  // second. Had the second overwritten the first, both would count 1.
  harness.fixture().add_project({.name = "after the first copy"});
  // An explicit null must act like the missing key above: the copy lands beside the database.
  const Json second = harness.result("create_database_backup", {{"destinationPath", nullptr}});
  ASSERT_TRUE(first.is_string() && second.is_string());
  const std::filesystem::path second_path = second.get<std::string>();
  EXPECT_EQ(second_path.parent_path(), database.parent_path());
  EXPECT_TRUE(second_path.filename().string().starts_with("marrowquill.bak")) << second_path;
  // Within one second both copies would share the name: the second takes a new one.
  EXPECT_NE(first, second);
  EXPECT_EQ(backups_beside(database), 2u);
  EXPECT_EQ(projects_in(first.get<std::string>()), 0);
  EXPECT_EQ(projects_in(second_path), 1);
}

TEST(DiagnosticsCommands, ABackupIntoAMissingFolderFailsAndLeavesNothingBehind) {
  CommandHarness harness;
  TempDir elsewhere;
  // Two levels are missing, new and new/deeper. The error names the target's direct parent, while
  // the check after the call looks at the outer folder, so creating even part of the path fails
  // the test.
  const auto missing = elsewhere.path() / "new";
  const auto target = missing / "deeper" / "copy.db";
  EXPECT_EQ(harness.call("create_database_backup", {{"destinationPath", target.string()}}),
            cmd::Answer::rejection(error_record("IO_ERROR", "Failed to create database backup: the folder '" +
                                                                (missing / "deeper").string() + "' does not exist")));
  EXPECT_FALSE(std::filesystem::exists(missing));
  // A folder that is there takes the copy.
  const auto beside = elsewhere.path() / "copy.db";
  EXPECT_EQ(harness.result("create_database_backup", {{"destinationPath", beside.string()}}), beside.string());
  EXPECT_EQ(projects_in(beside), 0);
}

TEST(DiagnosticsCommands, APoisonedDatabaseLockFailsEveryDiagnosticsCommand) {
  CommandHarness harness;
  harness.fixture().poison_database_lock();
  const cmd::Answer lock_error =
      cmd::Answer::rejection(error_record("INTERNAL_ERROR", "Failed to acquire database lock"));
  for (const std::string name :
       {"get_database_status", "get_system_diagnostics", "get_provider_diagnostics", "check_database_integrity",
        "create_database_backup", "get_diagnostics_bundle", "export_diagnostics_json", "list_all_pending_changes"}) {
    EXPECT_EQ(harness.call(name), lock_error) << name;
  }
  // No project p was added, so a lock error in place of NOT_FOUND shows that the lock failure
  // comes first.
  EXPECT_EQ(harness.call("rebuild_project_from_cloud_manifest", {{"projectId", "p"}}), lock_error);
}

TEST(DiagnosticsCommands, PendingChangesOfAllProjectsNewestFirstAtMostTheLimit) {
  CommandHarness harness;
  const std::string project = harness.fixture().add_project({.name = "busy"});
  const auto start = util::now_utc();
  // One row more than the 100 that a call without a limit returns, one second apart: file100.md is
  // the newest, and file0.md is the one cut off.
  for (int i = 0; i < 101; ++i) {
    harness.fixture().add_pending(project, "file" + std::to_string(i) + ".md", model::PendingChangeStatus::Pending,
                                  start + std::chrono::seconds(i));
  }
  // Zero is a real limit with an empty result, not a request for the default.
  EXPECT_EQ(harness.result("list_all_pending_changes", {{"limit", 0}}), Json::array());
  const Json all = harness.result("list_all_pending_changes");
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front()["relativePath"], "file100.md");
  const Json two = harness.result("list_all_pending_changes", {{"limit", 2}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["relativePath"], "file99.md");
}

TEST(DiagnosticsCommands, ARebuildOfAnUnknownProjectIsNotFound) {
  CommandHarness harness;
  // This project was never added, and the message must repeat the id as passed.
  const std::string id = "00000000-0000-4000-8000-000000000000";
  const cmd::Answer answer = harness.call("rebuild_project_from_cloud_manifest", {{"projectId", id}});
  EXPECT_EQ(answer, cmd::Answer::rejection(error_record("NOT_FOUND", "Project not found with ID '" + id + "'")));
}

}  // namespace
}  // namespace mq::testing
