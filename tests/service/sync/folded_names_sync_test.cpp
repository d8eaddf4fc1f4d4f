// Names that differ only in letter case ("Review.mdc", "review.mdc") where they are one file:
// in the Dropbox service, and in a local folder on a file system that folds case. This machine's
// file systems keep such names apart, so there the folder's probe is answered through the file
// calls' seam (the local-folder store then still keeps the two files apart on disk, but its
// pushes and the passes run as over a folder that folds).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/model/conflict.h"
#include "core/provider/icloud_drive/store.h"
#include "core/service/connections/provider_service.h"
#include "core/service/review/conflict_service.h"
#include "support/connection_rows.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

constexpr std::string_view kOldSpelling = ".cursor/rules/Review.mdc";
constexpr std::string_view kNewSpelling = ".cursor/rules/review.mdc";

model::CommitResult folded_sync_ok(TwoDeviceHarness& harness, Device& device) {
  auto result = harness.sync(device);
  EXPECT_TRUE(result.has_value()) << device.name << ": " << result.error().to_debug_text();
  if (!result) return {};
  // A pass that leaves a file out (a name clash among them) ends in a warning, never in success.
  const auto expected = result->skipped_files.empty() ? SyncActivityStatus::Success : SyncActivityStatus::Warning;
  EXPECT_EQ(result->status, expected) << device.name << ": " << result->message;
  return *result;
}

// The clashes a pass reported: path -> its sentence.
std::map<std::string, std::string> clashes_of(const model::CommitResult& result) {
  std::map<std::string, std::string> clashes;
  for (const auto& skipped : result.skipped_files) {
    if (skipped.reason == model::SkipReason::NameClash) clashes[skipped.relative_path] = skipped.message;
  }
  return clashes;
}

// Both devices over a store whose names fold case.
class FoldingStoreSync : public ::testing::TestWithParam<SharedStore> {
 protected:
  FoldingStoreSync() : harness_(GetParam()), a_(harness_.a()), b_(harness_.b()) {
    for (Device* device : {&a_, &b_}) device->store_ops->folds_name_case_answer = true;
  }

  [[nodiscard]] bool local_folder_store() const { return GetParam() == SharedStore::LocalFolder; }

  TwoDeviceHarness harness_;
  Device& a_;
  Device& b_;
};

INSTANTIATE_TEST_SUITE_P(Stores, FoldingStoreSync, ::testing::Values(SharedStore::Dropbox, SharedStore::LocalFolder),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// Fault: the rename went out as an upload of the new name and a deletion of the old one, which
// on the service are one file: the store held nothing, its manifest listed the new name, and
// the other device deleted its copy, then failed every pass on the file the store did not hold.
TEST_P(FoldingStoreSync, ARenameThatChangesOnlyLetterCaseKeepsTheFile) {
  harness_.start_with({{std::string(kOldSpelling), "rules\n"}});
  a_.remove(kOldSpelling);
  a_.write(kNewSpelling, "rules, renamed\n");
  // In the folder, the new name is written only once the old one is gone.
  const fs::path old_in_store = harness_.store_folder() / "projects" / harness_.project_key() / kOldSpelling;
  std::optional<bool> old_there_at_write;
  a_.store_ops->observe = [&](std::string_view call, const fs::path& path) {
    if (call == "rename" && path.filename() == "review.mdc") old_there_at_write = fs::exists(old_in_store);
  };

  folded_sync_ok(harness_, a_);

  EXPECT_EQ(harness_.remote_files(), (Files{{std::string(kNewSpelling), "rules, renamed\n"}}));
  testing::expect_store_consistent(harness_);
  if (local_folder_store()) {
    EXPECT_EQ(old_there_at_write, false);
  }
  folded_sync_ok(harness_, b_);
  EXPECT_EQ(b_.listing(), (Files{{std::string(kNewSpelling), "rules, renamed\n"}}));
  const auto again = folded_sync_ok(harness_, b_);
  EXPECT_TRUE(again.skipped_files.empty()) << again.message;
  EXPECT_EQ(again.operations_count, 0u);
}

// Fault: both were uploaded; the store kept one file, its manifest listed both, and the other
// device failed every pass on a hash that did not match.
TEST_P(FoldingStoreSync, TwoNamesThatFoldAlikeAreNeverUploadedOverEachOther) {
  const std::string listed = ".cursor/rules/Style.mdc";
  const std::string added = ".cursor/rules/style.mdc";
  harness_.start_with({{listed, "style\n"}});
  a_.write(added, "another style\n");

  const auto first = folded_sync_ok(harness_, a_);
  const auto clashes = clashes_of(first);
  ASSERT_EQ(clashes.size(), 1u) << first.message;
  EXPECT_EQ(clashes.begin()->first, added);
  EXPECT_EQ(clashes.begin()->second,
            fmt::format("{} and {} differ only in letter case, which the store holds as one file, so {} was not "
                        "uploaded; rename one of them",
                        added, listed, added));
  EXPECT_NE(first.message.find(clashes.begin()->second), std::string::npos) << first.message;
  EXPECT_EQ(harness_.remote_files(), (Files{{listed, "style\n"}}));
  // An edit of the listed one waits beside it too: it would land on the same file. The warning
  // names the pair once.
  a_.write(listed, "style v2\n");
  const auto both = folded_sync_ok(harness_, a_);
  const std::string pair = fmt::format(
      "{} and {} differ only in letter case, which the store holds as one file, so neither was uploaded; rename one "
      "of them",
      listed, added);
  EXPECT_EQ(clashes_of(both), (std::map<std::string, std::string>{{listed, pair}, {added, pair}}));
  EXPECT_EQ(both.message, "No other changes to sync. 2 files not synced: " + pair);
  EXPECT_EQ(harness_.remote_files(), (Files{{listed, "style\n"}}));
  testing::expect_store_consistent(harness_);
  folded_sync_ok(harness_, b_);
  EXPECT_EQ(b_.listing(), (Files{{listed, "style\n"}}));

  // The user renames the new one: both go out.
  a_.remove(added);
  a_.write(".cursor/rules/style-2.mdc", "another style\n");
  harness_.converge();
  EXPECT_EQ(b_.listing(), (Files{{listed, "style v2\n"}, {".cursor/rules/style-2.mdc", "another style\n"}}));
  testing::expect_store_consistent(harness_);
}

// Fault: keeping the local side of a conflict uploaded the file over the one the store lists
// under the other spelling, and the manifest then listed both.
TEST_P(FoldingStoreSync, KeepingTheLocalSideNeverLandsOnTheOtherSpelling) {
  harness_.start_with({{std::string(kOldSpelling), "rules\n"}});
  a_.remove(kOldSpelling);
  a_.write(kNewSpelling, "rules, renamed\n");
  folded_sync_ok(harness_, a_);
  b_.write(kOldSpelling, "b's edit\n");
  auto halted = harness_.sync(b_);
  ASSERT_TRUE(halted.has_value()) << halted.error().to_debug_text();
  ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;

  const auto kept = ConflictService::resolve_project_conflict(
      b_.core(), b_.project_id, kOldSpelling,
      model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepLocal, ""});

  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message,
            fmt::format("'{}' and '{}' differ only in letter case, which the store holds as one file, so '{}' was not "
                        "uploaded; rename one of them",
                        kOldSpelling, kNewSpelling, kOldSpelling));
  EXPECT_EQ(harness_.remote_files(), (Files{{std::string(kNewSpelling), "rules, renamed\n"}}));
  testing::expect_store_consistent(harness_);
  EXPECT_EQ(b_.read(kOldSpelling), "b's edit\n");
}

constexpr std::string_view kFoldingSecondConnection = "5b0e4b8e-8f7e-4a53-9a43-7d3c2f7d0c33";

// Fault: moving the project to a store that holds both names as one file sent both, and its
// manifest listed both.
TEST(FoldedNamesMove, AMoveOntoAStoreThatFoldsCaseSendsOneOfTwoNamesThatFoldAlike) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  const std::string first = ".cursor/rules/Style.mdc";
  const std::string second = ".cursor/rules/style.mdc";
  harness.start_with({{first, "style\n"}, {second, "another style\n"}});
  const fs::path folding_store = harness.root() / "folding-store";
  fs::create_directories(folding_store);
  ASSERT_TRUE(a.core()
                  .with_database([&](storage::Database& db) -> VoidResult {
                    MQ_TRY(db.execute("UPDATE storage_connections SET is_active = 0"));
                    return testing::insert_connection_row(
                        db, kFoldingSecondConnection, model::ProviderType::ICloudDrive, true, folding_store.string());
                  })
                  .has_value());
  a.store_ops->folds_name_case_answer = true;

  const auto moved = ProviderService::switch_storage_provider(a.core(), a.project_id, kFoldingSecondConnection,
                                                              model::MigrationMode::Migrate);

  ASSERT_TRUE(moved.has_value()) << moved.error().to_debug_text();
  const auto manifest = provider::read_icloud_manifest(folding_store, harness.project_key());
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  std::vector<std::string> listed;
  for (const auto& entry : (*manifest)->tracked_resources) listed.push_back(entry.relative_path);
  EXPECT_EQ(listed, std::vector<std::string>{first});
  EXPECT_FALSE(fs::exists(folding_store / "projects" / harness.project_key() / second));
  // The next pass names the one left behind.
  EXPECT_EQ(clashes_of(folded_sync_ok(harness, a)).count(second), 1u);
}

// A device whose project folder folds case, over a store that keeps the names apart.
class FoldingFolderSync : public ::testing::Test {
 protected:
  FoldingFolderSync() : harness_(SharedStore::LocalFolder), a_(harness_.a()), b_(harness_.b()) {}

  TwoDeviceHarness harness_;
  Device& a_;
  Device& b_;
};

// Fault: both were written into the folder, the second over the first. Then the warning named
// the pair twice, once for each name.
TEST_F(FoldingFolderSync, TwoStoreNamesThatFoldAlikeAreNeverWrittenOverEachOther) {
  a_.write(".cursor/rules/X.mdc", "upper\n");
  a_.write(".cursor/rules/x.mdc", "lower\n");
  folded_sync_ok(harness_, a_);
  b_.writer_ops->folds_name_case_answer = true;

  const std::string pair =
      ".cursor/rules/X.mdc and .cursor/rules/x.mdc differ only in letter case, which this device's folder holds as "
      "one file, so neither was written here; rename one of them";
  for (int pass = 0; pass < 2; ++pass) {
    const auto result = folded_sync_ok(harness_, b_);
    EXPECT_EQ(clashes_of(result),
              (std::map<std::string, std::string>{{".cursor/rules/X.mdc", pair}, {".cursor/rules/x.mdc", pair}}));
    EXPECT_EQ(result.message, "No other changes to sync. 2 files not synced: " + pair);
    EXPECT_TRUE(b_.listing().empty());
  }
}

// Fault: the new name was written first and the old one's deletion then removed that very file.
TEST_F(FoldingFolderSync, ARenameFromTheStoreDeletesTheOldNameBeforeItWritesTheNewOne) {
  harness_.start_with({{std::string(kOldSpelling), "rules\n"}});
  a_.remove(kOldSpelling);
  a_.write(kNewSpelling, "rules, renamed\n");
  folded_sync_ok(harness_, a_);
  b_.writer_ops->folds_name_case_answer = true;
  std::optional<bool> new_there_at_deletion;
  b_.writer_ops->after_remove = [&](const fs::path&) { new_there_at_deletion = b_.has(kNewSpelling); };

  folded_sync_ok(harness_, b_);

  EXPECT_EQ(new_there_at_deletion, false);
  EXPECT_EQ(b_.listing(), (Files{{std::string(kNewSpelling), "rules, renamed\n"}}));
}

}  // namespace
}  // namespace mq::service
