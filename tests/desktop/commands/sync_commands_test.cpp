#include "core/model/cloud_manifest.h"
#include "core/model/reconciliation.h"
#include "core/service/sync/sync_run_result.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "support/result_assertions.h"
#include "tests/desktop/commands/store_command_harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using cmd::Json;

const std::map<std::string, std::string> kNotes = {
    {"AGENTS.md", "# Agents\nRun the tests before you commit.\n"},
    {".cursor/rules/style.mdc", "---\ndescription: style\n---\nUse tabs.\n"},
};

// Each kind of store, connected the way the page connects it.
struct StoreKind {
  const char* name;
  std::function<std::string(CommandDevice&)> connect;
};

std::string connect_github_repository(CommandDevice& device) {
  const std::string id = device.sign_in_github();
  (void)device.result("create_github_context_repository", {{"connectionId", id}});
  return id;
}

const StoreKind kStoreKinds[] = {
    {"GitHub", connect_github_repository},
    {"Google Drive", [](CommandDevice& device) { return device.sign_in_google_drive("drive-access-1"); }},
    {"Dropbox", [](CommandDevice& device) { return device.sign_in_dropbox("dropbox-access-1"); }},
    {"local folder", [](CommandDevice& device) { return device.connect_local_folder(device.root() / "store"); }},
};

std::vector<std::string> texts_at(const Json& list, std::string_view key = "") {
  std::vector<std::string> out;
  for (const auto& item : list)
    out.push_back(key.empty() ? item.get<std::string>() : item[std::string(key)].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

Json busy_answer(std::string_view project_id,
                 std::string_view message = "Synchronization already in progress for this project") {
  return Json{{"projectId", project_id},       {"status", "already_syncing"}, {"committedFiles", Json::array()},
              {"deletedFiles", Json::array()}, {"conflicts", Json::array()},  {"newRemoteVersion", nullptr},
              {"operationsCount", 0},          {"message", message}};
}

TEST(SyncCommandsOverEachStore, ProjectGoesUpAndStaysInStep) {
  for (const auto& kind : kStoreKinds) {
    SCOPED_TRACE(kind.name);
    LoopbackStores stores;
    CommandDevice device(stores);
    ASSERT_FALSE(kind.connect(device).empty());
    const std::string id = device.add_project(device.make_folder("notes", kNotes));

    const Json first = device.result("sync_project_to_remote", {{"projectId", id}, {"customCommitMsg", "manual_sync"}});
    EXPECT_EQ(first["status"], "success");
    EXPECT_EQ(texts_at(first["committedFiles"]), (std::vector<std::string>{".cursor/rules/style.mdc", "AGENTS.md"}));
    // The run's events reach the sink in order, from start to end.
    const auto types = device.events().types();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "syncStarted");
    EXPECT_EQ(types.back(), "syncCompleted");

    // The store holds what was sent, read back through the store itself.
    const Json manifest = device.result("discover_remote_context", {{"projectId", id}});
    ASSERT_TRUE(manifest.is_object()) << manifest.dump();
    EXPECT_EQ(texts_at(manifest["trackedResources"], "relativePath"),
              (std::vector<std::string>{".cursor/rules/style.mdc", "AGENTS.md"}));

    const Json again = device.result("sync_project_from_remote", {{"projectId", id}});
    EXPECT_EQ(again["status"], "success");
    EXPECT_TRUE(again["committedFiles"].empty());
    const Json plan = device.result("preview_project_sync", {{"projectId", id}});
    EXPECT_TRUE(plan["uploads"].empty() && plan["downloads"].empty() && plan["conflicts"].empty()) << plan.dump();
  }
}

// One device on the local-folder store with one synchronised project.
class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(device_.connect_local_folder(store_folder()).empty());
    project_ = add_synced_project("notes", kNotes);
  }

  [[nodiscard]] fs::path store_folder() const { return device_.root() / "store"; }
  [[nodiscard]] fs::path folder() const { return device_.root() / "folders" / "notes"; }

  std::string add_synced_project(std::string_view name, const std::map<std::string, std::string>& files) {
    const std::string id = device_.add_project(device_.make_folder(name, files));
    EXPECT_EQ(device_.result("sync_project_to_remote", {{"projectId", id}})["status"], "success");
    return id;
  }

  // The project's manifest in the store, as the page would pass it back.
  Json stored_manifest(const std::string& id) { return device_.result("discover_remote_context", {{"projectId", id}}); }

  LoopbackStores stores_;
  CommandDevice device_{stores_};
  std::string project_;
};

TEST_F(SyncCommands, TriggerWithoutProjectRunsEveryProjectInOrderAndLeavesOutTheOneThatFailed) {
  const std::string second = add_synced_project("second", {{"AGENTS.md", "second\n"}});
  const std::string third = add_synced_project("third", {{"CLAUDE.md", "third\n"}});
  // The second project's manifest in the store is unreadable from now on.
  CommandDevice::write_file(store_folder() / "projects" / second / "manifest.json", "{ not a manifest");
  device_.make_folder("second", {{"AGENTS.md", "second, edited\n"}});
  // The third one holds a file too large to synchronise: its run does its work, and no more.
  device_.make_folder("third", {{"AGENTS.md", std::string(3 * 1024 * 1024, 'x')}});

  for (const Json& payload : {Json::object(), Json{{"projectId", nullptr}}}) {
    SCOPED_TRACE(payload.dump());
    const Json results = device_.result("trigger_immediate_sync", payload);
    ASSERT_EQ(results.size(), 2u) << results.dump();
    EXPECT_EQ(results[0]["projectId"], project_);
    EXPECT_EQ(results[1]["projectId"], third);
    EXPECT_EQ(results[0]["status"], "success");
    EXPECT_EQ(results[1]["status"], "warning");
    EXPECT_EQ(results[1]["skippedFiles"].size(), 1u) << results[1].dump();
  }
  // Asked for by id, the failing project's error is the answer.
  EXPECT_EQ(code_and_message(device_.rejection("trigger_immediate_sync", {{"projectId", second}})).first,
            "SERIALIZATION_ERROR");
  const Json one = device_.result("trigger_immediate_sync", {{"projectId", third}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["projectId"], third);
  EXPECT_EQ(code_and_message(device_.rejection("trigger_immediate_sync", {{"projectId", "no-such-project"}})),
            (std::pair<std::string, std::string>{"NOT_FOUND", "Project not found with ID 'no-such-project'"}));
}

TEST(SyncCommandsWithoutProjects, TriggerAnswersAnEmptyList) {
  LoopbackStores stores;
  CommandDevice device(stores);
  EXPECT_EQ(device.result("trigger_immediate_sync"), Json::array());
}

// The syncs answer busy at once; the actions the user asks for in a review, a conflict or a
// restore wait for the running sync, and past their bound say that nothing was changed.
TEST(SyncCommandsWhileBusy, EveryGuardedCommandAnswersBusyOrWaitsAndTouchesNothing) {
  LoopbackStores stores;
  CommandDevice device(stores, std::make_shared<InMemoryCredentialStore>(), std::chrono::milliseconds(50));
  ASSERT_FALSE(connect_github_repository(device).empty());
  const fs::path folder = device.make_folder("notes", kNotes);
  const std::string id = device.add_project(folder);
  const auto requests_before = stores.github.requests().size();

  auto guard = device.container().try_begin_project_sync(id);
  ASSERT_TRUE(guard.has_value());
  const std::pair<const char*, Json> busy_at_once[] = {
      {"sync_project_to_remote", {{"projectId", id}, {"customCommitMsg", "Update notes"}}},
      {"sync_project_from_remote", {{"projectId", id}}},
  };
  for (const auto& [name, payload] : busy_at_once) {
    SCOPED_TRACE(name);
    EXPECT_EQ(device.result(name, payload), busy_answer(id));
  }
  EXPECT_EQ(device.result("trigger_immediate_sync", {{"projectId", id}}), Json::array({busy_answer(id)}));
  EXPECT_EQ(device.result("trigger_immediate_sync"), Json::array({busy_answer(id)}));

  const Json waited_out = busy_answer(id, service::kSyncWaitOutlastedMessage);
  const std::pair<const char*, Json> waiting[] = {
      {"apply_remote_preview_to_disk", {{"projectId", id}, {"relativePaths", {"AGENTS.md"}}}},
      {"ingest_remote_preview_only", {{"projectId", id}}},
      {"resolve_reconciliation_items",
       {{"projectId", id}, {"resolutions", {{{"relativePath", "AGENTS.md"}, {"choice", "delete_from_both"}}}}}},
      {"execute_project_restore", {{"projectId", id}, {"options", {{"overwriteDivergent", true}}}}},
      {"resolve_project_conflict",
       {{"projectId", id}, {"relativePath", "AGENTS.md"}, {"choice", {{"type", "keep_remote"}}}}},
  };
  for (const auto& [name, payload] : waiting) {
    SCOPED_TRACE(name);
    EXPECT_EQ(device.result(name, payload), waited_out);
  }
  EXPECT_EQ(code_and_message(device.rejection("rebuild_project_from_cloud_manifest", {{"projectId", id}})),
            (std::pair<std::string, std::string>{"CONFLICT_ERROR", std::string(service::kSyncWaitOutlastedMessage)}));
  EXPECT_EQ(stores.github.requests().size(), requests_before) << "a refused command reached the store";
  for (const auto& [path, content] : kNotes) EXPECT_EQ(CommandDevice::read_file(folder / path), content) << path;
  guard.reset();

  // Once the guard is gone the project synchronises as usual.
  EXPECT_EQ(device.result("sync_project_to_remote", {{"projectId", id}})["status"], "success");
}

TEST_F(SyncCommands, PlansUseFiveDeletionsAndNoBulkDeletionUnlessOptionsSayOtherwise) {
  std::map<std::string, std::string> rules;
  for (const char name : std::string_view("abcdef")) rules[fmt::format(".cursor/rules/{}.mdc", name)] = "Rule\n";
  const std::string id = add_synced_project("many", rules);
  // Another device deleted all six files and wrote its manifest over this one: six local
  // deletions, one over the limit.
  Json manifest = stored_manifest(id);
  ASSERT_EQ(manifest["trackedResources"].size(), 6u) << manifest.dump();
  manifest["trackedResources"] = Json::array();
  const auto stored_text = util::read_whole_file(store_folder() / "projects" / id / "manifest.json");
  ASSERT_TRUE(stored_text.has_value());
  Json lineage = Json::array({model::manifest_text_id(*stored_text)});
  for (const auto& earlier : manifest.value("lineage", Json::array())) lineage.push_back(earlier);
  manifest["lineage"] = lineage;

  const auto plan_of = [&](std::string_view command, Json extra) {
    Json payload = {{"projectId", id}, {"remoteManifest", manifest}, {"currentRemoteVersion", nullptr}};
    payload.update(extra);
    Json plan = device_.result(command, payload);
    plan.erase("createdAt");
    return plan;
  };
  const Json preview = plan_of("preview_sync_plan", Json::object());
  EXPECT_TRUE(preview["summary"]["deletionThresholdExceeded"].get<bool>()) << preview.dump();
  EXPECT_EQ(plan_of("generate_sync_plan_for_project", Json::object()), preview);
  EXPECT_EQ(plan_of("generate_sync_plan_for_project", {{"options", nullptr}}), preview);
  const Json generous = plan_of("generate_sync_plan_for_project",
                                {{"options", {{"maxAutoDeleteCount", 10}, {"allowBulkDeletions", true}}}});
  EXPECT_FALSE(generous["summary"]["deletionThresholdExceeded"].get<bool>()) << generous.dump();
  EXPECT_EQ(generous["localDeletions"].size(), 6u);

  EXPECT_EQ(device_.rejection("generate_sync_plan_for_project",
                              {{"projectId", id}, {"options", {{"maxAutoDeleteCount", 5}}}}),
            "invalid args `options` for command `generate_sync_plan_for_project`: missing field `allowBulkDeletions`");
}

// A preview whose store cannot be read still answers this device's plan, and says the store
// was not read, so the page never reads it as "nothing waits in the store".
TEST_F(SyncCommands, PreviewSaysWhenTheStoreCouldNotBeRead) {
  CommandDevice::write_file(folder() / "AGENTS.md", "edited here\n");
  const Json reached = device_.result("preview_project_sync", {{"projectId", project_}});
  EXPECT_FALSE(reached.contains("remoteReadError")) << reached.dump();

  const fs::path away = device_.root() / "store-unmounted";
  fs::rename(store_folder(), away);
  const Json unread = device_.result("preview_project_sync", {{"projectId", project_}});
  ASSERT_TRUE(unread.contains("remoteReadError")) << unread.dump();
  EXPECT_EQ(unread["remoteReadError"]["code"], "PROVIDER_ERROR") << unread.dump();
  EXPECT_NE(unread["remoteReadError"]["message"].get<std::string>().find("does not exist or is not a folder"),
            std::string::npos)
      << unread.dump();
  // This device's own change is still planned.
  EXPECT_EQ(texts_at(unread["uploads"], "relativePath"), std::vector<std::string>{"AGENTS.md"});
  fs::rename(away, store_folder());
  EXPECT_FALSE(device_.result("preview_project_sync", {{"projectId", project_}}).contains("remoteReadError"));
}

TEST_F(SyncCommands, RevokingADecisionAnswersTrueOnceThenFalse) {
  auto decision = ASSERT_OK(model::ReconciliationDecision::create(
      project_, "AGENTS.md", model::ReconciliationDecisionType::KeepLocalOnly, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt));
  ASSERT_OK(device_.container().with_database(
      [&](storage::Database& db) { return storage::ReconciliationDecisionRepository::upsert(db, decision); }));
  ASSERT_EQ(device_.result("list_reconciliation_decisions", {{"projectId", project_}}).size(), 1u);

  // The path is normalised before it is looked up.
  const Json revoke = {{"projectId", project_}, {"relativePath", "./AGENTS.md"}};
  EXPECT_EQ(device_.result("revoke_reconciliation_decision", revoke), true);
  EXPECT_EQ(device_.result("revoke_reconciliation_decision", revoke), false);
  EXPECT_EQ(device_.result("list_reconciliation_decisions", {{"projectId", project_}}), Json::array());
  EXPECT_EQ(code_and_message(device_.rejection("revoke_reconciliation_decision",
                                               {{"projectId", project_}, {"relativePath", "../AGENTS.md"}}))
                .first,
            "SECURITY_VIOLATION");
  EXPECT_EQ(device_.result("clear_reconciliation_decisions", {{"projectId", "not-even-a-uuid"}}), 0);
}

TEST_F(SyncCommands, MergeNeedsItsTextButTakesAnEmptyOneBuiltFromTheFileAsItIs) {
  const fs::path agents = folder() / "AGENTS.md";
  const Json without_text = {{"projectId", project_}, {"relativePath", "AGENTS.md"}, {"choice", {{"type", "merge"}}}};
  EXPECT_EQ(device_.rejection("resolve_project_conflict", without_text),
            "invalid args `choice` for command `resolve_project_conflict`: missing field `merged_content`");
  EXPECT_EQ(CommandDevice::read_file(agents), kNotes.at("AGENTS.md"));

  // Built from a local text the file no longer holds: nothing is written.
  Json with_empty_text = without_text;
  with_empty_text["choice"]["merged_content"] = "";
  with_empty_text["choice"]["local_hash"] = util::compute_content_hash("an earlier text\n");
  EXPECT_EQ(
      code_and_message(device_.rejection("resolve_project_conflict", with_empty_text)),
      (std::pair<std::string, std::string>{
          "CONFLICT_ERROR", "'AGENTS.md' was saved again while the conflict was being resolved; resolve it again"}));
  EXPECT_EQ(CommandDevice::read_file(agents), kNotes.at("AGENTS.md"));

  with_empty_text["choice"]["local_hash"] = util::compute_content_hash(kNotes.at("AGENTS.md"));
  const Json resolved = device_.result("resolve_project_conflict", with_empty_text);
  EXPECT_EQ(resolved["choice"], "merge");
  EXPECT_FALSE(resolved.contains("backupPath")) << resolved.dump();
  EXPECT_EQ(resolved["resolvedHash"], util::compute_content_hash(""));
  EXPECT_EQ(CommandDevice::read_file(agents), "");
  // The store holds the merged text too.
  bool found = false;
  const Json manifest = stored_manifest(project_);
  for (const auto& resource : manifest["trackedResources"]) {
    if (resource["relativePath"] != "AGENTS.md") continue;
    found = true;
    EXPECT_EQ(resource["hash"], util::compute_content_hash(""));
  }
  EXPECT_TRUE(found);
}

TEST_F(SyncCommands, ConflictOfAProjectWhoseStoreCannotBeBuiltAnswersTheBuildErrorAndChangesNothing) {
  const std::string connection = device_.result("get_active_storage_connection")["id"].get<std::string>();
  ASSERT_EQ(device_.result("disconnect_storage_connection", {{"connectionId", connection}}), nullptr);
  const fs::path agents = folder() / "AGENTS.md";
  CommandDevice::write_file(agents, "edited here\n");
  const auto state_before = ASSERT_OK(device_.container().get_canonical_sync_state(project_));

  for (const char* type : {"keep_local", "keep_remote"}) {
    SCOPED_TRACE(type);
    const Json error =
        device_.rejection("resolve_project_conflict",
                          {{"projectId", project_}, {"relativePath", "AGENTS.md"}, {"choice", {{"type", type}}}});
    EXPECT_EQ(error, error_record("NOT_FOUND", fmt::format("Storage connection '{}' not found", connection)));
  }
  EXPECT_EQ(CommandDevice::read_file(agents), "edited here\n");
  const auto state_after = ASSERT_OK(device_.container().get_canonical_sync_state(project_));
  EXPECT_EQ(Json(state_after), Json(state_before));
}

TEST_F(SyncCommands, ReviewCommandsWithNothingIncomingChangeNothing) {
  const Json ingested = device_.result("ingest_remote_preview_only", {{"projectId", project_}});
  EXPECT_EQ(ingested["status"], "success");
  EXPECT_EQ(ingested["message"], "Ingested 0 change(s) into App Preview Mode (local disk untouched)");
  const Json later = device_.result(
      "resolve_reconciliation_items",
      {{"projectId", project_}, {"resolutions", {{{"relativePath", "AGENTS.md"}, {"choice", "decide_later"}}}}});
  EXPECT_EQ(later["status"], "success") << later.dump();
  EXPECT_EQ(device_.result("list_reconciliation_decisions", {{"projectId", project_}}), Json::array());
  EXPECT_EQ(device_.rejection("resolve_reconciliation_items",
                              {{"projectId", project_}, {"resolutions", {{{"relativePath", "AGENTS.md"}}}}}),
            "invalid args `resolutions` for command `resolve_reconciliation_items`: missing field `choice`");
  EXPECT_EQ(CommandDevice::read_file(folder() / "AGENTS.md"), kNotes.at("AGENTS.md"));
}

TEST_F(SyncCommands, ApplyingAnEmptySelectionIsRefusedAndWritesNothing) {
  EXPECT_EQ(
      device_.rejection("apply_remote_preview_to_disk", {{"projectId", project_}, {"relativePaths", Json::array()}}),
      error_record("VALIDATION_ERROR", "No files selected to apply to local disk. Explicit selection is required."));
  EXPECT_EQ(CommandDevice::read_file(folder() / "AGENTS.md"), kNotes.at("AGENTS.md"));
}

TEST_F(SyncCommands, RestoreBringsBackAFileLostLocally) {
  fs::remove(folder() / "AGENTS.md");
  const Json preview = device_.result("preview_project_restore", {{"projectId", project_}});
  EXPECT_EQ(preview["newFilesCount"], 1);
  EXPECT_EQ(preview["requiresConfirmation"], false);
  const Json restored = device_.result("execute_project_restore", {{"projectId", project_}, {"options", nullptr}});
  EXPECT_EQ(restored["message"], "Restore completed successfully") << restored.dump();
  EXPECT_TRUE(std::ranges::count(restored["restoredFiles"], Json("AGENTS.md")) == 1) << restored.dump();
  EXPECT_EQ(CommandDevice::read_file(folder() / "AGENTS.md"), kNotes.at("AGENTS.md"));
  EXPECT_EQ(device_.rejection("execute_project_restore", {{"projectId", project_}, {"options", {{"strategies", {}}}}}),
            "invalid args `options` for command `execute_project_restore`: missing field `overwriteDivergent`");
}

}  // namespace
}  // namespace mq::testing
