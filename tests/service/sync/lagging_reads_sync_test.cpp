// A store whose reads lag its writes: Google Drive's name search leaves out a file created a
// moment ago, and a download may still answer the bytes an upload just replaced while the file's
// metadata already names the new revision. Neither may hide a write of the user's, keep a file
// the user deleted, keep another device from a file the store holds, nor set the store's manifest
// back, once the store has caught up.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/model/conflict.h"
#include "core/service/review/conflict_service.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

constexpr const char* kLaggedProjectFolder = "Marrowquill/github.com/acme/notes";
constexpr const char* kLaggedFile = ".cursor/rules/notes.mdc";

void expect_lagged_pass(TwoDeviceHarness& harness, Device& device) {
  auto pass = harness.sync(device);
  ASSERT_TRUE(pass.has_value()) << device.name << ": " << pass.error().to_debug_text();
  EXPECT_EQ(pass->status, SyncActivityStatus::Success) << device.name << ": " << pass->message;
}

void expect_lagged_files(const Device& device, const Files& files) {
  EXPECT_EQ(device.listing(), files) << device.name;
}

// How many files the Drive holds at the path below the project's folder.
size_t drive_copies_of(TwoDeviceHarness& harness, const std::string& relative_path) {
  const size_t slash = relative_path.rfind('/');
  std::string folder_path = kLaggedProjectFolder;
  if (slash != std::string::npos) folder_path += "/" + relative_path.substr(0, slash);
  const auto folder = harness.google_drive().at_path("root", folder_path);
  const std::string name = slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
  return folder ? harness.google_drive().children(folder->id, name).size() : 0;
}

// A's second pass meets its own new file not yet searchable, in the program that created it or
// in one started after it (the app restarted, or its pass killed after the upload).
struct OwnNewFileShape {
  const char* name;
  // What A does to the file after the pass that created it (none: deletes it).
  std::optional<std::string> then;
  bool restarted;
  Files settled;
};

class LaggingSearch : public ::testing::TestWithParam<OwnNewFileShape> {};

TEST_P(LaggingSearch, ASecondWriteOfANewFileIsWhatBothDevicesEndWith) {
  const auto& shape = GetParam();
  testing::TempDir scratch;
  const testing::SharedService service = testing::SharedService::for_store(SharedStore::GoogleDrive);
  auto harness = std::make_unique<TwoDeviceHarness>(SharedStore::GoogleDrive, scratch.path(), true, service);
  harness->start_with({{"AGENTS.md", "rules\n"}});
  // Far more searches than the passes below send: the file stays out of every one of them.
  harness->google_drive().lag_searches(testing::FakeGoogleDrive::named("notes.mdc"), 1000);
  harness->a().write(kLaggedFile, "first\n");
  expect_lagged_pass(*harness, harness->a());
  if (shape.restarted) {
    harness.reset();
    harness = std::make_unique<TwoDeviceHarness>(SharedStore::GoogleDrive, scratch.path(), false, service);
  }
  if (shape.then) {
    harness->a().write(kLaggedFile, *shape.then);
  } else {
    harness->a().remove(kLaggedFile);
  }
  expect_lagged_pass(*harness, harness->a());
  harness->google_drive().catch_up_reads();

  expect_lagged_pass(*harness, harness->b());
  expect_lagged_pass(*harness, harness->a());
  expect_lagged_files(harness->a(), shape.settled);
  expect_lagged_files(harness->b(), shape.settled);
  EXPECT_EQ(drive_copies_of(*harness, kLaggedFile), shape.settled.contains(kLaggedFile) ? 1U : 0U);
  testing::expect_store_consistent(*harness);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LaggingSearch,
    ::testing::Values(
        OwnNewFileShape{"Edited", "second\n", false, {{"AGENTS.md", "rules\n"}, {kLaggedFile, "second\n"}}},
        OwnNewFileShape{"Deleted", std::nullopt, false, {{"AGENTS.md", "rules\n"}}},
        OwnNewFileShape{"EditedAfterARestart", "second\n", true, {{"AGENTS.md", "rules\n"}, {kLaggedFile, "second\n"}}},
        OwnNewFileShape{"DeletedAfterARestart", std::nullopt, true, {{"AGENTS.md", "rules\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// B meets a file A has just created listed in the manifest but not yet in the search: once the
// search shows it, B takes it in on its own next pass, without waiting for A to pass again.
TEST(LaggingSearchOfAnotherDevice, AFileTheStoreDidNotShowYetIsTakenInOnceItShows) {
  TwoDeviceHarness harness(SharedStore::GoogleDrive);
  harness.start_with({{"AGENTS.md", "rules\n"}});
  harness.google_drive().lag_searches(testing::FakeGoogleDrive::named("notes.mdc"), 1000);
  harness.a().write(kLaggedFile, "a's notes\n");
  expect_lagged_pass(harness, harness.a());
  (void)harness.sync(harness.b());
  harness.google_drive().catch_up_reads();

  expect_lagged_pass(harness, harness.b());
  expect_lagged_files(harness.b(), {{"AGENTS.md", "rules\n"}, {kLaggedFile, "a's notes\n"}});
}

// B writes over a file A has just created, which the search does not show yet: by taking it in
// and editing it, or by keeping its own side of the conflict both new files make. B's version
// goes into the file A created, not into a second file of the name beside it: every search
// ranks the first one created first, so A would read its own bytes where the manifest lists
// B's, on every pass.
struct OtherNewFileShape {
  const char* name;
  bool b_made_its_own;
};

class LaggingSearchOfAnotherDevicesFile : public ::testing::TestWithParam<OtherNewFileShape> {};

TEST_P(LaggingSearchOfAnotherDevicesFile, AWriteOverItMakesNoSecondFile) {
  const auto& shape = GetParam();
  TwoDeviceHarness harness(SharedStore::GoogleDrive);
  harness.start_with({{"AGENTS.md", "rules\n"}});
  harness.google_drive().lag_searches(testing::FakeGoogleDrive::named("notes.mdc"), 1000);
  harness.a().write(kLaggedFile, "a's notes\n");
  expect_lagged_pass(harness, harness.a());
  if (shape.b_made_its_own) {
    harness.b().write(kLaggedFile, "b's notes\n");
    auto pass = harness.sync(harness.b());
    ASSERT_TRUE(pass.has_value()) << pass.error().to_debug_text();
    ASSERT_EQ(pass->status, SyncActivityStatus::Conflict) << pass->message;
    auto kept = ConflictService::resolve_project_conflict(harness.b().core(), harness.b().project_id, kLaggedFile,
                                                          model::ConflictResolutionChoice{});
    ASSERT_TRUE(kept.has_value()) << kept.error().to_debug_text();
  } else {
    expect_lagged_pass(harness, harness.b());
    ASSERT_EQ(harness.b().read(kLaggedFile), "a's notes\n");
    harness.b().write(kLaggedFile, "b's notes\n");
    expect_lagged_pass(harness, harness.b());
  }
  EXPECT_EQ(drive_copies_of(harness, kLaggedFile), 1U);
  harness.google_drive().catch_up_reads();

  harness.converge();
  const Files settled = {{"AGENTS.md", "rules\n"}, {kLaggedFile, "b's notes\n"}};
  expect_lagged_files(harness.a(), settled);
  expect_lagged_files(harness.b(), settled);
  EXPECT_EQ(drive_copies_of(harness, kLaggedFile), 1U);
  testing::expect_store_consistent(harness);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LaggingSearchOfAnotherDevicesFile,
                         ::testing::Values(OtherNewFileShape{"TakenInThenEdited", false},
                                           OtherNewFileShape{"KeptOverAConflict", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// B pushes for the first time while the search does not show the first manifest A has just
// written yet: B must not write a second manifest beside it (every search would rank it behind
// A's, and B's push would be hidden), and once the store has caught up both devices hold what
// either wrote.
TEST(LaggingSearchOfTheFirstManifest, AnotherDevicesFirstPushWritesNoSecondManifest) {
  TwoDeviceHarness harness(SharedStore::GoogleDrive);
  harness.google_drive().lag_searches(testing::FakeGoogleDrive::named("manifest.json"), 1000);
  harness.a().write("AGENTS.md", "a's rules\n");
  expect_lagged_pass(harness, harness.a());
  harness.b().write("CLAUDE.md", "b's claude\n");
  (void)harness.sync(harness.b());
  harness.google_drive().catch_up_reads();

  harness.converge();
  const Files settled = {{"AGENTS.md", "a's rules\n"}, {"CLAUDE.md", "b's claude\n"}};
  expect_lagged_files(harness.a(), settled);
  expect_lagged_files(harness.b(), settled);
  EXPECT_EQ(drive_copies_of(harness, "manifest.json"), 1U);
  testing::expect_store_consistent(harness);
}

// B reads the manifest A just wrote while its download still answers the one before, whether B
// then pushes a change of its own or only takes A's in: B must neither set the manifest back to
// what it read nor keep planning on it once the store answers the manifest that is there.
struct StaleManifestShape {
  const char* name;
  Files b_writes;
  Files settled;
};

class LaggingDownload : public ::testing::TestWithParam<StaleManifestShape> {};

TEST_P(LaggingDownload, AManifestReadOneRevisionBehindIsNotTakenForTheOneThere) {
  const auto& shape = GetParam();
  TwoDeviceHarness harness(SharedStore::GoogleDrive);
  harness.start_with({{"AGENTS.md", "rules\n"}});
  harness.google_drive().lag_downloads(testing::FakeGoogleDrive::named("manifest.json"), 1);
  harness.a().write("AGENTS.md", "a's rules\n");
  expect_lagged_pass(harness, harness.a());
  for (const auto& [path, bytes] : shape.b_writes) harness.b().write(path, bytes);
  (void)harness.sync(harness.b());
  harness.google_drive().catch_up_reads();

  harness.converge();
  expect_lagged_files(harness.a(), shape.settled);
  expect_lagged_files(harness.b(), shape.settled);
  testing::expect_store_consistent(harness);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LaggingDownload,
                         ::testing::Values(StaleManifestShape{"BPushes",
                                                              {{kLaggedFile, "b's notes\n"}},
                                                              {{"AGENTS.md", "a's rules\n"},
                                                               {kLaggedFile, "b's notes\n"}}},
                                           StaleManifestShape{"BOnlyReads", {}, {{"AGENTS.md", "a's rules\n"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// GitHub reads a branch back one commit old for a moment after its update: a device that pushes
// again at once, or the other device just after, plans on the commit before. Neither loses a
// write once the branch reads as it is.
struct StaleBranchShape {
  const char* name;
  Files a_then;  // A's second write, pushed right after its first
  Files b_writes;
  Files settled;
};

class LaggingBranch : public ::testing::TestWithParam<StaleBranchShape> {};

TEST_P(LaggingBranch, APushPlannedOnTheCommitBeforeLosesNoWrite) {
  const auto& shape = GetParam();
  TwoDeviceHarness harness(SharedStore::GitHub);
  harness.start_with({{"AGENTS.md", "rules\n"}});
  harness.github().lag_ref_reads(2);
  harness.a().write("AGENTS.md", "a's rules\n");
  expect_lagged_pass(harness, harness.a());
  for (const auto& [path, bytes] : shape.a_then) harness.a().write(path, bytes);
  if (!shape.a_then.empty()) (void)harness.sync(harness.a());
  for (const auto& [path, bytes] : shape.b_writes) harness.b().write(path, bytes);
  (void)harness.sync(harness.b());
  harness.github().lag_ref_reads(0);

  harness.converge();
  expect_lagged_files(harness.a(), shape.settled);
  expect_lagged_files(harness.b(), shape.settled);
  testing::expect_store_consistent(harness);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LaggingBranch,
    ::testing::Values(
        StaleBranchShape{"AAgain", {{"AGENTS.md", "a's rules again\n"}}, {}, {{"AGENTS.md", "a's rules again\n"}}},
        StaleBranchShape{
            "BAfter", {}, {{kLaggedFile, "b's notes\n"}}, {{"AGENTS.md", "a's rules\n"}, {kLaggedFile, "b's notes\n"}}},
        StaleBranchShape{"BothAfter",
                         {{kLaggedFile, "a's notes\n"}},
                         {{"CLAUDE.md", "b's claude\n"}},
                         {{"AGENTS.md", "a's rules\n"}, {kLaggedFile, "a's notes\n"}, {"CLAUDE.md", "b's claude\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mq::service
