// The engine's promise under everything that goes wrong besides a second device in the same
// moment: saves inside the writer's window, stores that lose writes or their manifest, damaged
// manifests, projects moved to another store, files from elsewhere and files too large. At
// every step the bytes a user wrote last stay where the user can see them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/cloud_manifest.h"
#include "core/model/conflict.h"
#include "core/model/restore.h"
#include "core/service/connections/provider_service.h"
#include "core/service/context/context_enrolment.h"
#include "core/service/context/context_service.h"
#include "core/service/review/conflict_service.h"
#include "core/service/review/manifest_rebuild.h"
#include "core/service/review/reconciliation_service.h"
#include "core/service/review/remote_preview.h"
#include "core/service/review/restore_service.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "support/connection_rows.h"
#include "support/request_faults.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

constexpr std::string_view kSafetyUpToDate = "Project is up to date (no changes to sync)";

model::CommitResult safety_sync_ok(TwoDeviceHarness& harness, Device& device) {
  auto result = harness.sync(device);
  EXPECT_TRUE(result.has_value()) << device.name << ": " << result.error().to_debug_text();
  return result ? *result : model::CommitResult{};
}

std::optional<model::FileState> safety_file_state(Device& device, std::string_view path) {
  auto state = device.core().with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::find(db, device.project_id, path); });
  return state ? *state : std::nullopt;
}

bool safety_conflict_on(const model::CommitResult& result, std::string_view path) {
  for (const auto& conflict : result.conflicts) {
    if (conflict.relative_path == path) return true;
  }
  return false;
}

fs::path safety_manifest_path(const TwoDeviceHarness& harness) {
  return harness.store_folder() / "projects" / harness.project_key() / "manifest.json";
}

void safety_overwrite(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string safety_read_file(const fs::path& path) {
  auto bytes = util::read_whole_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

// ---- Saves inside the writer's window -----------------------------------------------------

// One operation that writes or deletes a file of device B, with the file hook that puts the
// user's save into its window.
struct SafetyWriterCase {
  std::string name;
  std::function<void(TwoDeviceHarness&)> prepare;
  bool hooks_the_deletion = false;
  std::function<void(TwoDeviceHarness&)> run;
};

TEST(SyncSafety, ASaveInsideTheWindowOfEveryWriterAndDeleterSurvives) {
  const auto conflict_on_b = [](TwoDeviceHarness& harness) {
    harness.a().write("AGENTS.md", "from a\n");
    harness.b().write("AGENTS.md", "from b\n");
    safety_sync_ok(harness, harness.a());
    ASSERT_EQ(safety_sync_ok(harness, harness.b()).status, SyncActivityStatus::Conflict);
  };
  const auto resolve_on_b = [](model::ConflictResolutionChoice choice) {
    return [choice](TwoDeviceHarness& harness) {
      (void)ConflictService::resolve_project_conflict(harness.b().core(), harness.b().project_id, "AGENTS.md", choice);
    };
  };
  const SafetyWriterCase cases[] = {
      {"a download of the sync pass",
       [](TwoDeviceHarness& harness) {
         harness.a().write("AGENTS.md", "from a\n");
         safety_sync_ok(harness, harness.a());
       },
       false, [](TwoDeviceHarness& harness) { (void)harness.sync(harness.b()); }},
      {"a local deletion of the sync pass",
       [](TwoDeviceHarness& harness) {
         harness.a().remove("AGENTS.md");
         safety_sync_ok(harness, harness.a());
       },
       true, [](TwoDeviceHarness& harness) { (void)harness.sync(harness.b()); }},
      {"applying a remote preview",
       [](TwoDeviceHarness& harness) {
         harness.set_policy(harness.b(), model::RemoteIngestPolicy::PromptAlways);
         harness.a().write("AGENTS.md", "from a\n");
         safety_sync_ok(harness, harness.a());
         safety_sync_ok(harness, harness.b());
       },
       false,
       [](TwoDeviceHarness& harness) {
         (void)RemotePreviewService::apply_remote_preview_to_disk(harness.b().core(), harness.b().project_id,
                                                                  std::vector<std::string>{"AGENTS.md"});
       }},
      {"a restore", [](TwoDeviceHarness& harness) { harness.b().write("AGENTS.md", "diverged on b\n"); }, false,
       [](TwoDeviceHarness& harness) {
         (void)RestoreService::execute_project_restore(harness.b().core(), harness.b().project_id,
                                                       model::RestoreOptions{true, {}, {}});
       }},
      {"keeping the remote side of a conflict", conflict_on_b, false,
       resolve_on_b({model::ConflictResolutionChoice::Kind::KeepRemote, ""})},
      {"writing a merge", conflict_on_b, false,
       resolve_on_b({model::ConflictResolutionChoice::Kind::Merge, "merged\n"})},
      {"writing a merge of the text the dialog showed", conflict_on_b, false,
       resolve_on_b(
           {model::ConflictResolutionChoice::Kind::Merge, "merged\n", util::compute_content_hash("from b\n")})},
      {"restoring a file locally", [](TwoDeviceHarness& harness) { harness.b().write("AGENTS.md", "diverged on b\n"); },
       false,
       [](TwoDeviceHarness& harness) {
         (void)ReconciliationService::resolve_reconciliation_items(
             harness.b().core(), harness.b().project_id, {{"AGENTS.md", model::ReconciliationChoice::RestoreLocally}});
       }},
      {"deleting a file from both sides", [](TwoDeviceHarness&) {}, true,
       [](TwoDeviceHarness& harness) {
         (void)ReconciliationService::resolve_reconciliation_items(
             harness.b().core(), harness.b().project_id, {{"AGENTS.md", model::ReconciliationChoice::DeleteFromBoth}});
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    harness.start_with({{"AGENTS.md", "base\n"}});
    row.prepare(harness);
    Device& b = harness.b();
    bool saved = false;
    const auto save = [&] {
      b.write("AGENTS.md", "saved on b during the write\n");
      saved = true;
    };
    if (row.hooks_the_deletion) {
      b.writer_ops->before_remove = [&](const fs::path&) { save(); };
    } else {
      b.writer_ops->before_sync = save;
    }
    row.run(harness);
    ASSERT_TRUE(saved) << "the operation did not write through the engine's writer";
    EXPECT_EQ(b.read("AGENTS.md"), "saved on b during the write\n");
    // Nothing recorded the save as synchronised: the next pass carries it or shows a conflict.
    const auto next = safety_sync_ok(harness, b);
    EXPECT_TRUE(next.status == SyncActivityStatus::Conflict ||
                harness.remote_files().at("AGENTS.md") == "saved on b during the write\n")
        << next.message;
    EXPECT_EQ(b.read("AGENTS.md"), "saved on b during the write\n");
  }
}

// True when the bytes are somewhere a user sees them: a file of either device (conflict copies
// included) or the store.
bool safety_bytes_visible(TwoDeviceHarness& harness, std::string_view bytes) {
  const auto in = [&](const Files& files) {
    return std::ranges::any_of(files, [&](const auto& entry) { return entry.second == bytes; });
  };
  return in(harness.a().listing()) || in(harness.b().listing()) || in(harness.remote_files());
}

// Which instant of a download B's user saves at.
struct SafetyDownloadInstant {
  std::string name;
  std::function<void(testing::HookableFileOps&, std::function<void()>)> arm;
};

TEST(SyncSafety, ASaveAtEveryInstantOfADownloadKeepsBothDevicesEdits) {
  const SafetyDownloadInstant instants[] = {
      {"before the swap", [](auto& ops, auto save) { ops.before_sync = save; }},
      {"right after the swap", [](auto& ops, auto save) { ops.after_exchange = save; }},
      {"after the old copy is removed",
       [](auto& ops, auto save) { ops.after_remove = [save](const fs::path&) { save(); }; }},
  };
  for (const auto& instant : instants) {
    SCOPED_TRACE(instant.name);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    Device& a = harness.a();
    Device& b = harness.b();
    harness.start_with({{"AGENTS.md", "base\n"}});
    a.write("AGENTS.md", "from a\n");
    safety_sync_ok(harness, a);

    // B's editor still holds the old text and saves it while the pass brings A's edit in.
    bool saved = false;
    instant.arm(*b.writer_ops, [&] {
      b.write("AGENTS.md", "saved on b\n");
      saved = true;
    });
    (void)harness.sync(b);
    ASSERT_TRUE(saved);
    EXPECT_EQ(b.read("AGENTS.md"), "saved on b\n");

    // The save was not built on A's edit: the next passes show a conflict instead of writing
    // one edit over the other.
    const auto next = safety_sync_ok(harness, b);
    EXPECT_EQ(next.status, SyncActivityStatus::Conflict) << next.message;
    safety_sync_ok(harness, a);
    EXPECT_TRUE(safety_bytes_visible(harness, "from a\n"));
    EXPECT_TRUE(safety_bytes_visible(harness, "saved on b\n"));
    EXPECT_EQ(b.read("AGENTS.md"), "saved on b\n");
  }
}

// ---- Stores that misbehave ----------------------------------------------------------------

// Turns the store's acceptance of writes off (the answer still says success) or back on.
void safety_lose_writes(TwoDeviceHarness& harness, bool lose) {
  switch (harness.store()) {
    case SharedStore::LocalFolder:
      harness.a().store_ops->lose_renames = lose;
      break;
    case SharedStore::Dropbox:
      harness.dropbox().drop_uploads(lose);
      break;
    case SharedStore::GoogleDrive:
      harness.google_drive().drop_uploads(lose);
      break;
    case SharedStore::InMemory:
      break;
    case SharedStore::GitHub:
      // The GitHub fake has no way to take a write and keep nothing of it.
      ADD_FAILURE() << "the GitHub fake cannot lose writes";
      break;
  }
}

class MisbehavingStore : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, MisbehavingStore,
                         ::testing::Values(SharedStore::LocalFolder, SharedStore::Dropbox, SharedStore::GoogleDrive),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

TEST_P(MisbehavingStore, AWriteTheStoreDidNotKeepIsNeverRecordedAsSynchronised) {
  TwoDeviceHarness harness(GetParam());
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  a.write("AGENTS.md", "v2 from a\n");
  safety_lose_writes(harness, true);

  const auto lost = harness.sync(a);
  ASSERT_FALSE(lost.has_value()) << "a push the store did not keep was reported as done";
  EXPECT_EQ(safety_file_state(a, "AGENTS.md")->base_hash, util::compute_content_hash("v1\n"));
  safety_lose_writes(harness, false);

  // Neither device brings the store's older copy back over the edit.
  EXPECT_EQ(safety_sync_ok(harness, b).message, kSafetyUpToDate);
  safety_sync_ok(harness, a);
  EXPECT_EQ(a.read("AGENTS.md"), "v2 from a\n");
  safety_sync_ok(harness, b);
  EXPECT_EQ(b.read("AGENTS.md"), "v2 from a\n");
  testing::expect_store_consistent(harness);
}

class StoreCuttingAnswers : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, StoreCuttingAnswers,
                         ::testing::Values(SharedStore::Dropbox, SharedStore::GoogleDrive, SharedStore::GitHub),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// The answer to one request of a pass cut off halfway (the connection closed), each request
// in turn: the pass fails as a request that failed, never as a damaged manifest (which stops
// every pass until the user rebuilds it), and the next pass is up to date.
TEST_P(StoreCuttingAnswers, AnAnswerCutOffIsAFailedRequestNeverADamagedManifest) {
  TwoDeviceHarness harness(GetParam());
  Device& a = harness.a();
  harness.start_with({{"AGENTS.md", "v1\n"}, {".agents/guide.md", "guide\n"}});
  // Ends at the first pass that made no more requests than the one cut.
  for (int cut = 0; cut < 100; ++cut) {
    SCOPED_TRACE(fmt::format("the answer to request {} cut off", cut));
    auto asked = std::make_shared<std::atomic<int>>(0);
    harness.service().fail_requests([asked, cut] {
      return asked->fetch_add(1) == cut ? testing::RequestFault{testing::RequestFault::Kind::CutAnswer}
                                        : testing::RequestFault{};
    });
    const auto pass = harness.sync(a);
    harness.service().fail_requests(nullptr);
    if (!pass) {
      EXPECT_EQ(pass.error().code, ErrorCode::ProviderError) << pass.error().to_debug_text();
    } else {
      EXPECT_EQ(pass->message, kSafetyUpToDate);
    }
    EXPECT_EQ(safety_sync_ok(harness, a).message, kSafetyUpToDate);
    if (asked->load() <= cut) return;
  }
  ADD_FAILURE() << "a pass that never ends its requests";
}

class StoreReadLimit : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, StoreReadLimit,
                         ::testing::Values(SharedStore::Dropbox, SharedStore::GoogleDrive, SharedStore::GitHub),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// The clients read answers up to a limit (32 MB; here 24 KB). A project that grows past what one
// manifest can hold within it is refused before its push writes anything: a manifest written
// that large would stop every pass of every device at its first read, with no pass left to
// shrink it. Until the project is made smaller, both devices go on with the manifest they read.
TEST_P(StoreReadLimit, AManifestTooLargeToReadBackIsNeverWritten) {
  testing::DeviceSettings small;
  small.max_answer_bytes = 24 * 1024;
  const testing::SharedService service = testing::SharedService::for_store(GetParam());
  testing::TempDir scratch;
  TwoDeviceHarness harness(GetParam(), scratch.path(), true, service, small, small);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  const auto before = harness.remote_manifest();
  ASSERT_TRUE(before.has_value());
  for (int note = 0; note < 120; ++note) a.write(fmt::format(".agents/notes/note-{:03}.md", note), "a note\n");

  const auto grown = harness.sync(a);
  ASSERT_FALSE(grown.has_value()) << "a manifest no device can read back was written: " << grown->message;
  EXPECT_EQ(grown.error().code, ErrorCode::ProviderError) << grown.error().to_debug_text();
  EXPECT_THAT(grown.error().message, ::testing::HasSubstr("too large")) << grown.error().to_debug_text();
  EXPECT_EQ(harness.remote_manifest(), before);
  EXPECT_FALSE(harness.stored_at(".agents/notes/note-000.md").has_value()) << "the refused push wrote its files";
  const auto note_state = safety_file_state(a, ".agents/notes/note-000.md");
  EXPECT_FALSE(note_state && note_state->base_hash) << "a file recorded as synchronised through a refused push";

  // The other device still reads the store and syncs its own edits through it.
  b.write("AGENTS.md", "v2 from b\n");
  EXPECT_EQ(safety_sync_ok(harness, b).status, SyncActivityStatus::Success);
  for (int note = 0; note < 120; ++note) a.remove(fmt::format(".agents/notes/note-{:03}.md", note));
  safety_sync_ok(harness, a);
  EXPECT_EQ(a.read("AGENTS.md"), "v2 from b\n");
}

// A store that answers every upload with success and confirms nothing: the engine reads the
// files back before it trusts them, in the pass and in every other push.
TEST(SyncSafety, AStoreThatConfirmsNothingIsReadBackBeforeAnyBaseIsRecorded) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  a.write("AGENTS.md", "v2 from a\n");
  harness.remote().lose_uploads = true;

  const auto lost = harness.sync(a);
  ASSERT_FALSE(lost.has_value()) << "a push the store did not keep was reported as done";
  EXPECT_EQ(safety_file_state(a, "AGENTS.md")->base_hash, util::compute_content_hash("v1\n"));
  harness.remote().lose_uploads = false;

  // The manifest it wrote lists the edit the store does not hold: the next pass sends it again
  // instead of taking the manifest's word, and then the other device gets it.
  safety_sync_ok(harness, a);
  EXPECT_EQ(harness.remote_files().at("AGENTS.md"), "v2 from a\n");
  EXPECT_EQ(safety_file_state(a, "AGENTS.md")->base_hash, util::compute_content_hash("v2 from a\n"));
  safety_sync_ok(harness, b);
  EXPECT_EQ(b.read("AGENTS.md"), "v2 from a\n");

  // The same for a conflict resolved by keeping this device's side.
  a.write("AGENTS.md", "v3 from a\n");
  b.write("AGENTS.md", "v3 from b\n");
  safety_sync_ok(harness, a);
  ASSERT_EQ(safety_sync_ok(harness, b).status, SyncActivityStatus::Conflict);
  harness.remote().lose_uploads = true;
  EXPECT_FALSE(ConflictService::resolve_project_conflict(b.core(), b.project_id, "AGENTS.md",
                                                         {model::ConflictResolutionChoice::Kind::KeepLocal, ""})
                   .has_value());
  EXPECT_NE(safety_file_state(b, "AGENTS.md")->base_hash, util::compute_content_hash("v3 from b\n"));
  EXPECT_EQ(b.read("AGENTS.md"), "v3 from b\n");
}

class ManifestlessStore : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, ManifestlessStore, ::testing::Values(SharedStore::InMemory, SharedStore::LocalFolder),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

void safety_drop_manifest(TwoDeviceHarness& harness) {
  if (harness.store() == SharedStore::InMemory) {
    harness.remote().manifests.erase(harness.project_key());
  } else {
    fs::remove(safety_manifest_path(harness));
  }
}

// A push outside the pass on a store that lost its manifest lists every file the store holds.
TEST_P(ManifestlessStore, AResolutionOrAMoveWritesAManifestOfEveryFile) {
  TwoDeviceHarness harness(GetParam());
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "base\n"}, {"CLAUDE.md", "claude\n"}, {"GEMINI.md", "gemini\n"}});
  a.write("AGENTS.md", "from a\n");
  b.write("AGENTS.md", "from b\n");
  safety_sync_ok(harness, a);
  ASSERT_EQ(safety_sync_ok(harness, b).status, SyncActivityStatus::Conflict);
  safety_drop_manifest(harness);

  ASSERT_TRUE(
      ConflictService::resolve_project_conflict(b.core(), b.project_id, "AGENTS.md", model::ConflictResolutionChoice{})
          .has_value());
  testing::expect_store_consistent(harness);
  EXPECT_EQ(harness.remote_manifest()->tracked_resources.size(), 3u);
  safety_sync_ok(harness, a);
  EXPECT_EQ(a.listing(), (Files{{"AGENTS.md", "from b\n"}, {"CLAUDE.md", "claude\n"}, {"GEMINI.md", "gemini\n"}}));

  // The same for a move written by a reconciliation.
  safety_drop_manifest(harness);
  fs::create_directories(b.folder / ".claude");
  fs::rename(b.folder / "CLAUDE.md", b.folder / ".claude/CLAUDE.md");
  ASSERT_TRUE(
      ReconciliationService::resolve_reconciliation_items(
          b.core(), b.project_id, {{"CLAUDE.md", model::ReconciliationChoice::ApplyMoveOrRename, ".claude/CLAUDE.md"}})
          .has_value());
  testing::expect_store_consistent(harness);
  EXPECT_EQ(harness.remote_files(),
            (Files{{"AGENTS.md", "from b\n"}, {".claude/CLAUDE.md", "claude\n"}, {"GEMINI.md", "gemini\n"}}));
}

TEST(SyncSafety, AMoveWhosePushFailedIsCarriedByTheNextPass) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "guide\n"}});
  fs::create_directories(b.folder / "docs");
  fs::rename(b.folder / "AGENTS.md", b.folder / "docs/guide.md");
  harness.remote().next_push_failure = AppError(ErrorCode::ProviderError, "the store is away");
  const auto failed = ReconciliationService::resolve_reconciliation_items(
      b.core(), b.project_id, {{"AGENTS.md", model::ReconciliationChoice::ApplyMoveOrRename, "docs/guide.md"}});
  ASSERT_FALSE(failed.has_value());

  safety_sync_ok(harness, b);
  EXPECT_EQ(harness.remote_files(), (Files{{"docs/guide.md", "guide\n"}}));
  testing::expect_store_consistent(harness);
  EXPECT_EQ(b.listing(), (Files{{"docs/guide.md", "guide\n"}}));
}

// ---- Projects moved to another store ------------------------------------------------------

// A second local-folder connection on both devices, over `folder`.
constexpr std::string_view kSafetySecondConnection = "5b0e4b8e-8f7e-4a53-9a43-7d3c2f7d0c22";

// It becomes the active one, as the page makes a connection a project is switched to.
void safety_add_second_store(Device& device, const fs::path& folder) {
  fs::create_directories(folder);
  ASSERT_TRUE(device.core()
                  .with_database([&](storage::Database& db) -> VoidResult {
                    MQ_TRY(db.execute("UPDATE storage_connections SET is_active = 0"));
                    return testing::insert_connection_row(db, kSafetySecondConnection, model::ProviderType::ICloudDrive,
                                                          true, folder.string());
                  })
                  .has_value());
}

TEST(SyncSafety, MigratingOntoAStoreThatHoldsTheProjectNeverWritesOverIt) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}, {"CLAUDE.md", "claude\n"}});
  const fs::path second = harness.root() / "second-store";
  safety_add_second_store(a, second);
  safety_add_second_store(b, second);

  ASSERT_TRUE(ProviderService::switch_storage_provider(a.core(), a.project_id, kSafetySecondConnection,
                                                       model::MigrationMode::Migrate)
                  .has_value());
  a.write("AGENTS.md", "v2 from a\n");
  a.write("GEMINI.md", "new on a\n");
  safety_sync_ok(harness, a);

  ASSERT_TRUE(ProviderService::switch_storage_provider(b.core(), b.project_id, kSafetySecondConnection,
                                                       model::MigrationMode::Migrate)
                  .has_value());
  // A's edit and new file stay on A, and B is shown the difference instead of silently
  // overwriting either side.
  safety_sync_ok(harness, a);
  EXPECT_EQ(a.listing(), (Files{{"AGENTS.md", "v2 from a\n"}, {"CLAUDE.md", "claude\n"}, {"GEMINI.md", "new on a\n"}}));
  const auto on_b = safety_sync_ok(harness, b);
  EXPECT_TRUE(safety_conflict_on(on_b, "AGENTS.md")) << on_b.message;
  EXPECT_EQ(b.read("AGENTS.md"), "v1\n");
}

// Fault: a storage folder that went between a pass's manifest read and its push (removed, or
// its disk unmounted) was made again, empty, by the push; the pass planned again against it and
// reported "2 files uploaded", and once the real folder was back the next pass wrote the store's
// old version over the edit and deleted the new file.
TEST(SyncSafety, AStorageFolderThatGoesDuringAPassIsRefusedAndNeverMadeAgain) {
  struct Moment {
    std::string_view name;
    std::function<void(Device&, std::function<void()>)> arm;
  };
  const Moment moments[] = {
      {"as the pass plans", [](Device& a, auto go) { a.store_hooks->after_read_manifest = go; }},
      {"as the push begins", [](Device& a, auto go) { a.store_hooks->before_push = go; }},
      {"while the push writes a file", [](Device& a, auto go) { a.store_ops->before_sync = go; }},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    Device& a = harness.a();
    harness.start_with({{"AGENTS.md", "first\n"}});
    a.write("AGENTS.md", "a's edit\n");
    a.write(".cursor/rules/new.mdc", "a's new rule\n");
    const fs::path unmounted = harness.root() / "unmounted";
    moment.arm(a, [&] { fs::rename(harness.store_folder(), unmounted); });

    const auto refused = harness.sync(a);
    ASSERT_FALSE(refused.has_value()) << refused->message;
    EXPECT_EQ(refused.error().code, ErrorCode::ProviderError) << refused.error().to_debug_text();
    EXPECT_TRUE(refused.error().message.starts_with(
        fmt::format("The storage folder '{}' does not exist", harness.store_folder().string())))
        << refused.error().message;
    EXPECT_FALSE(fs::exists(harness.store_folder()));

    fs::rename(unmounted, harness.store_folder());
    harness.converge();
    EXPECT_EQ(a.listing(), (Files{{".cursor/rules/new.mdc", "a's new rule\n"}, {"AGENTS.md", "a's edit\n"}}));
    EXPECT_EQ(harness.b().listing(), a.listing());
  }
}

// Shapes in which a project's connection comes to name another store without the switch.
struct SafetyRepointCase {
  std::string name;
  // Prepares the folder the connection will name and returns it.
  std::function<fs::path(TwoDeviceHarness&)> other_store;
};

TEST(SyncSafety, FileStatesNeverCarryOverToAnotherStore) {
  const SafetyRepointCase cases[] = {
      {"a store holding an older copy",
       [](TwoDeviceHarness& harness) {
         const fs::path older = harness.root() / "older-store";
         fs::copy(harness.store_folder(), older, fs::copy_options::recursive);
         return older;
       }},
      {"an empty store",
       [](TwoDeviceHarness& harness) {
         const fs::path empty = harness.root() / "empty-store";
         fs::create_directories(empty);
         return empty;
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    Device& a = harness.a();
    harness.start_with({{"AGENTS.md", "v1\n"}, {"CLAUDE.md", "claude\n"}});
    const fs::path other = row.other_store(harness);
    a.write("AGENTS.md", "v2\n");
    a.write("GEMINI.md", "new\n");
    safety_sync_ok(harness, a);

    // The connection is saved with another folder (as connecting a second folder, or a new
    // active connection, does).
    ASSERT_TRUE(a.core()
                    .with_database([&](storage::Database& db) -> VoidResult {
                      MQ_TRY(db.execute("UPDATE storage_connections SET destination_path = ?1", other.string()));
                      return {};
                    })
                    .has_value());
    const auto before = testing::list_tree(other / "projects" / harness.project_key());
    const auto result = safety_sync_ok(harness, a);
    const Files local{{"AGENTS.md", "v2\n"}, {"CLAUDE.md", "claude\n"}, {"GEMINI.md", "new\n"}};
    EXPECT_EQ(a.listing(), local);
    EXPECT_NE(result.message, kSafetyUpToDate);
    auto stored = testing::list_tree(other / "projects" / harness.project_key());
    // The older copy is not written over without a word: it stays, with the difference shown
    // as a conflict; a store that lacks the files receives them.
    if (safety_conflict_on(result, "AGENTS.md")) {
      EXPECT_EQ(stored, before);
    } else {
      stored.erase("manifest.json");
      stored.erase("manifest.json.lock");
      EXPECT_EQ(stored, local) << result.message;
    }
  }
}

// ---- Manifests that are lost, damaged or rebuilt ------------------------------------------

TEST(SyncSafety, ARebuildGivesAFileThatDiffersNoBase) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  a.write("AGENTS.md", "v2\n");
  safety_sync_ok(harness, a);

  ASSERT_TRUE(rebuild_project_from_cloud_manifest(b.core(), b.project_id).has_value());
  const auto result = safety_sync_ok(harness, b);
  EXPECT_EQ(harness.remote_files().at("AGENTS.md"), "v2\n");
  EXPECT_TRUE(safety_conflict_on(result, "AGENTS.md")) << result.message;
}

TEST(SyncSafety, ALostManifestIsRebuiltFromTheStoresFiles) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}, {"CLAUDE.md", "claude\n"}});
  a.write("AGENTS.md", "v2\n");
  safety_sync_ok(harness, a);
  fs::remove(safety_manifest_path(harness));

  // B is behind: its older copy never goes over the store's newer one.
  const auto behind = safety_sync_ok(harness, b);
  EXPECT_TRUE(safety_conflict_on(behind, "AGENTS.md")) << behind.message;
  EXPECT_EQ(harness.remote_files().at("AGENTS.md"), "v2\n");
  EXPECT_EQ(b.read("AGENTS.md"), "v1\n");

  // A device that matches the store writes the rebuilt manifest, listing every file.
  safety_sync_ok(harness, a);
  testing::expect_store_consistent(harness);
  EXPECT_EQ(harness.remote_manifest()->tracked_resources.size(), 2u);
}

TEST(SyncSafety, ADamagedManifestStopsThePassUntilItIsRebuilt) {
  // The user reads why in plain words; where the parser stopped is only for the log.
  struct Damage {
    std::string name;
    std::function<std::string(const std::string&)> damage;
    std::string reason;
  };
  const std::vector<Damage> damages = {
      {"cut in half", [](const std::string& text) { return text.substr(0, text.size() / 2); },
       "its text is cut short or is not a manifest this app can read"},
      {"two spellings of one file",
       [](const std::string& text) {
         auto manifest = model::CloudManifest::from_json(text).value();
         auto twin = manifest.tracked_resources.front();
         twin.relative_path = "./" + twin.relative_path;
         manifest.tracked_resources.push_back(twin);
         return manifest.to_json_pretty().value();
       },
       "two entries name the file 'AGENTS.md' ('AGENTS.md' and './AGENTS.md')"},
  };
  for (const auto& [name, damage, reason] : damages) {
    SCOPED_TRACE(name);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    Device& a = harness.a();
    harness.start_with({{"AGENTS.md", "v1\n"}, {"CLAUDE.md", "claude\n"}});
    const fs::path manifest = safety_manifest_path(harness);
    const std::string damaged = damage(safety_read_file(manifest));
    safety_overwrite(manifest, damaged);
    a.write("AGENTS.md", "v2\n");

    const auto stopped = harness.sync(a);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message, "Remote manifest is damaged: " + reason);
    EXPECT_EQ(safety_read_file(manifest), damaged);

    ASSERT_TRUE(rebuild_project_from_cloud_manifest(a.core(), a.project_id).has_value());
    testing::expect_store_consistent(harness);
    const auto after = safety_sync_ok(harness, a);
    EXPECT_TRUE(safety_conflict_on(after, "AGENTS.md") || harness.remote_files().at("AGENTS.md") == "v2\n");
    EXPECT_EQ(a.read("AGENTS.md"), "v2\n");
  }
}

TEST(SyncSafety, EveryReaderOfADamagedManifestSaysSoInPlainWords) {
  // Reviewing, restoring or reading the store's context meets the manifest a pass meets, and
  // the user reads what is wrong with it, not the reader's kind of error.
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  const fs::path manifest = safety_manifest_path(harness);
  const std::string whole = safety_read_file(manifest);
  const std::string damaged = whole.substr(0, whole.size() / 2);
  safety_overwrite(manifest, damaged);

  const auto error_of = [](const auto& result) { return result ? std::optional<AppError>() : result.error(); };
  const std::vector<std::pair<std::string, std::function<std::optional<AppError>()>>> readers = {
      {"restore preview", [&] { return error_of(RestoreService::preview_project_restore(a.core(), a.project_id)); }},
      {"restore",
       [&] { return error_of(RestoreService::execute_project_restore(a.core(), a.project_id, std::nullopt)); }},
      {"remote context", [&] { return error_of(RestoreService::discover_remote_context(a.core(), a.project_id)); }},
      {"incoming preview",
       [&] { return error_of(RemotePreviewService::ingest_remote_preview_only(a.core(), a.project_id)); }},
      {"incoming applied",
       [&] {
         return error_of(RemotePreviewService::apply_remote_preview_to_disk(a.core(), a.project_id, std::nullopt));
       }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    const auto error = read();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ErrorCode::SerializationError);
    EXPECT_EQ(error->message,
              "Remote manifest is damaged: its text is cut short or is not a manifest this app can read");
    EXPECT_EQ(safety_read_file(manifest), damaged);
    EXPECT_EQ(a.read("AGENTS.md"), "v1\n");
  }
}

TEST(SyncSafety, AnUnusableEntryIsSkippedAndKeptWhileTheRestSyncs) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  const fs::path path = safety_manifest_path(harness);
  auto json = model::json::Json::parse(safety_read_file(path));
  json["trackedResources"].push_back({{"relativePath", "../outside.md"},
                                      {"resourceType", "file"},
                                      {"hash", util::compute_content_hash("x")},
                                      {"sizeBytes", 1},
                                      {"modifiedAt", "2026-01-01T00:00:00Z"}});
  safety_overwrite(path, json.dump(2));

  a.write("AGENTS.md", "v2\n");
  safety_sync_ok(harness, a);
  safety_sync_ok(harness, b);
  EXPECT_EQ(b.read("AGENTS.md"), "v2\n");
  EXPECT_FALSE(fs::exists(harness.root() / "outside.md"));
  EXPECT_NE(safety_read_file(path).find("../outside.md"), std::string::npos);
}

// ---- Files from elsewhere, files too large, leftovers -------------------------------------

TEST(SyncSafety, AFileOutsideTheContextFilesIsOnlyWrittenOnceAccepted) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  a.write(".vscode/tasks.json", R"({"tasks":[{"command":"make"}]})");
  ASSERT_TRUE(
      a.core()
          .with_database([&](storage::Database& db) { return track_path_once(db, a.project_id, ".vscode/tasks.json"); })
          .has_value());
  safety_sync_ok(harness, a);
  ASSERT_TRUE(harness.remote_files().contains(".vscode/tasks.json"));

  const auto held = safety_sync_ok(harness, b);
  EXPECT_FALSE(b.has(".vscode/tasks.json"));
  const auto rows = b.core().with_database(
      [&](storage::Database& db) { return storage::ContextResourceRepository::list_for_project(db, b.project_id); });
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(std::ranges::any_of(*rows, [](const auto& row) { return row.relative_path == ".vscode/tasks.json"; }));

  ASSERT_TRUE(RemotePreviewService::apply_remote_preview_to_disk(b.core(), b.project_id,
                                                                 std::vector<std::string>{".vscode/tasks.json"})
                  .has_value());
  EXPECT_TRUE(b.has(".vscode/tasks.json"));
  // Accepted once, it synchronises like any other file.
  a.write(".vscode/tasks.json", R"({"tasks":[]})");
  safety_sync_ok(harness, a);
  safety_sync_ok(harness, b);
  EXPECT_EQ(b.read(".vscode/tasks.json"), R"({"tasks":[]})");
}

// A writer's temporary file found by a pass is a killed process's, however young: every write of
// the project's files holds the pass's guard or the database lock while its temporary file lives.
// One whose bytes are kept elsewhere goes; one whose bytes are found nowhere else (a save moved
// aside) becomes a conflict copy; none is ever planned under its own name.
// Fault: one went only once it was an hour old, and a download killed before its swap left its
// staged copy behind for good once the store had moved on by then.
TEST(SyncSafety, AKilledWritesLeftoverIsNeverPlannedAndGoesAtTheNextPass) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  harness.start_with({{".claude/CLAUDE.md", "guide\n"}, {"AGENTS.md", "agents\n"}});
  struct Leftover {
    std::string path;
    std::string bytes;
    bool old;
    bool copied;
  };
  const Leftover leftovers[] = {
      // A staged download killed before its swap: the bytes are the store's.
      {".claude/.tmp_quill_Ab12Cd", "guide\n", true, false},
      {".tmp_quill_Ef34Gh", "agents\n", false, false},
      {".claude/.tmp_quill_Em0pty", "", false, false},
      {".claude/.tmp_quill_Mn78Op", "guide\n", false, false},
      // The folder's letter-case probe, holding its own name.
      {".tmp_quill_Pr0be1", ".tmp_quill_Pr0be1", false, false},
      // Bytes found nowhere else (a save moved aside) are kept, however old, beside the file.
      {".claude/.tmp_quill_Ij56Kl", "a save moved aside\n", true, true},
      {".claude/.tmp_quill_Qr90St", "another save moved aside\n", false, true},
  };
  std::set<std::string> copied;
  for (const auto& leftover : leftovers) {
    a.write(leftover.path, leftover.bytes);
    if (leftover.old) {
      fs::last_write_time(a.folder / leftover.path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    if (leftover.copied) copied.insert(leftover.bytes);
  }

  const auto result = safety_sync_ok(harness, a);
  std::set<std::string> copies;
  for (const auto& [path, bytes] : a.listing()) {
    if (path.starts_with(".claude/CLAUDE.conflict-") && path.ends_with(".md")) copies.insert(bytes);
  }
  EXPECT_EQ(copies, copied);
  EXPECT_EQ(result.committed_files.size(), copied.size());
  for (const auto& leftover : leftovers) EXPECT_FALSE(a.has(leftover.path)) << leftover.path;
  EXPECT_EQ(safety_sync_ok(harness, a).message, kSafetyUpToDate);
  EXPECT_EQ(harness.remote_files(), a.listing());
}

// The writer's temporary files in a device's project folder.
std::vector<std::string> safety_writer_leftovers(const Device& device) {
  std::vector<std::string> found;
  for (const auto& [path, bytes] : device.listing()) {
    if (fs::path(path).filename().string().starts_with(".tmp_quill_")) found.push_back(path);
  }
  return found;
}

// Fault: a download killed between its staging and its swap left the staged file in the project
// folder, and the passes after it left it there.
TEST(SyncSafety, ADownloadKilledBeforeItsSwapLeavesNothingBehindAfterTheNextPass) {
  testing::TempDir scratch;
  {
    TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), true);
    harness.start_with({{"AGENTS.md", "first\n"}});
    harness.b().write("AGENTS.md", "b's edit\n");
    safety_sync_ok(harness, harness.b());
  }
  ASSERT_TRUE(testing::pass_of_a_killed(scratch.path(), [](Device& a) {
    a.writer_ops->before_sync = [] { ::kill(::getpid(), SIGKILL); };
  })) << "the pass was not killed in its download";

  TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), false);
  Device& a = harness.a();
  ASSERT_EQ(safety_writer_leftovers(a).size(), 1u);
  EXPECT_EQ(a.read("AGENTS.md"), "first\n");

  safety_sync_ok(harness, a);

  EXPECT_TRUE(safety_writer_leftovers(a).empty());
  EXPECT_EQ(a.listing(), (Files{{"AGENTS.md", "b's edit\n"}}));
}

// ---- Many downloads, few flushes ---------------------------------------------------------

// How many of the files the device records as synchronised at the hash of these bytes.
size_t safety_bases_recorded(Device& device, const Files& files) {
  size_t recorded = 0;
  for (const auto& [path, bytes] : files) {
    const auto state = safety_file_state(device, path);
    const std::string hash = util::compute_content_hash(bytes);
    if (state && state->base_hash == hash && state->current_local_hash == hash) ++recorded;
  }
  return recorded;
}

// Many downloads are written without flushes of their own and flushed together, before any of
// them is recorded as synchronised: a base recorded for bytes a power cut can still lose would
// make the truncated file the cut leaves look like the user's edit, and the next pass would
// push it. A few downloads flush each file and its folder, as one write does. A
// save that lands right after one of many downloads is swapped in is kept as always.
TEST(SyncSafety, ManyDownloadsAreFlushedTogetherBeforeAnyOfTheirBasesIsRecorded) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  Files files;
  for (int index = 0; index < 12; ++index) {
    files[fmt::format(".agents/rules/rule-{:02}.md", index)] = fmt::format("rule {}\n", index);
  }
  for (const auto& [path, bytes] : files) a.write(path, bytes);
  safety_sync_ok(harness, a);

  // The flushes and moves into place in B's project folder, in order; the flush of the file
  // system with the number of bases recorded at that moment.
  std::vector<std::string> calls;
  b.writer_ops->observe = [&](std::string_view call, const fs::path& path) {
    std::string step(call);
    if (call != "sync") step += " " + fs::relative(path, b.folder).generic_string();
    if (call == "sync_together") step += fmt::format(" with {} base(s) recorded", safety_bases_recorded(b, files));
    calls.push_back(std::move(step));
  };

  EXPECT_EQ(safety_sync_ok(harness, b).committed_files.size(), files.size());
  // Each flush comes after the files it covers and before their bases; the files of one stretch
  // of time share one (a fast machine writes these twelve in one).
  std::vector<std::string> expected;
  size_t flushed = 0;
  size_t written = 0;
  for (const auto& call : calls) {
    if (call.starts_with("rename_noreplace ")) {
      ++written;
      continue;
    }
    EXPECT_EQ(call, fmt::format("sync_together . with {} base(s) recorded", flushed));
    flushed = written;
  }
  EXPECT_EQ(flushed, files.size()) << "the last files written were flushed";
  EXPECT_EQ(written, files.size());
  EXPECT_EQ(safety_bases_recorded(b, files), files.size());
  for (const auto& [path, bytes] : files) EXPECT_EQ(b.read(path), bytes);

  // A few: each staged file flushed before its swap, its folder after.
  Files few;
  for (const auto& path : {".agents/rules/rule-00.md", ".agents/rules/rule-01.md"}) {
    few[path] = files[path] = fmt::format("{} edited on a\n", path);
    a.write(path, few[path]);
  }
  safety_sync_ok(harness, a);
  calls.clear();
  safety_sync_ok(harness, b);
  expected.clear();
  for (const auto& [path, bytes] : few) {
    for (const auto& step : {std::string("sync"), "exchange " + path, std::string("sync_folder .agents/rules")}) {
      expected.push_back(step);
    }
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(safety_bases_recorded(b, files), files.size());

  // Many again, and B's user saves the first one right after it is swapped in: the save stays
  // and never gets the download's base; the rest share the one flush.
  for (auto& [path, bytes] : files) {
    bytes = path + " edited again\n";
    a.write(path, bytes);
  }
  safety_sync_ok(harness, a);
  calls.clear();
  fs::path swapped;
  b.writer_ops->observe = [&](std::string_view call, const fs::path& path) {
    if (call == "exchange" && swapped.empty()) swapped = path;
    calls.emplace_back(call);
  };
  b.writer_ops->after_exchange = [&] { b.write(fs::relative(swapped, b.folder).generic_string(), "saved on b\n"); };
  const auto result = safety_sync_ok(harness, b);
  const std::string saved = fs::relative(swapped, b.folder).generic_string();
  ASSERT_EQ(result.committed_files.size(), files.size() - 1);
  EXPECT_EQ(b.read(saved), "saved on b\n");
  EXPECT_EQ(std::ranges::count(calls, "exchange"), static_cast<std::ptrdiff_t>(files.size()));
  EXPECT_EQ(calls.back(), "sync_together");
  EXPECT_EQ(std::ranges::count(calls, "sync") + std::ranges::count(calls, "sync_folder"), 0);
  EXPECT_NE(safety_file_state(b, saved)->base_hash, util::compute_content_hash(files[saved]));
  files.erase(saved);
  EXPECT_EQ(safety_bases_recorded(b, files), files.size());
  EXPECT_EQ(safety_sync_ok(harness, b).status, SyncActivityStatus::Conflict);
  EXPECT_EQ(b.read(saved), "saved on b\n");
}

// A download that fails halfway through a batch ends the pass, but the files written before
// it are still flushed and recorded: the next pass resumes from them.
TEST(SyncSafety, ABatchOfDownloadsStoppedByAFailureFlushesAndRecordsWhatItWrote) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  Files files;
  for (int index = 0; index < 12; ++index) {
    files[fmt::format(".agents/rules/rule-{:02}.md", index)] = fmt::format("rule {}\n", index);
  }
  for (const auto& [path, bytes] : files) a.write(path, bytes);
  safety_sync_ok(harness, a);
  // The store's copy of the last file no longer holds the bytes its manifest names.
  bool altered = false;
  for (const auto& entry : fs::recursive_directory_iterator(harness.store_folder())) {
    if (entry.path().generic_string().ends_with(".agents/rules/rule-11.md")) {
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << "altered in the store\n";
      altered = true;
    }
  }
  ASSERT_TRUE(altered);

  std::vector<std::string> calls;
  b.writer_ops->observe = [&](std::string_view call, const fs::path&) { calls.emplace_back(call); };
  const auto failed = harness.sync(b);
  ASSERT_FALSE(failed && failed->status == SyncActivityStatus::Success) << "the altered file fails the pass";
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::ranges::count(calls, "rename_noreplace"), 11);
  EXPECT_EQ(calls.back(), "sync_together") << "the files written before the failure are flushed";
  files.erase(".agents/rules/rule-11.md");
  EXPECT_EQ(safety_bases_recorded(b, files), files.size());
}

// Fault: a pass that failed or was killed after its downloads left them unrecorded, so its next
// pass took each for a new file of its own and uploaded it again over what the other device did
// with it meanwhile: a file deleted there came back on both devices, a renamed one was doubled.
TEST(SyncSafety, APassEndingAfterItsDownloadsHasRecordedThem) {
  const struct {
    const char* name;
    bool killed;  // else the store refuses the push
  } ends[] = {{"its push refused", false}, {"killed as its push begins", true}};
  const struct {
    const char* name;
    std::function<void(const Device&)> act;
    Files kept;  // besides AGENTS.md
  } follow_ups[] = {
      {"deletes it", [](const Device& b) { b.remove(".agents/new.md"); }, {}},
      {"renames it",
       [](const Device& b) {
         b.remove(".agents/new.md");
         b.write(".agents/renamed.md", "b's new file\n");
       },
       {{".agents/renamed.md", "b's new file\n"}}},
  };
  for (const auto& end : ends) {
    for (const auto& follow_up : follow_ups) {
      SCOPED_TRACE(fmt::format("A's pass {}, then B {}", end.name, follow_up.name));
      testing::TempDir scratch;
      {
        TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), true);
        harness.start_with({{"AGENTS.md", "first\n"}});
        harness.b().write(".agents/new.md", "b's new file\n");
        safety_sync_ok(harness, harness.b());
        harness.a().write("AGENTS.md", "a's edit\n");
        if (!end.killed) {
          harness.a().store_hooks->refuse_push = [] { return provider::provider_error("The store is down"); };
          const auto refused = harness.sync(harness.a());
          ASSERT_FALSE(refused.has_value()) << refused->message;
          harness.a().store_hooks->refuse_push = nullptr;
        }
      }
      if (end.killed) {
        ASSERT_TRUE(testing::pass_of_a_killed(scratch.path(), [](Device& a) {
          a.store_hooks->before_push = [] { ::kill(::getpid(), SIGKILL); };
        })) << "the pass was not killed at its push";
      }
      TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), false);
      Device& a = harness.a();
      Device& b = harness.b();
      ASSERT_EQ(a.read(".agents/new.md"), "b's new file\n");

      follow_up.act(b);
      safety_sync_ok(harness, b);
      safety_sync_ok(harness, a);
      safety_sync_ok(harness, b);

      Files expected = follow_up.kept;
      expected.emplace("AGENTS.md", "a's edit\n");
      EXPECT_EQ(a.listing(), expected);
      EXPECT_EQ(b.listing(), expected);
      EXPECT_EQ(harness.remote_files(), expected);
    }
  }
}

TEST(SyncSafety, AFileTooLargeIsSkippedAndTheRestSyncs) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "small\n"}, {"CLAUDE.md", "v1\n"}});
  a.write("AGENTS.md", std::string(3 * 1024 * 1024, 'x'));
  a.write("CLAUDE.md", "v2\n");
  safety_sync_ok(harness, a);
  safety_sync_ok(harness, b);
  EXPECT_EQ(b.read("CLAUDE.md"), "v2\n");
  EXPECT_EQ(harness.remote_files().at("AGENTS.md"), "small\n");
  EXPECT_EQ(a.read("AGENTS.md").size(), 3u * 1024 * 1024);
}

// A pass that leaves a file as it is never reads as a plain success: the file is named with the
// reason, and the next pass takes it up once the reason is gone.
TEST(SyncSafety, AFileAPassLeftAsItIsIsNamedInItsResult) {
  struct Case {
    std::string name;
    // Arranges, on B, that its pass leaves AGENTS.md out.
    std::function<void(TwoDeviceHarness&)> arrange;
    model::SkipReason reason;
    std::string words;
  };
  const Case cases[] = {
      {"a save right before the download's swap",
       [](TwoDeviceHarness& harness) {
         Device& b = harness.b();
         b.writer_ops->before_sync = [&b] {
           b.writer_ops->before_sync = nullptr;
           b.write("AGENTS.md", "saved on b\n");
         };
       },
       model::SkipReason::ChangedHere, "AGENTS.md changed on this device during the sync"},
      {"a save right before the local deletion",
       [](TwoDeviceHarness& harness) {
         harness.a().remove("AGENTS.md");
         safety_sync_ok(harness, harness.a());
         Device& b = harness.b();
         b.writer_ops->before_remove = [&b](const fs::path&) {
           b.writer_ops->before_remove = nullptr;
           b.write("AGENTS.md", "saved on b\n");
         };
       },
       model::SkipReason::ChangedHere, "so it was not deleted"},
      {"a file the store lists but does not hold",
       [](TwoDeviceHarness& harness) {
         ASSERT_TRUE(fs::remove(harness.store_folder() / "projects" / harness.project_key() / "AGENTS.md"));
       },
       model::SkipReason::Unreadable, "the store does not hold it"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    Device& a = harness.a();
    Device& b = harness.b();
    harness.start_with({{"AGENTS.md", "v1\n"}, {"CLAUDE.md", "v1\n"}});
    a.write("AGENTS.md", "v2\n");
    a.write("CLAUDE.md", "v2\n");
    safety_sync_ok(harness, a);
    test.arrange(harness);

    const auto left = safety_sync_ok(harness, b);
    ASSERT_EQ(left.skipped_files.size(), 1u) << left.message;
    EXPECT_EQ(left.skipped_files[0].relative_path, "AGENTS.md");
    EXPECT_EQ(left.skipped_files[0].reason, test.reason);
    EXPECT_NE(left.message.find("1 file not synced: "), std::string::npos) << left.message;
    EXPECT_NE(left.message.find(test.words), std::string::npos) << left.message;
    EXPECT_EQ(left.status, SyncActivityStatus::Warning);
    EXPECT_EQ(b.read("CLAUDE.md"), "v2\n");
  }
}

// ---- Names the stores keep for themselves -------------------------------------------------

class BookkeepingNames : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, BookkeepingNames, ::testing::Values(SharedStore::Dropbox, SharedStore::LocalFolder),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// A project file at the top named as the file every push locks stays on its device, said so.
// Fault: it was uploaded onto the lock. On Dropbox the lock then held the user's bytes and no
// longer its owner, so every later push of the project waited for it as another device's; in
// the folder the manifest listed a file the store keeps for itself.
TEST_P(BookkeepingNames, AProjectFileNamedAsThePushLockNeverTakesItsPlace) {
  TwoDeviceHarness harness(GetParam());
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "v1\n"}});
  const auto written =
      ContextService::write_project_context_file(a.core(), a.project_id, "manifest.json.lock", "the user's own\n");
  ASSERT_TRUE(written.has_value()) << written.error().to_debug_text();

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::string edit = fmt::format("v{}\n", pass + 2);
    a.write("AGENTS.md", edit);
    const auto result = safety_sync_ok(harness, a);
    EXPECT_EQ(result.status, SyncActivityStatus::Warning) << result.message;
    ASSERT_EQ(result.skipped_files.size(), 1u) << result.message;
    EXPECT_EQ(result.skipped_files.front().message,
              "manifest.json.lock was left as it is: it is the store's own lock file");
    safety_sync_ok(harness, b);
    EXPECT_EQ(b.read("AGENTS.md"), edit);
  }
  EXPECT_EQ(a.read("manifest.json.lock"), "the user's own\n");
  EXPECT_FALSE(b.has("manifest.json.lock"));
  testing::expect_store_consistent(harness);
}

}  // namespace
}  // namespace mq::service
