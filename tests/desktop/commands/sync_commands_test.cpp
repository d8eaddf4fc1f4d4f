#include "core/domain/content_hash.h"
#include "core/model/reconciliation.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "support/result_assertions.h"
#include "tests/desktop/commands/store_command_harness.h"

#include <gtest/gtest.h>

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

Json busy_answer(std::string_view project_id) {
  return Json{{"projectId", project_id},
              {"status", "already_syncing"},
              {"committedFiles", Json::array()},
              {"deletedFiles", Json::array()},
              {"conflicts", Json::array()},
              {"newRemoteVersion", nullptr},
              {"operationsCount", 0},
              {"message", "Synchronization already in progress for this project"}};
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

}  // namespace
}  // namespace mq::testing
