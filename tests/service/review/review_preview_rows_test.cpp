/*
 * Checks which files a sync pass marks as preview rows when it halts for review, and that the
 * marks go once the files are taken. Both tests drive two devices over one in-memory store: device
 * a pushes, then device b, set to prompt always, syncs and halts. The policy has to be set before
 * b's sync, since that pass is the one expected to halt. Results are read from b's database rows,
 * its files on disk and the pass's own report.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/service/review/reconciliation_service.h"
#include "core/service/review/remote_preview.h"
#include "core/service/sync/sync_status.h"
#include "core/storage/repository/context_resource_repository.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

using model::RemoteIngestPolicy;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;

// False covers several cases: a failed lookup, no row for the path, or a flag that yields no
// value. Only the failed lookup also fails the test, so a false result alone does not prove that
// the row exists.
bool has_preview_row(Device& device, std::string_view path) {
  auto row = device.core().with_database(
      [&](storage::Database& db) { return storage::ContextResourceRepository::find(db, device.project_id, path); });
  EXPECT_TRUE(row.has_value());
  return row && *row && metadata_has_preview_flag((*row)->metadata_json).value_or(false);
}

// A pass that halts for review marks only what it would bring in. A preview row on a file
// edited here would make the editor show the store's copy, and saving that would drop the edit.
TEST(ReviewPreviewRows, OnlyIncomingFilesBecomePreviewRows) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}, {"GEMINI.md", "gemini v1\n"}});
  harness.set_policy(b, RemoteIngestPolicy::PromptAlways);
  a.write("AGENTS.md", "agents from a\n");
  ASSERT_OK(harness.sync(a));
  // Written after a's push and left unsynced, so b's next pass meets one incoming change, one
  // local edit and, in GEMINI.md, a file neither side touched.
  b.write("CLAUDE.md", "claude edited on b\n");

  const auto halted = ASSERT_OK(harness.sync(b));

  EXPECT_EQ(halted.committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_TRUE(has_preview_row(b, "AGENTS.md"));
  EXPECT_FALSE(has_preview_row(b, "CLAUDE.md"));
  EXPECT_FALSE(has_preview_row(b, "GEMINI.md"));
  EXPECT_EQ(b.read("CLAUDE.md"), "claude edited on b\n");
}

// A second device that holds none of the files takes them through the review, by either of its
// two ways: afterwards the rows describe the files on disk, synchronised, and the next pass has
// nothing left to bring in.
TEST(ReviewPreviewRows, FilesTakenThroughTheReviewAreSyncedFilesAfterwards) {
  using Take = std::function<Result<model::CommitResult>(Device&, const std::vector<std::string>&)>;
  const std::vector<std::pair<std::string, Take>> ways = {
      {"apply the preview",
       [](Device& device, const std::vector<std::string>& paths) {
         return RemotePreviewService::apply_remote_preview_to_disk(device.core(), device.project_id, paths);
       }},
      {"restore each file",
       [](Device& device, const std::vector<std::string>& paths) {
         std::vector<model::ReconciliationResolutionItem> items;
         for (const auto& path : paths) items.push_back({path, model::ReconciliationChoice::RestoreLocally});
         return ReconciliationService::resolve_reconciliation_items(device.core(), device.project_id, items);
       }},
  };
  const std::map<std::string, std::string> files = {{"AGENTS.md", "agents\n"}, {".cursor/rules/style.mdc", "style\n"}};
  // Sorted by byte value, '.' before 'A', because the comparison with committed_files below
  // depends on order.
  const std::vector<std::string> paths = {".cursor/rules/style.mdc", "AGENTS.md"};
  for (const auto& [way, take] : ways) {
    SCOPED_TRACE(way);
    // A fresh pair of devices for each way, so the second way does not start with files the first
    // already took.
    TwoDeviceHarness harness(SharedStore::InMemory);
    Device& a = harness.a();
    Device& b = harness.b();
    harness.set_policy(b, RemoteIngestPolicy::PromptAlways);
    for (const auto& [path, content] : files) a.write(path, content);
    ASSERT_OK(harness.sync(a));
    const auto halted = ASSERT_OK(harness.sync(b));
    ASSERT_EQ(halted.committed_files, paths);
    for (const auto& path : paths) EXPECT_TRUE(has_preview_row(b, path)) << path;

    ASSERT_OK(take(b, paths));

    for (const auto& [path, content] : files) EXPECT_EQ(b.read(path), content);
    // This would also pass if the row were gone; the status comparison below is what shows both
    // files are still listed.
    for (const auto& path : paths) EXPECT_FALSE(has_preview_row(b, path)) << path;
    const auto state = ASSERT_OK(get_canonical_sync_state(b.core(), b.project_id));
    std::map<std::string, model::FileSyncStatus> statuses;
    for (const auto& item : state.items) statuses[item.relative_path] = item.status;
    // Comparing the whole map also catches a missing path or an unexpected extra one.
    EXPECT_EQ(statuses, (std::map<std::string, model::FileSyncStatus>{
                            {"AGENTS.md", model::FileSyncStatus::Synced},
                            {".cursor/rules/style.mdc", model::FileSyncStatus::Synced}}));
    // The policy still prompts, so a file left pending would be expected to show up again in
    // committed_files.
    const auto next = ASSERT_OK(harness.sync(b));
    EXPECT_TRUE(next.committed_files.empty()) << next.message;
  }
}

}  // namespace
}  // namespace mq::service
