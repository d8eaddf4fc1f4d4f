// A store that lost the whole project between two passes: the local folder's disk is not mounted
// (its mount point is an empty folder), or the folder, repository or cloud folder was emptied or
// replaced. No push ever removes a manifest, so a device that synchronised the project there
// refuses to plan against the emptiness: it would upload every file into the stand-in and move
// every base on, and once the real store is back its manifest would undo the edits made
// meanwhile and delete the files made meanwhile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/model/conflict.h"
#include "core/service/review/conflict_service.h"
#include "core/service/review/reconciliation_service.h"
#include "core/storage/repository/project_repository.h"
#include "support/connection_rows.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using ::testing::HasSubstr;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

const Files kSyncedFiles{{"AGENTS.md", "rules\n"}, {".cursor/rules/style.mdc", "style\n"}};
constexpr std::string_view kEdited = "AGENTS.md";
constexpr std::string_view kMadeMeanwhile = ".cursor/rules/review.mdc";

// The way each store loses the project, as its users lose it.
class LostStore {
 public:
  explicit LostStore(TwoDeviceHarness& harness) : harness_(harness) {}

  void lose() {
    switch (harness_.store()) {
      case SharedStore::InMemory:
        held_files_ = harness_.remote().files[harness_.project_key()];
        held_manifest_ = harness_.remote().manifests.at(harness_.project_key());
        harness_.remote().files.erase(harness_.project_key());
        harness_.remote().manifests.erase(harness_.project_key());
        return;
      case SharedStore::LocalFolder:
        // The disk goes and leaves its empty mount point.
        fs::rename(harness_.store_folder(), away());
        fs::create_directory(harness_.store_folder());
        return;
      case SharedStore::Dropbox:
        harness_.dropbox().remove_folder("/projects");
        return;
      case SharedStore::GoogleDrive:
        harness_.google_drive().trash(harness_.google_drive().children("root", "Marrowquill").at(0).id);
        return;
      case SharedStore::GitHub:
        // Deleted and made again under its name (the harness's repository).
        harness_.github().add_repository("acme", "context");
        return;
    }
  }

  // Only for the in-memory and the local-folder stores.
  void bring_back() {
    if (harness_.store() == SharedStore::InMemory) {
      harness_.remote().files[harness_.project_key()] = held_files_;
      harness_.remote().manifests.insert_or_assign(harness_.project_key(), *held_manifest_);
      return;
    }
    // The stand-in goes (connecting may have laid out the store's folders in it) and the disk's
    // folder takes its place again.
    fs::remove_all(harness_.store_folder());
    fs::rename(away(), harness_.store_folder());
  }

 private:
  [[nodiscard]] fs::path away() const { return harness_.root() / "store-unmounted"; }

  TwoDeviceHarness& harness_;
  Files held_files_;
  std::optional<model::CloudManifest> held_manifest_;
};

// Every entry below a folder that is not a folder.
bool holds_no_file(const fs::path& folder) {
  return testing::list_tree(folder).empty();
}

class LostStoreSync : public ::testing::TestWithParam<SharedStore> {
 protected:
  LostStoreSync() : harness_(GetParam()), a_(harness_.a()), b_(harness_.b()), store_(harness_) {}

  // A and B in step, then the store loses the project, and A edits one file and makes another.
  void lose_the_store_while_a_edits() {
    harness_.start_with(kSyncedFiles);
    store_.lose();
    a_.write(kEdited, "a's edit\n");
    a_.write(kMadeMeanwhile, "review\n");
  }

  void expect_refused(Device& device) {
    const auto result = harness_.sync(device);
    ASSERT_FALSE(result.has_value()) << device.name << ": " << result->message;
    EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
    EXPECT_THAT(result.error().message, HasSubstr("holds nothing of 'Notes'"));
    // The two ways on.
    EXPECT_THAT(result.error().message, HasSubstr("bring it back and sync again"));
    EXPECT_THAT(result.error().message,
                HasSubstr("remove the project from Marrowquill (its files stay untouched) and track its folder again"));
    const auto activities = device.core().list_sync_activities(device.project_id, 1);
    ASSERT_TRUE(activities.has_value() && activities->size() == 1) << device.name;
    EXPECT_EQ(activities->front().status, SyncActivityStatus::Failed);
    EXPECT_THAT(activities->front().summary, HasSubstr(result.error().message));
  }

  void expect_store_still_empty() {
    EXPECT_EQ(harness_.remote_files(), Files{});
    EXPECT_FALSE(harness_.remote_manifest().has_value());
    if (GetParam() == SharedStore::LocalFolder) {
      EXPECT_TRUE(holds_no_file(harness_.store_folder()));
    }
  }

  TwoDeviceHarness harness_;
  Device& a_;
  Device& b_;
  LostStore store_;
};

INSTANTIATE_TEST_SUITE_P(Stores, LostStoreSync,
                         ::testing::Values(SharedStore::InMemory, SharedStore::LocalFolder, SharedStore::Dropbox,
                                           SharedStore::GoogleDrive, SharedStore::GitHub),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// Fault: the pass planned against the empty store, uploaded every file into it and moved every
// base on.
TEST_P(LostStoreSync, APassRefusesAStoreThatLostTheWholeProjectAndWritesNothing) {
  lose_the_store_while_a_edits();
  const Files a_before = a_.listing();

  expect_refused(a_);
  expect_refused(b_);

  EXPECT_EQ(a_.listing(), a_before);
  EXPECT_EQ(b_.listing(), kSyncedFiles);
  expect_store_still_empty();
}

// The stores whose loss a test can undo: the memory's content put back, the disk's folder
// mounted again.
class RestoredStoreSync : public LostStoreSync {};

INSTANTIATE_TEST_SUITE_P(Stores, RestoredStoreSync, ::testing::Values(SharedStore::InMemory, SharedStore::LocalFolder),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// Fault: once the real store was back, its manifest named the versions from before the loss:
// A's edit was written over with the old text and the file A made meanwhile was deleted.
TEST_P(RestoredStoreSync, OnceTheStoreIsBackTheEditsMadeMeanwhileGoOutAndNothingIsLost) {
  lose_the_store_while_a_edits();
  expect_refused(a_);

  store_.bring_back();

  const auto pushed = harness_.sync(a_);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().to_debug_text();
  EXPECT_EQ(pushed->status, SyncActivityStatus::Success) << pushed->message;
  const auto received = harness_.sync(b_);
  ASSERT_TRUE(received.has_value()) << received.error().to_debug_text();
  EXPECT_EQ(received->status, SyncActivityStatus::Success) << received->message;
  const Files expected{
      {"AGENTS.md", "a's edit\n"}, {".cursor/rules/style.mdc", "style\n"}, {std::string(kMadeMeanwhile), "review\n"}};
  EXPECT_EQ(a_.listing(), expected);
  EXPECT_EQ(b_.listing(), expected);
  EXPECT_EQ(harness_.remote_files(), expected);
  testing::expect_store_consistent(harness_);
}

// Fault: keeping this device's side of a conflict, or a decision on an incoming change, wrote
// a manifest of what it touched alone into the stand-in, so every other file looked deleted from
// the store.
TEST_P(LostStoreSync, ResolvingOutsideThePassIsRefusedToo) {
  harness_.start_with(kSyncedFiles);
  a_.write(kEdited, "a's edit\n");
  b_.write(kEdited, "b's edit\n");
  ASSERT_TRUE(harness_.sync(a_).has_value());
  const auto halted = harness_.sync(b_);
  ASSERT_TRUE(halted.has_value()) << halted.error().to_debug_text();
  ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
  store_.lose();

  const auto kept = ConflictService::resolve_project_conflict(
      b_.core(), b_.project_id, kEdited,
      model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepLocal, ""});
  model::ReconciliationResolutionItem deletion;
  deletion.relative_path = ".cursor/rules/style.mdc";
  deletion.choice = model::ReconciliationChoice::DeleteFromBoth;
  const auto decided = ReconciliationService::resolve_reconciliation_items(b_.core(), b_.project_id, {deletion});

  ASSERT_FALSE(kept.has_value());
  EXPECT_THAT(kept.error().message, HasSubstr("holds nothing of 'Notes'"));
  ASSERT_FALSE(decided.has_value());
  EXPECT_THAT(decided.error().message, HasSubstr("holds nothing of 'Notes'"));
  EXPECT_EQ(b_.listing(), (Files{{"AGENTS.md", "b's edit\n"}, {".cursor/rules/style.mdc", "style\n"}}));
  expect_store_still_empty();
}

constexpr std::string_view kOtherStoreConnection = "8d3f0c52-4b7e-4e0a-9f61-2a5c7b9e1d40";

// The refusal is for a store this device synchronised the project with, never for a store that
// holds nothing yet: a first sync, or a move to another store.
TEST(LostStoreFirstUse, AFirstSyncAndAMoveToAnEmptyStoreUploadEveryFile) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  for (const auto& [path, content] : kSyncedFiles) a.write(path, content);
  const auto first = harness.sync(a);
  ASSERT_TRUE(first.has_value()) << first.error().to_debug_text();
  EXPECT_EQ(first->status, SyncActivityStatus::Success) << first->message;
  EXPECT_EQ(harness.remote_files(), kSyncedFiles);

  const fs::path other_store = harness.root() / "other-store";
  fs::create_directories(other_store);
  ASSERT_TRUE(a.core()
                  .with_database([&](storage::Database& db) -> VoidResult {
                    MQ_TRY(db.execute("UPDATE storage_connections SET is_active = 0"));
                    MQ_TRY_VOID(testing::insert_connection_row(
                        db, kOtherStoreConnection, model::ProviderType::ICloudDrive, true, other_store.string()));
                    auto project = MQ_TRY(storage::ProjectRepository::find_by_id(db, a.project_id));
                    if (!project) return fail(AppError::not_found("the project is gone"));
                    project->storage_connection_id = std::string(kOtherStoreConnection);
                    MQ_TRY(storage::ProjectRepository::update(db, *project));
                    return {};
                  })
                  .has_value());
  const auto moved = harness.sync(a);
  ASSERT_TRUE(moved.has_value()) << moved.error().to_debug_text();
  EXPECT_EQ(moved->status, SyncActivityStatus::Success) << moved->message;
  EXPECT_EQ(testing::list_tree(other_store / "projects" / harness.project_key()).count("AGENTS.md"), 1u);
}

// The way on the refusal names for a store emptied on purpose: the project removed and its folder
// tracked again starts afresh, and its first sync fills the store again for the other device.
TEST(LostStoreFirstUse, RemovingAndTrackingTheProjectAgainStartsItAfreshOnTheEmptiedStore) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  // The folder's own remote gives the project the identity both devices share.
  fs::create_directories(a.folder / ".git");
  a.write(".git/config", "[remote \"origin\"]\n\turl = https://github.com/acme/notes.git\n");
  harness.start_with(kSyncedFiles);
  LostStore store(harness);
  store.lose();
  ASSERT_FALSE(harness.sync(a).has_value());

  ASSERT_TRUE(a.core().remove_project(a.project_id).has_value());
  const auto tracked = a.core().register_project(a.folder.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(tracked.has_value()) << tracked.error().to_debug_text();
  ASSERT_EQ(tracked->canonical_identity, harness.project_key());
  a.project_id = tracked->id;
  const auto afresh = harness.sync(a);
  ASSERT_TRUE(afresh.has_value()) << afresh.error().to_debug_text();
  EXPECT_EQ(afresh->status, SyncActivityStatus::Success) << afresh->message;

  EXPECT_EQ(harness.remote_files(), kSyncedFiles);
  const auto other = harness.sync(b);
  ASSERT_TRUE(other.has_value()) << other.error().to_debug_text();
  EXPECT_EQ(other->status, SyncActivityStatus::Success) << other->message;
  EXPECT_EQ(b.listing(), kSyncedFiles);
}

}  // namespace
}  // namespace mq::service
