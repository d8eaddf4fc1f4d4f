/*
 * These tests run a project restore on device B, against an in-memory store shared with device A,
 * and check what ends up in B's folder, in the result and in B's database rows. The fixture leaves
 * B with one divergent file. Tests that use it mostly call its restore() helper, while table tests
 * whose cases spoil the store or folder build a new harness per case. When a preview matters, the
 * order is preview, then as_shown to copy its hashes into the options, then execute; a save placed
 * between those steps is what the hashes must reveal. Two plain tests at the end check backup
 * naming and path resolution without devices.
 */
#include "core/service/review/restore_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/synced_file.h"
#include "core/model/pending_change.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"
#include "support/waiting.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

// The seconds a backup made during the test can be named after: from now until the failure
// deadline, so a loaded machine that reaches the backup seconds later still finds them held.
std::vector<int64_t> backup_seconds_from_now() {
  // Whole seconds since the epoch, the unit restore_backup_name takes, so a name built here can
  // equal one the restore builds itself.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t span = std::chrono::duration_cast<std::chrono::seconds>(testing::failure_deadline()).count();
  std::vector<int64_t> seconds;
  // Both ends are included: a span of 30 seconds starting at 1000 gives 1000 to 1030, which is 31
  // entries.
  for (int64_t second = now; second <= now + span; ++second) seconds.push_back(second);
  return seconds;
}

// The remaining options keep their defaults, so no preview hashes are named; a test that needs
// them passes the result through as_shown.
RestoreOptions with_strategy(std::string path, RestoreStrategy strategy) {
  RestoreOptions options;
  options.strategies.emplace(std::move(path), strategy);
  return options;
}

// The options as the page sends them: naming the local file of every item the preview showed.
RestoreOptions as_shown(RestoreOptions options, const RestorePreview& preview) {
  // Items the preview found missing locally are entered too. That lets the restore tell a file
  // that turned up at such a path later from one the user was shown. The options come in by value,
  // so the const case tables stay unchanged.
  for (const auto& item : preview.items) options.shown_local_hashes[item.relative_path] = item.local_hash;
  return options;
}

// Both devices hold AGENTS.md and CLAUDE.md in sync; B then edits AGENTS.md locally, so a
// restore on B finds one divergent file.
class ProjectRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.start_with({{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}});
    // The edit comes after the devices are in sync and is not synced itself, so the store still
    // holds "agents v1\n" while B differs from it.
    b_.write("AGENTS.md", "edited on b\n");
  }

  // Unwraps two layers: the call may fail, and a call that succeeds may still hold an answer other
  // than a RestoreResult. Tests that expect an error call the service directly instead.
  RestoreResult restore(const std::optional<RestoreOptions>& options) {
    auto answer = RestoreService::execute_project_restore(b_.core(), b_.project_id, options);
    // The streamed text is evaluated only when the check fails, so error() is not called on an
    // answer that holds a value.
    EXPECT_TRUE(answer.has_value()) << answer.error().to_debug_text();
    if (!answer || !std::holds_alternative<RestoreResult>(*answer)) {
      // A fatal gtest assertion needs a void function, so the failure is recorded and an empty
      // result goes back; the caller then carries on with its own checks.
      ADD_FAILURE() << "the restore did not run";
      return {};
    }
    return std::get<RestoreResult>(*answer);
  }

  std::optional<model::FileState> file_state(std::string_view path) {
    auto state = b_.core().with_database(
        [&](storage::Database& db) { return storage::FileStateRepository::find(db, b_.project_id, path); });
    // A database error and a missing row both come back as nullopt, so a caller that needs the row
    // must check has_value() first.
    return state ? *state : std::nullopt;
  }

  // Must stay declared before a_ and b_: members are initialised in declaration order, and both
  // references are taken from the harness.
  TwoDeviceHarness harness_{SharedStore::InMemory};
  Device& a_ = harness_.a();
  Device& b_ = harness_.b();
};

TEST_F(ProjectRestore, PreviewComparesEveryManifestEntryWithTheFolder) {
  b_.remove("CLAUDE.md");
  // The path exists again after this, so a bare existence check would find something there; the
  // status has to depend on it being a file.
  fs::create_directories(b_.folder / "CLAUDE.md");
  const auto preview = ASSERT_OK(RestoreService::preview_project_restore(b_.core(), b_.project_id));
  EXPECT_EQ(preview.project_id, harness_.project_key());
  EXPECT_EQ(preview.remote_manifest_version, "1");
  // The count is checked before the map is built, because two items with the same path would
  // collapse into one map entry and go unnoticed.
  ASSERT_EQ(preview.items.size(), 2u);
  std::map<std::string, RestoreItemStatus> statuses;
  for (const auto& item : preview.items) statuses[item.relative_path] = item.status;
  // A folder where a file should be counts as missing.
  EXPECT_EQ(statuses, (std::map<std::string, RestoreItemStatus>{{"AGENTS.md", RestoreItemStatus::Divergent},
                                                                {"CLAUDE.md", RestoreItemStatus::New}}));
  EXPECT_TRUE(preview.requires_confirmation);
  EXPECT_EQ(preview.divergent_files_count, 1u);
  EXPECT_EQ(preview.new_files_count, 1u);
}

TEST_F(ProjectRestore, DivergentFilesWithoutOptionsStopBeforeAnythingIsWritten) {
  // Gives the restore a file it could bring back without conflict. That it is still missing
  // afterwards shows the refusal comes before the first write, not when the divergent file is
  // reached.
  b_.remove("CLAUDE.md");
  EXPECT_ERROR(RestoreService::execute_project_restore(b_.core(), b_.project_id, std::nullopt),
               ErrorCode::ConflictError,
               "Local divergent files detected. Explicit restore confirmation or resolution strategy required.");
  EXPECT_FALSE(b_.has("CLAUDE.md"));
  EXPECT_EQ(b_.read("AGENTS.md"), "edited on b\n");
}

TEST_F(ProjectRestore, StrategiesDecideEachDivergentFile) {
  struct Case {
    const char* name;
    RestoreOptions options;
    std::string agents_after;
    std::vector<std::string> skipped;
  };
  // The braces give the overwrite flag first and the per-file strategies second; the preview's
  // hashes are filled in by as_shown inside the loop.
  const Case cases[] = {
      {"no strategy, overwrite off", RestoreOptions{false, {}, {}}, "edited on b\n", {"AGENTS.md"}},
      {"no strategy, overwrite on", RestoreOptions{true, {}, {}}, "agents v1\n", {}},
      {"keep_local beats overwrite",
       RestoreOptions{true, {{"AGENTS.md", RestoreStrategy::KeepLocal}}, {}},
       "edited on b\n",
       {"AGENTS.md"}},
      {"overwrite strategy", with_strategy("AGENTS.md", RestoreStrategy::Overwrite), "agents v1\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the edit is put back each round. After "overwrite on" the
    // file holds "agents v1\n", and without this write the keep_local case would find nothing
    // divergent to skip. The preview has to follow the write so that its hash belongs to this
    // content.
    b_.write("AGENTS.md", "edited on b\n");
    const auto preview = ASSERT_OK(RestoreService::preview_project_restore(b_.core(), b_.project_id));
    const auto result = restore(as_shown(c.options, preview));
    EXPECT_EQ(b_.read("AGENTS.md"), c.agents_after);
    EXPECT_EQ(result.skipped_files, c.skipped);
    // Overwriting exactly the content the preview showed makes no backup, although the local text
    // is replaced.
    EXPECT_TRUE(result.backed_up_files.empty());
  }
}

// The user decides on what the preview showed; a save made after it was read is in neither the
// preview nor the choice, so it is never overwritten where no one can see it again.
TEST_F(ProjectRestore, ASaveMadeAfterThePreviewIsNeverLost) {
  struct Case {
    const char* name;
    std::string saved_path;
    RestoreOptions options;
    // When false, the options carry no hashes, so the restore cannot tell that the file changed
    // since the preview. It then has to move the file to a backup before writing.
    bool options_name_the_preview;
    // The save at its name; else it is the restore's backup of that file.
    bool save_left_in_place;
  };
  const Case cases[] = {
      {"overwrite of the divergent file shown", "AGENTS.md", with_strategy("AGENTS.md", RestoreStrategy::Overwrite),
       true, true},
      {"overwrite of every divergent file, one shown identical", "CLAUDE.md", RestoreOptions{true, {}, {}}, true, true},
      {"overwrite of a file the preview showed none of", "GEMINI.md", RestoreOptions{true, {}, {}}, true, true},
      {"overwrite not naming what the preview showed", "AGENTS.md",
       with_strategy("AGENTS.md", RestoreStrategy::Overwrite), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own devices, because a restore changes the folder and the rows that the
    // next case would start from.
    TwoDeviceHarness harness{SharedStore::InMemory};
    harness.start_with({{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}, {"GEMINI.md", "new v1\n"}});
    Device& b = harness.b();
    // With the removal below, the preview shows one file of each kind: AGENTS.md divergent,
    // CLAUDE.md identical and GEMINI.md missing. The first three cases each save over one of them.
    b.write("AGENTS.md", "edited on b\n");
    b.remove("GEMINI.md");
    const auto preview = ASSERT_OK(RestoreService::preview_project_restore(b.core(), b.project_id));
    // Has to come after the preview; earlier, the preview would hash this very save and the
    // restore would be right to overwrite it.
    b.write(c.saved_path, "saved after the preview\n");

    auto answer = RestoreService::execute_project_restore(
        b.core(), b.project_id, c.options_name_the_preview ? as_shown(c.options, preview) : c.options);
    ASSERT_TRUE(answer.has_value()) << answer.error().to_debug_text();
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(*answer));
    const auto& result = std::get<RestoreResult>(*answer);

    if (c.save_left_in_place) {
      EXPECT_EQ(b.read(c.saved_path), "saved after the preview\n");
      EXPECT_TRUE(result.backed_up_files.empty());
      EXPECT_EQ(result.status, SyncActivityStatus::Failed);
      // Only part of the message is matched, since it also carries counts and closing advice.
      EXPECT_NE(result.message.find(c.saved_path + " (it changed on disk since the preview"), std::string::npos)
          << result.message;
      continue;
    }
    // Reached only by the last case, whose path is AGENTS.md, which is why the store's text can be
    // written out here.
    EXPECT_EQ(b.read(c.saved_path), "agents v1\n");
    ASSERT_EQ(result.backed_up_files.size(), 1u) << result.message;
    EXPECT_EQ(result.backed_up_files.front().first, c.saved_path);
    EXPECT_EQ(b.read(result.backed_up_files.front().second), "saved after the preview\n");
  }
}

TEST_F(ProjectRestore, BackupNeverReplacesAnEarlierBackup) {
  // Earlier backups already stand where the new one would go, whichever second it is made in.
  const auto held = backup_seconds_from_now();
  // Attempt 0 gives the plain name without a counter, so holding it for each possible second
  // pushes the restore on to attempt 1.
  for (int64_t seconds : held) b_.write(restore_backup_name("AGENTS.md", seconds, 0), "older backup\n");

  const auto result = restore(with_strategy("AGENTS.md", RestoreStrategy::BackupLocal));

  ASSERT_EQ(result.backed_up_files.size(), 1u);
  const auto& [path, backup] = result.backed_up_files.front();
  EXPECT_EQ(path, "AGENTS.md");
  EXPECT_EQ(b_.read(backup), "edited on b\n");
  // The suffix proves the counter was used: a plain name ends in a dot and the full seconds value,
  // which is far longer than one digit.
  EXPECT_TRUE(backup.ends_with(".1")) << backup;
  EXPECT_EQ(b_.read("AGENTS.md"), "agents v1\n");
  // The local copy is listed as a conflict copy: tracked, and named in the history.
  const auto tracked = ASSERT_OK(b_.core().with_database(
      [&](storage::Database& db) { return storage::TrackedContextRepository::list_for_project(db, b_.project_id); }));
  EXPECT_TRUE(std::ranges::any_of(tracked, [&](const auto& row) { return row.relative_path == backup; })) << backup;
  const auto history = ASSERT_OK(b_.core().with_database(
      [&](storage::Database& db) { return storage::SyncActivityRepository::list_for_project(db, b_.project_id, 20); }));
  EXPECT_TRUE(std::ranges::any_of(history, [&](const auto& row) {
    return row.status == SyncActivityStatus::Conflict && row.summary.contains(backup);
  }));
  // Uses the list taken at the start. Computing it again would begin at a later second and reach
  // names that were never written.
  for (int64_t seconds : held) EXPECT_EQ(b_.read(restore_backup_name("AGENTS.md", seconds, 0)), "older backup\n");
}

// Fault: the other device held the backup of a file at the project's top for a review on every
// pass ("Nothing was synced"), as it did the backups of a resolution.
TEST_F(ProjectRestore, ABackupReachesTheOtherDeviceAndSettles) {
  const auto result = restore(with_strategy("AGENTS.md", RestoreStrategy::BackupLocal));
  ASSERT_EQ(result.backed_up_files.size(), 1u);
  const std::string backup = result.backed_up_files.front().second;

  // B goes first so that its backup is in the store when A syncs.
  ASSERT_OK(harness_.sync(b_));
  ASSERT_OK(harness_.sync(a_));

  // Whole listings are compared, so a leftover or missing file on either device fails as surely as
  // wrong content.
  const Files all{{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}, {backup, "edited on b\n"}};
  EXPECT_EQ(a_.listing(), all);
  EXPECT_EQ(b_.listing(), all);
  // A second round on both devices: if the backup were still held back or seen as new, one of them
  // would report something other than no changes.
  for (Device* device : {&a_, &b_}) {
    EXPECT_EQ(ASSERT_OK(harness_.sync(*device)).message, "Project is up to date (no changes to sync)") << device->name;
  }
}

// A local file over the size limit cannot be compared with what the preview saw, so it is
// never simply written over: an overwrite moves it to its backup first, and the restore goes on.
TEST_F(ProjectRestore, OverwritingAFileOverTheSizeLimitKeepsItAsABackup) {
  // One byte over the limit, the smallest size that counts as too large.
  const std::string big(domain::kSyncedFileMaxBytes + 1, 'x');
  b_.write("AGENTS.md", big);

  const auto result = restore(RestoreOptions{true, {}, {}});

  EXPECT_EQ(result.status, SyncActivityStatus::Success) << result.message;
  EXPECT_EQ(b_.read("AGENTS.md"), "agents v1\n");
  ASSERT_EQ(result.backed_up_files.size(), 1u);
  EXPECT_EQ(result.backed_up_files.front().first, "AGENTS.md");
  // Compared, not printed: a failure would print both megabytes.
  EXPECT_TRUE(b_.read(result.backed_up_files.front().second) == big);
  // CLAUDE.md was never touched on B, yet it is listed: a file that already matches the store
  // counts as restored.
  EXPECT_EQ(result.restored_files, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
}

TEST_F(ProjectRestore, FailedBackupLeavesTheLocalFileAsItIs) {
  // Every name the backup could take is held: the file cannot be moved aside.
  for (int64_t seconds : backup_seconds_from_now())
    for (int attempt = 0; attempt < 100; ++attempt) b_.write(restore_backup_name("AGENTS.md", seconds, attempt), "x");

  const auto result = restore(with_strategy("AGENTS.md", RestoreStrategy::BackupLocal));

  EXPECT_EQ(b_.read("AGENTS.md"), "edited on b\n");
  // The file whose backup failed is reported as skipped, and the failure does not stop CLAUDE.md
  // from being handled.
  EXPECT_EQ(result.skipped_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_TRUE(result.backed_up_files.empty());
  EXPECT_EQ(result.restored_files, std::vector<std::string>{"CLAUDE.md"});
}

TEST_F(ProjectRestore, RestoredFileOutlivesItsStaleQueuedDeletion) {
  // B deleted AGENTS.md and the watcher queued the deletion; the user then restores instead.
  b_.remove("AGENTS.md");
  // The row goes straight into the queue, so the test does not depend on when a watcher would
  // notice the removal.
  auto deletion =
      ASSERT_OK(model::PendingChange::create(b_.project_id, "AGENTS.md", model::ChangeType::Delete, std::nullopt));
  ASSERT_OK(b_.core().with_database(
      [&](storage::Database& db) { return storage::PendingQueueRepository::insert(db, deletion); }));

  // No options are needed here: AGENTS.md is missing rather than divergent, so there is nothing to
  // confirm.
  const auto result = restore(std::nullopt);
  EXPECT_EQ(result.restored_files, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
  const auto state = file_state("AGENTS.md");
  ASSERT_TRUE(state.has_value());
  // The recorded base must be the restored content, or the next pass would take the file for a
  // local change.
  EXPECT_EQ(state->base_hash, util::compute_content_hash("agents v1\n"));

  // If the restore had left the queued deletion in force, this pass would remove the file from the
  // store and A would lose it in its own sync below.
  const auto synced = ASSERT_OK(harness_.sync(b_));
  EXPECT_TRUE(synced.deleted_files.empty());
  EXPECT_EQ(harness_.remote_files().count("AGENTS.md"), 1u);
  ASSERT_OK(harness_.sync(a_));
  EXPECT_EQ(a_.read("AGENTS.md"), "agents v1\n");
}

TEST_F(ProjectRestore, CopyNotMatchingItsManifestHashIsNotRestored) {
  // The store's bytes changed behind its manifest: writing them would record a wrong base.
  harness_.remote().files[harness_.project_key()]["CLAUDE.md"] = "tampered\n";
  b_.remove("CLAUDE.md");
  // With overwrite off, the divergent AGENTS.md is skipped, which leaves CLAUDE.md as the one
  // candidate and lets the restored list be checked as empty.
  const auto result = restore(RestoreOptions{false, {}, {}});
  EXPECT_FALSE(b_.has("CLAUDE.md"));
  EXPECT_EQ(result.restored_files, std::vector<std::string>{});
}

TEST_F(ProjectRestore, BackupIsOnlyMadeOnceTheStoreCopyIsAtHand) {
  // Moving the local file aside before the store's copy is known to be good would leave the
  // path empty when that copy fails, and the next pass would read the gap as a deletion.
  struct Case {
    const char* name;
    // A plain function pointer, so the case lambdas cannot capture and receive the harness as an
    // argument.
    void (*spoil)(TwoDeviceHarness& harness);
  };
  const Case cases[] = {
      {"the store's copy differs from its manifest",
       [](TwoDeviceHarness& harness) { harness.remote().files[harness.project_key()]["AGENTS.md"] = "tampered\n"; }},
      {"the store cannot deliver the copy",
       [](TwoDeviceHarness& harness) { harness.remote().failing_paths.insert("AGENTS.md"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDeviceHarness harness{SharedStore::InMemory};
    harness.start_with({{"AGENTS.md", "agents v1\n"}});
    Device& b = harness.b();
    b.write("AGENTS.md", "edited on b\n");
    // Must come after start_with, which needs an intact store to bring both devices in sync.
    c.spoil(harness);

    auto answer = RestoreService::execute_project_restore(b.core(), b.project_id,
                                                          with_strategy("AGENTS.md", RestoreStrategy::BackupLocal));
    ASSERT_TRUE(answer.has_value()) << answer.error().to_debug_text();
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(*answer));
    const auto& result = std::get<RestoreResult>(*answer);
    EXPECT_TRUE(result.restored_files.empty());
    EXPECT_TRUE(result.backed_up_files.empty());
    // The whole folder is compared, so this also rules out a stray backup beside the untouched
    // file.
    EXPECT_EQ(b.listing(), (Files{{"AGENTS.md", "edited on b\n"}}));
  }
}

// Only a restore that brought back every file asked for is a success; any other names the
// files left behind and why, so the page never reports it done.
TEST_F(ProjectRestore, AFileNotBroughtBackMakesTheRestoreNoSuccessAndIsNamed) {
  struct Case {
    const char* name;
    void (*spoil)(TwoDeviceHarness& harness, Device& b);
    RestoreOptions options;
    std::string message;
  };
  // The total counts files asked for, not files in the manifest. With overwrite off, the divergent
  // AGENTS.md is kept by choice and only CLAUDE.md remains, giving "1 of 1 file". With overwrite
  // on, or a backup strategy for AGENTS.md, both files are asked for and the text becomes "1 of 2
  // files".
  const Case cases[] = {
      {"the store cannot deliver the copy",
       [](TwoDeviceHarness& harness, Device&) { harness.remote().failing_paths.insert("CLAUDE.md"); },
       RestoreOptions{false, {}, {}},
       "1 of 1 file could not be restored: CLAUDE.md (the store could not deliver it). Nothing local was lost; try "
       "the restore again."},
      {"the store's copy differs from its manifest",
       [](TwoDeviceHarness& harness, Device&) {
         harness.remote().files[harness.project_key()]["CLAUDE.md"] = "tampered\n";
       },
       RestoreOptions{true, {}, {}},
       "1 of 2 files could not be restored: CLAUDE.md (the store's copy is not the one its manifest lists). Nothing "
       "local was lost; try the restore again."},
      {"the local file cannot be backed up",
       [](TwoDeviceHarness&, Device& b) {
         // The seconds are worked out when the case runs, not when the table is built, so the held
         // names begin right before the restore.
         for (int64_t seconds : backup_seconds_from_now())
           for (int attempt = 0; attempt < 100; ++attempt)
             b.write(restore_backup_name("AGENTS.md", seconds, attempt), "x");
       },
       with_strategy("AGENTS.md", RestoreStrategy::BackupLocal),
       "1 of 2 files could not be restored: AGENTS.md (the local file could not be backed up first). Nothing local "
       "was lost; try the restore again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDeviceHarness harness{SharedStore::InMemory};
    harness.start_with({{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}});
    Device& b = harness.b();
    b.write("AGENTS.md", "edited on b\n");
    b.remove("CLAUDE.md");
    c.spoil(harness, b);

    auto answer = RestoreService::execute_project_restore(b.core(), b.project_id, c.options);
    ASSERT_TRUE(answer.has_value()) << answer.error().to_debug_text();
    ASSERT_TRUE(std::holds_alternative<RestoreResult>(*answer));
    const auto& result = std::get<RestoreResult>(*answer);
    EXPECT_EQ(result.status, SyncActivityStatus::Failed);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST_F(ProjectRestore, ARestoreOfEveryFileAskedForIsASuccessEvenWithFilesKeptByChoice) {
  b_.remove("CLAUDE.md");
  const auto result = restore(with_strategy("AGENTS.md", RestoreStrategy::KeepLocal));
  EXPECT_EQ(result.status, SyncActivityStatus::Success);
  EXPECT_EQ(result.message, "Restore completed successfully");
  // A failed backup lists its file here as well, so skipped_files alone does not tell a choice
  // from a failure; the status does.
  EXPECT_EQ(result.skipped_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(result.restored_files, std::vector<std::string>{"CLAUDE.md"});
}

TEST(RestoreBackupName, ALongNameGivesUpItsEndNeverTheBackupTail) {
  // The name has 253 characters and the tail ".bak.1765000000.3" has 17, together 270. To fit 255,
  // the last 15 characters of the name go, ".md" among them, and 238 remain.
  const std::string name = std::string(250, 'a') + ".md";
  const std::string backup = restore_backup_name("docs/" + name, 1765000000, 3);
  ASSERT_TRUE(backup.starts_with("docs/"));
  // Drops "docs/", since the 255 limit applies to the file name and not to the whole path.
  const std::string backup_name = backup.substr(5);
  EXPECT_EQ(backup_name.size(), 255u);
  EXPECT_TRUE(backup_name.ends_with(".bak.1765000000.3"));
  EXPECT_TRUE(name.starts_with(backup_name.substr(0, backup_name.size() - 17)));
  // A short name is kept whole, and attempt 0 adds no counter.
  EXPECT_EQ(restore_backup_name("AGENTS.md", 1765000000, 0), "AGENTS.md.bak.1765000000");
}

TEST(RemoteManifestPath, RefusesWhatCouldLeaveTheFolder) {
  testing::TempDir dir;
  struct Case {
    const char* path;
    // Empty means the path must resolve; otherwise it is the exact error code expected.
    std::optional<ErrorCode> error;
  };
  // The refusals go beyond paths that really leave the folder: "notes..md" is turned down for its
  // two dots, and a percent-encoded slash is treated like a plain one. An empty path is a
  // validation error, not a security one.
  const Case cases[] = {
      {"AGENTS.md", std::nullopt},
      {".cursor/rules/a.mdc", std::nullopt},
      {"../outside.md", ErrorCode::SecurityViolation},
      {"notes..md", ErrorCode::SecurityViolation},
      {"/etc/passwd", ErrorCode::SecurityViolation},
      {"%2Fetc%2Fpasswd", ErrorCode::SecurityViolation},
      {"", ErrorCode::ValidationError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = resolve_remote_manifest_path(dir.path(), c.path);
    if (!c.error) {
      EXPECT_TRUE(resolved.has_value()) << resolved.error().to_debug_text();
    } else {
      // Fatal, because reading error() below is only valid when the call failed; it also ends the
      // remaining cases.
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().code, *c.error) << resolved.error().to_debug_text();
    }
  }
}

TEST_F(ProjectRestore, DiscoveryReturnsTheManifestOrNone) {
  const auto found = ASSERT_OK(RestoreService::discover_remote_context(b_.core(), b_.project_id));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, harness_.remote_manifest());
  // A store without a manifest is a successful answer holding nothing, not an error, so callers
  // must check both layers.
  harness_.remote().manifests.clear();
  EXPECT_EQ(ASSERT_OK(RestoreService::discover_remote_context(b_.core(), b_.project_id)), std::nullopt);
}

}  // namespace
}  // namespace mq::service
