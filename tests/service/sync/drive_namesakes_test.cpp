// Two files of one name in one Google Drive folder: Drive keeps both side by side (one uploaded by
// hand through its own site, or left by an older build of this program that created a second file
// where it could not see the first), and every search ranks the one created first first. When the
// manifest lists the other one's bytes, each way a device takes a file in must read that one:
// reading the first every time failed the device's every pass, for good.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/model/conflict.h"
#include "core/model/restore.h"
#include "core/service/projects/project_context_files.h"
#include "core/service/review/conflict_service.h"
#include "core/service/review/remote_preview.h"
#include "core/service/review/restore_service.h"
#include "core/util/content_hash.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

using model::SyncActivityStatus;
using testing::SharedStore;
using testing::TwoDeviceHarness;

constexpr const char* kProjectFolder = "Marrowquill/github.com/acme/notes";

void expect_pass_succeeds(TwoDeviceHarness& harness, testing::Device& device) {
  auto pass = harness.sync(device);
  ASSERT_TRUE(pass.has_value()) << device.name << ": " << pass.error().to_debug_text();
  EXPECT_EQ(pass->status, SyncActivityStatus::Success) << device.name << ": " << pass->message;
}

struct TakingItIn {
  const char* name;
  // Before B's edit reaches the store.
  std::function<void(TwoDeviceHarness&)> before;
  // A takes B's edit in.
  std::function<void(TwoDeviceHarness&)> take_in;
};

TEST(DriveNamesakes, EveryWayOfTakingAFileInReadsTheOneTheManifestLists) {
  const std::vector<TakingItIn> cases = {
      {"a sync pass", [](TwoDeviceHarness&) {},
       [](TwoDeviceHarness& harness) { expect_pass_succeeds(harness, harness.a()); }},
      {"applying reviewed incoming changes",
       [](TwoDeviceHarness& harness) { harness.set_policy(harness.a(), model::RemoteIngestPolicy::PromptAlways); },
       [](TwoDeviceHarness& harness) {
         ASSERT_TRUE(harness.sync(harness.a()).has_value());
         const auto applied = RemotePreviewService::apply_remote_preview_to_disk(
             harness.a().core(), harness.a().project_id, std::vector<std::string>{"AGENTS.md"});
         ASSERT_TRUE(applied.has_value()) << applied.error().to_debug_text();
       }},
      {"the editor's look at a change held for review in the app",
       [](TwoDeviceHarness& harness) { harness.set_policy(harness.a(), model::RemoteIngestPolicy::AppPreviewOnly); },
       [](TwoDeviceHarness& harness) {
         ASSERT_TRUE(harness.sync(harness.a()).has_value());
         const auto shown = read_project_context_file(harness.a().core(), harness.a().project_id, "AGENTS.md");
         ASSERT_TRUE(shown.has_value()) << shown.error().to_debug_text();
         EXPECT_EQ(shown->content, "b's edit\n");
         const auto applied = RemotePreviewService::apply_remote_preview_to_disk(
             harness.a().core(), harness.a().project_id, std::vector<std::string>{"AGENTS.md"});
         ASSERT_TRUE(applied.has_value()) << applied.error().to_debug_text();
       }},
      {"a restore", [](TwoDeviceHarness&) {},
       [](TwoDeviceHarness& harness) {
         model::RestoreOptions options;
         options.overwrite_divergent = true;
         options.shown_local_hashes["AGENTS.md"] = util::compute_content_hash("rules\n");
         const auto answer =
             RestoreService::execute_project_restore(harness.a().core(), harness.a().project_id, options);
         ASSERT_TRUE(answer.has_value()) << answer.error().to_debug_text();
         const auto* restored = std::get_if<model::RestoreResult>(&*answer);
         ASSERT_NE(restored, nullptr);
         EXPECT_THAT(restored->restored_files, ::testing::Contains("AGENTS.md")) << restored->message;
       }},
      {"keeping the other device's side of a conflict",
       [](TwoDeviceHarness& harness) { harness.a().write("AGENTS.md", "a's edit\n"); },
       [](TwoDeviceHarness& harness) {
         auto pass = harness.sync(harness.a());
         ASSERT_TRUE(pass.has_value()) << pass.error().to_debug_text();
         ASSERT_EQ(pass->status, SyncActivityStatus::Conflict) << pass->message;
         const auto kept = ConflictService::resolve_project_conflict(
             harness.a().core(), harness.a().project_id, "AGENTS.md",
             model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepRemote, ""});
         ASSERT_TRUE(kept.has_value()) << kept.error().to_debug_text();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDeviceHarness harness(SharedStore::GoogleDrive);
    harness.start_with({{"AGENTS.md", "rules\n"}, {"CLAUDE.md", "claude\n"}});
    c.before(harness);
    harness.b().write("AGENTS.md", "b's edit\n");
    expect_pass_succeeds(harness, harness.b());
    // A second AGENTS.md that every search ranks before the one B wrote to.
    const auto folder = harness.google_drive().at_path("root", kProjectFolder);
    ASSERT_TRUE(folder.has_value());
    harness.google_drive().add_file("AGENTS.md", folder->id, "a stale copy\n", "2020-01-01T00:00:00.000Z");

    c.take_in(harness);
    EXPECT_EQ(harness.a().read("AGENTS.md"), "b's edit\n");
    expect_pass_succeeds(harness, harness.a());
    expect_pass_succeeds(harness, harness.b());
    EXPECT_EQ(harness.b().read("AGENTS.md"), "b's edit\n");
  }
}

}  // namespace
}  // namespace mq::service
