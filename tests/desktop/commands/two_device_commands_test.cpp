// Two machines share one GitHub repository, driven through the page's commands alone: set
// up, first synchronisation on both, then an edit of one file on each side and its
// resolution.
#include "tests/desktop/commands/store_command_harness.h"

#include <gtest/gtest.h>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using cmd::Json;

constexpr std::string_view kOrigin = "https://github.com/acme/notes.git";
constexpr std::string_view kIdentity = "github.com/acme/notes";

// The context files of a folder (git metadata left out), path -> content.
std::map<std::string, std::string> context_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (relative.starts_with(".git/") || !entry.is_regular_file()) continue;
    files[relative] = CommandDevice::read_file(entry.path());
  }
  return files;
}

// Brings in what the store holds for a project on the prompt-always policy: the sync stops
// for review, then the page applies every incoming change.
void pull_with_review(CommandDevice& device, const std::string& project_id) {
  const Json review = device.result("sync_project_from_remote", {{"projectId", project_id}});
  EXPECT_NE(review["message"].get<std::string>().find("awaiting user review"), std::string::npos) << review.dump();
  const Json applied = device.result("apply_remote_preview_to_disk", {{"projectId", project_id}});
  EXPECT_EQ(applied["status"], "success") << applied.dump();
}

TEST(TwoDevicesThroughCommands, ShareAProjectAndSettleAConflictOnBothSides) {
  LoopbackStores stores;
  CommandDevice a(stores);
  CommandDevice b(stores);

  // Device A: the project, the sign-in, a new repository, the first sync.
  const fs::path folder_a = a.make_folder("notes", {{"AGENTS.md", "# Agents\nRun the tests.\n"},
                                                    {".cursor/rules/style.mdc", "Use tabs.\n"},
                                                    {"CLAUDE.md", "Be brief.\n"}});
  CommandDevice::make_git_clone(folder_a, kOrigin);
  const Json registered = a.result("register_project", {{"localPath", folder_a.string()}});
  ASSERT_EQ(registered["canonicalIdentity"], kIdentity);
  const std::string project_a = registered["id"].get<std::string>();
  ASSERT_EQ(a.result("scan_project_context", {{"projectId", project_a}})["totalFiles"], 3);
  const Json signed_in_a = a.result("authenticate_github_pat", {{"token", FakeGitHub::kToken}});
  ASSERT_EQ(signed_in_a["status"]["status"], "complete") << signed_in_a.dump();
  const std::string connection_a = signed_in_a["connection"]["id"].get<std::string>();
  const Json repo = a.result("create_github_context_repository", {{"connectionId", connection_a}});
  const Json first_sync = a.result("sync_project_to_remote", {{"projectId", project_a}});
  ASSERT_EQ(first_sync["status"], "success") << first_sync.dump();
  EXPECT_EQ(first_sync["committedFiles"].size(), 3u);

  // Device B: the sign-in, the repository A made, the workspace it holds, a folder for it.
  const std::string connection_b =
      b.result("authenticate_github_pat", {{"token", FakeGitHub::kToken}})["connection"]["id"].get<std::string>();
  bool listed = false;
  for (const auto& candidate : b.result("list_github_repositories", {{"connectionId", connection_b}})) {
    listed = listed || candidate["full_name"] == repo["full_name"];
  }
  ASSERT_TRUE(listed);
  (void)b.result("select_github_repository", {{"connectionId", connection_b}, {"repoFullName", repo["full_name"]}});
  const Json probe = b.result("probe_github_repository", {{"connectionId", connection_b}});
  EXPECT_EQ(probe, (Json{{"type", "existing_marrowquill_repo"}, {"project_ids", {kIdentity}}}));
  std::string project_b;
  for (const auto& project : b.result("discover_remote_workspaces", {{"connectionId", connection_b}})) {
    if (project["canonicalIdentity"] == kIdentity) project_b = project["id"].get<std::string>();
  }
  ASSERT_FALSE(project_b.empty());
  EXPECT_EQ(b.result("get_project", {{"id", project_b}})["localPath"], nullptr);
  const fs::path folder_b = b.make_folder("clone");
  CommandDevice::make_git_clone(folder_b, kOrigin);
  ASSERT_EQ(b.result("bind_local_folder", {{"projectId", project_b}, {"localPath", folder_b.string()}})["id"],
            project_b);
  pull_with_review(b, project_b);
  EXPECT_EQ(context_files(folder_b), context_files(folder_a));

  // Both sides edit one file; A syncs first, so B meets the conflict.
  CommandDevice::write_file(folder_a / "AGENTS.md", "# Agents\nRun the tests, then lint.\n");
  CommandDevice::write_file(folder_b / "AGENTS.md", "# Agents\nRun the tests twice.\n");
  ASSERT_EQ(a.result("sync_project_to_remote", {{"projectId", project_a}})["status"], "success");
  const Json conflicted = b.result("sync_project_to_remote", {{"projectId", project_b}});
  ASSERT_EQ(conflicted["status"], "conflict") << conflicted.dump();
  ASSERT_EQ(conflicted["conflicts"].size(), 1u);
  EXPECT_EQ(conflicted["conflicts"][0]["relativePath"], "AGENTS.md");

  const Json diff = b.result("get_conflict_diff", {{"projectId", project_b}, {"relativePath", "AGENTS.md"}});
  EXPECT_EQ(diff["localContent"], "# Agents\nRun the tests twice.\n");
  EXPECT_EQ(diff["remoteContent"], "# Agents\nRun the tests, then lint.\n");
  EXPECT_EQ(diff["reason"], "divergent_modifications");
  std::vector<std::string> line_types;
  for (const auto& line : diff["diffLines"]) line_types.push_back(line["lineType"].get<std::string>());
  EXPECT_EQ(line_types, (std::vector<std::string>{"unchanged", "deleted", "added"})) << diff.dump();

  const Json resolved =
      b.result("resolve_project_conflict",
               {{"projectId", project_b}, {"relativePath", "AGENTS.md"}, {"choice", {{"type", "keep_local"}}}});
  EXPECT_EQ(resolved["choice"], "keep_local");
  EXPECT_EQ(resolved["status"], "success") << resolved.dump();

  // A takes B's version in; afterwards both sides agree and have nothing left to do.
  pull_with_review(a, project_a);
  EXPECT_EQ(CommandDevice::read_file(folder_a / "AGENTS.md"), "# Agents\nRun the tests twice.\n");
  EXPECT_EQ(context_files(folder_a), context_files(folder_b));
  for (auto* device : {&a, &b}) {
    const std::string id = device == &a ? project_a : project_b;
    const Json quiet = device->result("sync_project_to_remote", {{"projectId", id}});
    EXPECT_EQ(quiet["status"], "success") << quiet.dump();
    EXPECT_TRUE(quiet["committedFiles"].empty() && quiet["deletedFiles"].empty()) << quiet.dump();
    EXPECT_EQ(device->result("get_canonical_sync_state", {{"projectId", id}})["conflictCount"], 0);
  }
}

}  // namespace
}  // namespace mq::testing
