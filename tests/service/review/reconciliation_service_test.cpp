#include "core/service/review/reconciliation_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/storage/repository/file_state_repository.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::ReconciliationChoice;
using model::ReconciliationResolutionItem;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

ReconciliationResolutionItem answer(std::string path, ReconciliationChoice choice,
                                    std::optional<std::string> new_path = std::nullopt) {
  return {std::move(path), choice, std::move(new_path), std::nullopt, std::nullopt};
}

// Both devices hold AGENTS.md and CLAUDE.md in sync; B reconciles.
class Reconciliation : public ::testing::Test {
 protected:
  void SetUp() override { harness_.start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}}); }

  Result<model::CommitResult> resolve(const std::vector<ReconciliationResolutionItem>& items) {
    return ReconciliationService::resolve_reconciliation_items(b_.core(), b_.project_id, items);
  }

  // B renamed AGENTS.md to GEMINI.md in its folder.
  void move_on_b() {
    b_.remove("AGENTS.md");
    b_.write("GEMINI.md", "agents\n");
  }

  TwoDeviceHarness harness_{SharedStore::InMemory};
  Device& a_ = harness_.a();
  Device& b_ = harness_.b();
};

TEST_F(Reconciliation, DeletionAndMoveGoOutInOneBatchWithTheManifestLast) {
  move_on_b();
  const auto result = ASSERT_OK(resolve({answer("CLAUDE.md", ReconciliationChoice::DeleteFromBoth),
                                         answer("AGENTS.md", ReconciliationChoice::ApplyMoveOrRename, "GEMINI.md")}));
  EXPECT_EQ(result.deleted_files, (std::vector<std::string>{"CLAUDE.md", "AGENTS.md"}));
  EXPECT_EQ(result.committed_files, std::vector<std::string>{"GEMINI.md"});
  EXPECT_EQ(result.operations_count, 3u);
  EXPECT_FALSE(b_.has("CLAUDE.md"));
  const auto& batch = harness_.remote().pushed_batches.back();
  std::vector<std::string> paths;
  for (const auto& change : batch) paths.push_back(provider::relative_path_of(change));
  EXPECT_EQ(paths, (std::vector<std::string>{"CLAUDE.md", "AGENTS.md", "GEMINI.md", "manifest.json"}));
  EXPECT_EQ(harness_.remote_files(), (Files{{"GEMINI.md", "agents\n"}}));

  ASSERT_OK(harness_.sync(a_));
  EXPECT_EQ(a_.listing(), (Files{{"GEMINI.md", "agents\n"}}));
}

TEST_F(Reconciliation, FailedPushLeavesTheMovedFileForTheNextPass) {
  move_on_b();
  harness_.remote().next_push_failure = provider::provider_error("store down");
  EXPECT_ERROR_CODE(resolve({answer("AGENTS.md", ReconciliationChoice::ApplyMoveOrRename, "GEMINI.md")}),
                    ErrorCode::ProviderError);
  auto state = ASSERT_OK(b_.core().with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::find(db, b_.project_id, "GEMINI.md"); }));
  EXPECT_FALSE(state.has_value());

  // The moved file lives only on B: the next pass must send it, never delete it.
  ASSERT_OK(harness_.sync(b_));
  EXPECT_EQ(b_.read("GEMINI.md"), "agents\n");
  EXPECT_EQ(harness_.remote_files().count("GEMINI.md"), 1u);
  ASSERT_OK(harness_.sync(a_));
  EXPECT_EQ(a_.read("GEMINI.md"), "agents\n");
}

TEST_F(Reconciliation, MoveOntoALinkSendsNothing) {
  testing::TempDir outside;
  const auto secret = outside.write("credentials", "token=abc\n");
  b_.remove("AGENTS.md");
  fs::create_symlink(secret, b_.folder / "GEMINI.md");
  const size_t batches = harness_.remote().pushed_batches.size();
  EXPECT_ERROR_CODE(resolve({answer("AGENTS.md", ReconciliationChoice::ApplyMoveOrRename, "GEMINI.md")}),
                    ErrorCode::SecurityViolation);
  EXPECT_EQ(harness_.remote().pushed_batches.size(), batches);
}

TEST_F(Reconciliation, MoveToASecretFileSendsNothing) {
  b_.remove("AGENTS.md");
  b_.write(".env", "API_KEY=1\n");
  const size_t batches = harness_.remote().pushed_batches.size();
  EXPECT_ERROR_CODE(resolve({answer("AGENTS.md", ReconciliationChoice::ApplyMoveOrRename, ".env")}),
                    ErrorCode::SecurityViolation);
  EXPECT_EQ(harness_.remote().pushed_batches.size(), batches);
}

// A choice names a path the page (or any caller) sends; the paths synchronisation never carries
// are refused before anything is deleted, here or in the store: the writer's hidden leftover may
// be the only copy of a save, and the store's own manifest deleted would read as a lost store on
// every device. Fault: "delete from both" removed such a file here and sent its deletion, and a
// move away from "manifest.json" deleted the store's manifest.
TEST_F(Reconciliation, ChoicesOnPathsSynchronisationNeverCarriesTouchNothing) {
  struct Case {
    std::string path;
    ReconciliationChoice choice;
    std::optional<std::string> new_path;
  };
  const std::vector<Case> cases = {
      {".env", ReconciliationChoice::DeleteFromBoth, std::nullopt},
      {".tmp_quill_Ab12Cd", ReconciliationChoice::DeleteFromBoth, std::nullopt},
      {".git/config", ReconciliationChoice::DeleteFromBoth, std::nullopt},
      {"node_modules/pkg/README.md", ReconciliationChoice::DeleteFromBoth, std::nullopt},
      {"manifest.json", ReconciliationChoice::ApplyMoveOrRename, "GEMINI.md"},
  };
  b_.write("GEMINI.md", "gemini\n");
  const Files remote_before = harness_.remote_files();
  const size_t batches = harness_.remote().pushed_batches.size();
  // One case at a time, so that each refusal is checked whatever the one before it did.
  const auto check = [&](const Case& c) {
    const bool local = c.choice == ReconciliationChoice::DeleteFromBoth;
    if (local) b_.write(c.path, "the user's only copy\n");
    EXPECT_ERROR_CODE(resolve({answer(c.path, c.choice, c.new_path)}), ErrorCode::SecurityViolation);
    if (local) {
      EXPECT_EQ(b_.read(c.path), "the user's only copy\n");
    }
    EXPECT_EQ(harness_.remote().pushed_batches.size(), batches);
    EXPECT_EQ(harness_.remote_files(), remote_before);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    check(c);
  }
}

// A file the review offered as new from the store (nothing of it here, no state), made on this
// device before the choice was applied: the user decided on the store's copy alone, never on
// this one. Fault: it was deleted as whatever stood there at the click, and its deletion sent.
TEST_F(Reconciliation, DeletingFromBothLeavesAFileMadeHereAfterTheReview) {
  a_.write("GEMINI.md", "gemini from a\n");
  ASSERT_OK(harness_.sync(a_));
  b_.write("GEMINI.md", "b's own gemini, never reviewed\n");
  const size_t batches = harness_.remote().pushed_batches.size();

  EXPECT_ERROR_CODE(resolve({answer("GEMINI.md", ReconciliationChoice::DeleteFromBoth)}), ErrorCode::ConflictError);
  EXPECT_EQ(b_.read("GEMINI.md"), "b's own gemini, never reviewed\n");
  EXPECT_EQ(harness_.remote().pushed_batches.size(), batches);
  EXPECT_EQ(harness_.remote_files().at("GEMINI.md"), "gemini from a\n");
}

TEST_F(Reconciliation, FailedLocalDeletionIsReported) {
  const fs::path claude = b_.folder / "CLAUDE.md";
  if (std::system(fmt::format("chattr +i '{}' 2>/dev/null", claude.string()).c_str()) != 0) {
    GTEST_SKIP() << "this file system cannot mark a file immutable";
  }
  auto result = resolve({answer("CLAUDE.md", ReconciliationChoice::DeleteFromBoth)});
  (void)std::system(fmt::format("chattr -i '{}'", claude.string()).c_str());
  EXPECT_ERROR_CODE(std::move(result), ErrorCode::IoError);
  EXPECT_TRUE(b_.has("CLAUDE.md"));
  EXPECT_EQ(harness_.remote_files().count("CLAUDE.md"), 1u);
}

// The store's copy restored over a file this device changed since it last recorded it: that
// change is not the content the user decided on (a save after the review, or one no pass has
// seen), so it is kept beside the file, listed, as a conflict resolution keeps the text it
// writes over. A file still holding what this device recorded is simply replaced.
// Fault: the store's copy replaced the unrecorded edit, which was then nowhere.
TEST_F(Reconciliation, RestoringLocallyKeepsAnEditTheDeviceNeverRecorded) {
  a_.write("AGENTS.md", "a's edit\n");
  a_.write("CLAUDE.md", "a's claude\n");
  ASSERT_OK(harness_.sync(a_));
  const std::string edit = "b's edit, never synchronised\n";
  b_.write("AGENTS.md", edit);

  ASSERT_OK(resolve({answer("AGENTS.md", ReconciliationChoice::RestoreLocally),
                     answer("CLAUDE.md", ReconciliationChoice::RestoreLocally)}));

  EXPECT_EQ(b_.read("AGENTS.md"), "a's edit\n");
  EXPECT_EQ(b_.read("CLAUDE.md"), "a's claude\n");
  Files kept;
  for (const auto& [path, bytes] : b_.listing()) {
    if (bytes == edit) kept.emplace(path, bytes);
  }
  ASSERT_EQ(kept.size(), 1u);
  const std::string copy = kept.begin()->first;
  EXPECT_NE(copy, "AGENTS.md");
  const auto history = ASSERT_OK(b_.core().list_sync_activities(b_.project_id, std::nullopt));
  EXPECT_TRUE(std::ranges::any_of(history, [&](const auto& row) { return row.summary.contains(copy); }));
  // Nothing else was kept: CLAUDE.md held what B had recorded.
  EXPECT_EQ(b_.listing().size(), 3u);
}

}  // namespace
}  // namespace mq::service
