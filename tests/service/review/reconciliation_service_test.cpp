#include "core/service/review/reconciliation_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/service/sync/sync_planning.h"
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

// The review is shown; the user may then save the file here, and the watcher sees the save and
// records its hash as this device's local hash, before the choice is applied. Such a save is
// in neither the review nor the choice. Told which file the review showed, a restore or a
// deletion refuses to touch one saved since, naming it; not told, a restore keeps the save as a
// listed backup and a deletion leaves it (and the store's copy) as it is. An unchanged file is
// replaced or deleted either way. Fault: the hash the watcher recorded counted as what the user
// decided on, so the restore wrote over the save with no backup and the deletion removed it
// here and in the store.
TEST_F(Reconciliation, ASaveTheWatcherSawAfterTheReviewSurvivesTheChoice) {
  enum class Outcome { Applied, KeptAsBackup, Refused };
  struct Case {
    std::string name;
    ReconciliationChoice choice;
    bool send_shown;
    bool saved;
    Outcome outcome;
  };
  using enum Outcome;
  const std::vector<Case> cases = {
      {"restore, not told, saved", ReconciliationChoice::RestoreLocally, false, true, KeptAsBackup},
      {"restore, told, saved", ReconciliationChoice::RestoreLocally, true, true, Refused},
      {"restore, told, unchanged", ReconciliationChoice::RestoreLocally, true, false, Applied},
      {"delete, not told, saved", ReconciliationChoice::DeleteFromBoth, false, true, Refused},
      {"delete, told, saved", ReconciliationChoice::DeleteFromBoth, true, true, Refused},
      {"delete, told, unchanged", ReconciliationChoice::DeleteFromBoth, true, false, Applied},
  };
  const std::string save = "b's save, made after the review\n";
  // One harness a case, checked in a call of its own: a failed assertion ends only that case.
  const auto check = [&](const Case& c) {
    TwoDeviceHarness harness(SharedStore::InMemory);
    harness.start_with({{"AGENTS.md", "agents\n"}});
    Device& a = harness.a();
    Device& b = harness.b();
    a.write("AGENTS.md", "a's edit\n");
    ASSERT_OK(harness.sync(a));
    const auto review = ASSERT_OK(preview_project_sync(b.core(), b.project_id));
    ASSERT_EQ(review.downloads.size(), 1u);
    if (c.saved) {
      b.write("AGENTS.md", save);
      ASSERT_OK(b.core().evaluate_file_change(b.project_id, "AGENTS.md"));
    }
    auto item = answer("AGENTS.md", c.choice);
    // The review offers a file here only while it holds the content last synchronised.
    if (c.send_shown) item.shown_local_hash = review.downloads.front().base_hash;
    const size_t batches = harness.remote().pushed_batches.size();
    const bool deleting = c.choice == ReconciliationChoice::DeleteFromBoth;

    const auto result = ReconciliationService::resolve_reconciliation_items(b.core(), b.project_id, {item});

    if (c.outcome == Refused) {
      ASSERT_FALSE(result.has_value()) << "expected a refusal";
      EXPECT_EQ(result.error().code, ErrorCode::ConflictError);
      EXPECT_TRUE(result.error().message.contains("'AGENTS.md'")) << result.error().message;
      EXPECT_EQ(b.listing(), (Files{{"AGENTS.md", save}}));
      EXPECT_EQ(harness.remote().pushed_batches.size(), batches);
      EXPECT_EQ(harness.remote_files(), (Files{{"AGENTS.md", "a's edit\n"}}));
      return;
    }
    ASSERT_OK(result);
    if (deleting) {
      EXPECT_EQ(b.listing(), Files{});
      EXPECT_EQ(harness.remote_files(), Files{});
      return;
    }
    EXPECT_EQ(b.read("AGENTS.md"), "a's edit\n");
    const Files listing = b.listing();
    if (c.outcome == Applied) {
      EXPECT_EQ(listing.size(), 1u);
      return;
    }
    const auto copy = std::ranges::find_if(listing, [&](const auto& entry) { return entry.second == save; });
    ASSERT_NE(copy, listing.end());
    const auto history = ASSERT_OK(b.core().list_sync_activities(b.project_id, std::nullopt));
    EXPECT_TRUE(std::ranges::any_of(history, [&](const auto& row) { return row.summary.contains(copy->first); }));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
}  // namespace mq::service
