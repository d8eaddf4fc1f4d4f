#include "core/service/sync/sync_pass.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/domain/context_scan.h"
#include "core/model/cloud_manifest.h"
#include "core/service/sync/sync_service.h"
#include "core/service/sync/sync_status.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/util/content_hash.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::RemoteIngestPolicy;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

std::optional<model::FileState> file_state(Device& device, std::string_view path) {
  auto state = device.core().with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::find(db, device.project_id, path); });
  EXPECT_TRUE(state.has_value());
  return state ? *state : std::nullopt;
}

// The manifest's entries as path -> hash.
Files manifest_hashes(const std::optional<model::CloudManifest>& manifest) {
  Files hashes;
  if (!manifest) return hashes;
  for (const auto& entry : manifest->tracked_resources) hashes[entry.relative_path] = entry.hash;
  return hashes;
}

// Every file the store holds, with the hash its manifest records for it.
void expect_manifest_matches_files(const TwoDeviceHarness& harness) {
  Files expected;
  for (const auto& [path, bytes] : harness.remote_files()) expected[path] = util::compute_content_hash(bytes);
  EXPECT_EQ(manifest_hashes(harness.remote_manifest()), expected);
}

// The newest activity row of the device's project.
model::SyncActivity latest_activity(Device& device) {
  auto rows = device.core().with_database([&](storage::Database& db) {
    return storage::SyncActivityRepository::list_for_project(db, device.project_id, 1);
  });
  EXPECT_TRUE(rows.has_value() && !rows->empty());
  return rows && !rows->empty() ? rows->front() : model::SyncActivity{};
}

model::CanonicalSyncState canonical_state(Device& device) {
  auto state = get_canonical_sync_state(device.core(), device.project_id);
  EXPECT_TRUE(state.has_value()) << state.error().to_debug_text();
  return state ? *state : model::CanonicalSyncState{};
}

const model::CanonicalFileState* state_item(const model::CanonicalSyncState& state, std::string_view path) {
  for (const auto& item : state.items) {
    if (item.relative_path == path) return &item;
  }
  return nullptr;
}

class TwoDeviceSync : public ::testing::TestWithParam<SharedStore> {
 protected:
  TwoDeviceHarness harness_{GetParam()};
  Device& a_ = harness_.a();
  Device& b_ = harness_.b();

  model::CommitResult sync_ok(Device& device) {
    auto result = harness_.sync(device);
    EXPECT_TRUE(result.has_value()) << device.name << ": " << result.error().to_debug_text();
    return result ? *result : model::CommitResult{};
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, TwoDeviceSync, ::testing::Values(SharedStore::InMemory, SharedStore::LocalFolder),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

TEST_P(TwoDeviceSync, CreateModifyAndDeleteConverge) {
  harness_.start_with({{"AGENTS.md", "# Agents v1\n"}, {"CLAUDE.md", "# Claude v1\n"}});
  EXPECT_EQ(b_.listing(), a_.listing());

  b_.write("AGENTS.md", "# Agents v2 from b\n");
  sync_ok(b_);
  sync_ok(a_);
  EXPECT_EQ(a_.read("AGENTS.md"), "# Agents v2 from b\n");

  a_.remove("CLAUDE.md");
  const auto deleted = sync_ok(a_);
  EXPECT_EQ(deleted.deleted_files, std::vector<std::string>{"CLAUDE.md"});
  const auto received = sync_ok(b_);
  EXPECT_EQ(received.deleted_files, std::vector<std::string>{"CLAUDE.md"});

  EXPECT_EQ(a_.listing(), (Files{{"AGENTS.md", "# Agents v2 from b\n"}}));
  EXPECT_EQ(b_.listing(), a_.listing());
  EXPECT_EQ(harness_.remote_files(), a_.listing());
  expect_manifest_matches_files(harness_);
  // Settled: another round has nothing to do on either device.
  EXPECT_EQ(sync_ok(a_).message, "Project is up to date (no changes to sync)");
  EXPECT_EQ(sync_ok(b_).message, "Project is up to date (no changes to sync)");
}

// A device keeps the manifest its own push wrote for its next pass; a manifest another device
// wrote in between (as long as the first, moments later) is the one that pass plans on.
TEST_P(TwoDeviceSync, APassAfterItsOwnPushPlansOnWhatAnotherDeviceWroteSince) {
  harness_.start_with({{"AGENTS.md", "a0\n"}, {"CLAUDE.md", "b0\n"}});
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    a_.write("AGENTS.md", fmt::format("a{}\n", round));
    ASSERT_EQ(sync_ok(a_).committed_files, std::vector<std::string>{"AGENTS.md"});
    ASSERT_EQ(sync_ok(b_).committed_files, std::vector<std::string>{"AGENTS.md"});
    b_.write("CLAUDE.md", fmt::format("b{}\n", round));
    ASSERT_EQ(sync_ok(b_).committed_files, std::vector<std::string>{"CLAUDE.md"});

    const auto received = sync_ok(a_);
    EXPECT_EQ(received.committed_files, std::vector<std::string>{"CLAUDE.md"});
    EXPECT_EQ(a_.read("CLAUDE.md"), fmt::format("b{}\n", round));
    EXPECT_EQ(harness_.remote_manifest()->last_device_id, b_.core().config().device_id);
    expect_manifest_matches_files(harness_);
  }
  EXPECT_EQ(sync_ok(a_).message, "Project is up to date (no changes to sync)");
}

TEST_P(TwoDeviceSync, ConcurrentEditsGiveAConflictAndPushNothing) {
  harness_.start_with({{"AGENTS.md", "base\n"}});
  a_.write("AGENTS.md", "edited on a\n");
  b_.write("AGENTS.md", "edited on b\n");
  sync_ok(a_);
  const Files remote_before = harness_.remote_files();

  const auto result = sync_ok(b_);

  EXPECT_EQ(result.status, SyncActivityStatus::Conflict);
  ASSERT_EQ(result.conflicts.size(), 1u);
  EXPECT_EQ(result.conflicts[0].relative_path, "AGENTS.md");
  EXPECT_EQ(result.message, "Sync halted due to conflicts with remote storage");
  EXPECT_EQ(harness_.remote_files(), remote_before);
  EXPECT_EQ(b_.read("AGENTS.md"), "edited on b\n");

  // One notice on the halted device, none on the one that pushed.
  EXPECT_TRUE(testing::kept_notices(a_.core()).empty());
  const auto notices = testing::kept_notices(b_.core());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].project_id, b_.project_id);
  EXPECT_EQ(notices[0].body, "Conflict detected in 'AGENTS.md'. Manual resolution required.");
}

TEST_P(TwoDeviceSync, ConflictNoticeNamesTheFirstPathAndCountsTheOthers) {
  harness_.start_with({{"AGENTS.md", "base\n"}, {"CLAUDE.md", "base\n"}, {"GEMINI.md", "base\n"}});
  for (const char* path : {"CLAUDE.md", "AGENTS.md"}) {
    a_.write(path, "edited on a\n");
    b_.write(path, "edited on b\n");
  }
  b_.write("GEMINI.md", "clean upload\n");
  sync_ok(a_);

  const auto result = sync_ok(b_);

  ASSERT_EQ(result.conflicts.size(), 2u);
  const auto notices = testing::kept_notices(b_.core());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, fmt::format("Conflict detected in '{}' and 1 other file(s). Manual resolution required.",
                                         result.conflicts[0].relative_path));
  EXPECT_EQ(harness_.remote_files().at("GEMINI.md"), "base\n");  // nothing was pushed
}

TEST_P(TwoDeviceSync, DefaultPolicyHaltsForReviewAndTouchesNothing) {
  harness_.set_policy(b_, RemoteIngestPolicy::PromptAlways);
  a_.write("AGENTS.md", "from a\n");
  sync_ok(a_);
  b_.write("CLAUDE.md", "local on b\n");
  const Files remote_before = harness_.remote_files();

  const auto result = sync_ok(b_);

  EXPECT_EQ(result.status, SyncActivityStatus::Success);
  EXPECT_EQ(result.committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_NE(result.message.find("awaiting user review)"), std::string::npos) << result.message;
  EXPECT_EQ(harness_.remote_files(), remote_before);
  EXPECT_EQ(b_.listing(), (Files{{"CLAUDE.md", "local on b\n"}}));
  auto preview = ASSERT_OK(b_.core().with_database(
      [&](storage::Database& db) { return storage::ContextResourceRepository::find(db, b_.project_id, "AGENTS.md"); }));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->metadata_json, R"({"origin":"synced","preview":true})");
}

TEST_P(TwoDeviceSync, ApplyToLocalDownloadsAndPushesOneBatchWithTheManifestLast) {
  a_.write("AGENTS.md", "from a\n");
  sync_ok(a_);
  b_.write("CLAUDE.md", "from b\n");
  const size_t batches_before = harness_.remote().pushed_batches.size();

  const auto result = sync_ok(b_);

  EXPECT_EQ(result.committed_files, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
  EXPECT_EQ(result.message, "Successfully synced: 1 file uploaded, 1 downloaded");
  EXPECT_EQ(b_.read("AGENTS.md"), "from a\n");
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", "from a\n"}, {"CLAUDE.md", "from b\n"}}));
  expect_manifest_matches_files(harness_);
  if (GetParam() == SharedStore::InMemory) {
    const auto& batches = harness_.remote().pushed_batches;
    ASSERT_EQ(batches.size(), batches_before + 1);
    ASSERT_EQ(batches.back().size(), 2u);
    EXPECT_EQ(provider::relative_path_of(batches.back()[0]), "CLAUDE.md");
    EXPECT_EQ(provider::relative_path_of(batches.back()[1]), "manifest.json");
    EXPECT_EQ(result.new_remote_version, harness_.remote().revision_text());
  }
}

// Fault: a store without a manifest got one listing only the pass's own uploads, so the
// other device deleted every other file it held.
// Fault: the manifest named a random device as its last writer.
TEST_P(TwoDeviceSync, ManifestNamesTheDeviceThatWroteItLast) {
  a_.write("AGENTS.md", "from a\n");
  sync_ok(a_);
  ASSERT_TRUE(harness_.remote_manifest().has_value());
  EXPECT_EQ(harness_.remote_manifest()->last_device_id, a_.core().config().device_id);

  sync_ok(b_);
  b_.write("AGENTS.md", "from b\n");
  sync_ok(b_);
  EXPECT_EQ(harness_.remote_manifest()->last_device_id, b_.core().config().device_id);
}

// Fault: a file over the size limit stayed out while the pass said "Successfully synced",
// and the project read as synced.
TEST_P(TwoDeviceSync, FileTooLargeIsNamedInTheResultTheActivityAndTheState) {
  const std::string big(3 * 1024 * 1024, 'x');
  a_.write("AGENTS.md", big);
  a_.write("CLAUDE.md", "small\n");

  const auto result = sync_ok(a_);

  const std::string said = "1 file not synced: AGENTS.md is 3.0 MiB (limit 2 MiB)";
  EXPECT_EQ(result.message, "Successfully synced: 1 file uploaded. " + said);
  EXPECT_EQ(result.status, SyncActivityStatus::Warning);
  ASSERT_EQ(result.skipped_files.size(), 1u);
  EXPECT_EQ(result.skipped_files[0], (model::SkippedFile{"AGENTS.md", model::SkipReason::TooLarge, big.size(),
                                                         "AGENTS.md is 3.0 MiB (limit 2 MiB)"}));
  EXPECT_EQ(harness_.remote_files(), (Files{{"CLAUDE.md", "small\n"}}));
  const auto activity = latest_activity(a_);
  EXPECT_EQ(activity.summary, result.message);
  EXPECT_EQ(activity.status, SyncActivityStatus::Warning);
  EXPECT_EQ(activity.details_json, R"js([{"relativePath":"AGENTS.md","reason":"too_large","sizeBytes":3145728,)js"
                                   R"js("message":"AGENTS.md is 3.0 MiB (limit 2 MiB)"}])js");

  const auto state = canonical_state(a_);
  EXPECT_EQ(state.overall_status, model::FileSyncStatus::Error);
  EXPECT_EQ(state.error_message, said);
  const auto* item = state_item(state, "AGENTS.md");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->status, model::FileSyncStatus::Error);
  EXPECT_EQ(item->error_message, "Not synced — too large (3.0 MiB, limit 2 MiB)");
  EXPECT_EQ(item->size_bytes, big.size());
  ASSERT_NE(state_item(state, "CLAUDE.md"), nullptr);
  EXPECT_EQ(state_item(state, "CLAUDE.md")->status, model::FileSyncStatus::Synced);

  // Nothing else to do: the next pass still says what it leaves out, and is no success either.
  const auto again = sync_ok(a_);
  EXPECT_EQ(again.skipped_files.size(), 1u);
  EXPECT_EQ(again.status, SyncActivityStatus::Warning);
  EXPECT_EQ(latest_activity(a_).status, SyncActivityStatus::Warning);
  a_.write("AGENTS.md", "small again\n");
  const auto fixed = sync_ok(a_);
  EXPECT_TRUE(fixed.skipped_files.empty());
  EXPECT_EQ(fixed.status, SyncActivityStatus::Success);
  EXPECT_EQ(latest_activity(a_).status, SyncActivityStatus::Success);
  EXPECT_EQ(canonical_state(a_).overall_status, model::FileSyncStatus::Synced);
}

// Fault: a file where a folder of synced files was made their paths unreadable; they were
// dropped without a word and both devices said "up to date" while they differed.
TEST_P(TwoDeviceSync, FileWhereASyncedFolderWasIsReportedAndNothingIsDeleted) {
  harness_.start_with({{".cursor/rules/a.mdc", "rule a\n"}, {".cursor/rules/b.mdc", "rule b\n"}, {"AGENTS.md", "x\n"}});
  fs::remove_all(a_.folder / ".cursor/rules");
  a_.write(".cursor/rules", "a file now\n");
  const Files remote_before = harness_.remote_files();

  const auto result = sync_ok(a_);

  EXPECT_EQ(harness_.remote_files(), remote_before);
  EXPECT_TRUE(result.deleted_files.empty());
  ASSERT_EQ(result.skipped_files.size(), 2u);
  EXPECT_EQ(result.skipped_files[0].relative_path, ".cursor/rules/a.mdc");
  EXPECT_EQ(result.skipped_files[0].reason, model::SkipReason::Unreadable);
  EXPECT_NE(result.message.find("2 files not synced: .cursor/rules/a.mdc cannot be read here"), std::string::npos)
      << result.message;
  EXPECT_EQ(result.status, SyncActivityStatus::Warning);
  EXPECT_EQ(latest_activity(a_).summary, result.message);
  EXPECT_EQ(latest_activity(a_).status, SyncActivityStatus::Warning);
  const auto state = canonical_state(a_);
  EXPECT_EQ(state.overall_status, model::FileSyncStatus::Error);
  ASSERT_NE(state_item(state, ".cursor/rules/b.mdc"), nullptr);
  EXPECT_EQ(state_item(state, ".cursor/rules/b.mdc")->status, model::FileSyncStatus::Error);

  // Another device's edit there is not taken for settled either.
  b_.write(".cursor/rules/a.mdc", "rule a v2\n");
  sync_ok(b_);
  EXPECT_EQ(sync_ok(a_).skipped_files.size(), 2u);
  EXPECT_EQ(harness_.remote_files().at(".cursor/rules/b.mdc"), "rule b\n");
}

TEST_P(TwoDeviceSync, FirstManifestListsEveryFileTheDeviceHoldsInSync) {
  harness_.start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}});
  // A user cleaned the store out but for one file. (A store that holds nothing at all of the
  // project is refused, and the devices write nothing there: see lost_store_sync_test.cpp.)
  if (GetParam() == SharedStore::InMemory) {
    harness_.remote().manifests.clear();
    harness_.remote().files.at(harness_.project_key()).erase("AGENTS.md");
  } else {
    const fs::path project = harness_.store_folder() / "projects" / harness_.project_key();
    fs::remove(project / "manifest.json");
    fs::remove(project / "AGENTS.md");
  }

  a_.write("AGENTS.md", "agents v2\n");
  sync_ok(a_);
  EXPECT_EQ(manifest_hashes(harness_.remote_manifest()).size(), 2u);
  expect_manifest_matches_files(harness_);
  sync_ok(b_);

  EXPECT_EQ(b_.listing(), (Files{{"AGENTS.md", "agents v2\n"}, {"CLAUDE.md", "claude\n"}}));
}

// Fault: the deletion threshold was computed and then ignored.
TEST_P(TwoDeviceSync, TooManyDeletionsHaltBeforeAnythingIsDeleted) {
  for (int index = 1; index <= 6; ++index) a_.write(fmt::format(".agents/rule{}.md", index), "rule\n");
  harness_.converge();
  sync_ok(b_);
  for (int index = 1; index <= 6; ++index) a_.remove(fmt::format(".agents/rule{}.md", index));
  const Files remote_before = harness_.remote_files();

  const auto result = sync_ok(a_);

  EXPECT_EQ(result.status, SyncActivityStatus::Success);
  EXPECT_NE(result.message.find("awaiting user review"), std::string::npos) << result.message;
  EXPECT_TRUE(result.deleted_files.empty());
  EXPECT_EQ(harness_.remote_files(), remote_before);
  EXPECT_TRUE(file_state(a_, ".agents/rule1.md").has_value());
  sync_ok(b_);
  EXPECT_EQ(b_.listing().size(), 6u);
}

// Fault: downloaded bytes were recorded under the manifest's hash whatever they were.
TEST_P(TwoDeviceSync, DownloadWhoseBytesDoNotMatchTheManifestIsNotWritten) {
  a_.write("AGENTS.md", "genuine\n");
  sync_ok(a_);
  if (GetParam() == SharedStore::InMemory) {
    harness_.remote().files[harness_.project_key()]["AGENTS.md"] = "tampered\n";
  } else {
    std::ofstream(harness_.store_folder() / "projects" / harness_.project_key() / "AGENTS.md", std::ios::trunc)
        << "tampered\n";
  }

  EXPECT_ERROR_CODE(harness_.sync(b_), ErrorCode::ProviderError);

  EXPECT_FALSE(b_.has("AGENTS.md"));
  EXPECT_FALSE(file_state(b_, "AGENTS.md").has_value());
}

// Fault: a binary download was written, then reported as a failure by a text read-back.
TEST_P(TwoDeviceSync, BinaryFileTravelsByteForByte) {
  const std::string png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\xff\xfe", 18);
  a_.write(".claude/logo.png", png);
  sync_ok(a_);
  const auto result = sync_ok(b_);
  EXPECT_EQ(result.committed_files, std::vector<std::string>{".claude/logo.png"});
  EXPECT_EQ(b_.read(".claude/logo.png"), png);
  EXPECT_EQ(file_state(b_, ".claude/logo.png")->base_hash, util::compute_content_hash(png));
}

// Fault: an upload read through a symbolic link (CLAUDE.md -> .env sent the secret).
TEST_P(TwoDeviceSync, LinkToASecretIsNeverUploaded) {
  a_.write(".env", "API_KEY=hunter2\n");
  fs::create_symlink(".env", a_.folder / "CLAUDE.md");
  a_.write("AGENTS.md", "agents\n");
  sync_ok(a_);
  for (const auto& [path, bytes] : harness_.remote_files()) {
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos) << path;
  }
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", "agents\n"}}));
}

// Fault: a remote manifest steered a download into .git (hooks run code) or onto a secret.
TEST_P(TwoDeviceSync, ManifestCannotSteerWritesIntoGitSecretsOrTheManifest) {
  a_.write("AGENTS.md", "agents\n");
  sync_ok(a_);
  // Another client put entries into the store that local rules never sync.
  auto manifest = *harness_.remote_manifest();
  const std::string hook = "#!/bin/sh\necho owned\n";
  for (const std::string path : {".git/hooks/pre-commit", ".env", "node_modules/x/AGENTS.md"}) {
    ASSERT_OK(manifest.upsert_resource(ASSERT_OK(model::ManifestResource::create(
        path, model::ContextResourceType::file(), util::compute_content_hash(hook), hook.size(), util::now_utc()))));
    if (GetParam() == SharedStore::InMemory) {
      harness_.remote().files[harness_.project_key()][path] = hook;
    } else {
      const fs::path target = harness_.store_folder() / "projects" / harness_.project_key() / path;
      fs::create_directories(target.parent_path());
      std::ofstream(target) << hook;
    }
  }
  if (GetParam() == SharedStore::InMemory) {
    harness_.remote().manifests[harness_.project_key()] = manifest;
  } else {
    std::ofstream(harness_.store_folder() / "projects" / harness_.project_key() / "manifest.json", std::ios::trunc)
        << manifest.to_json_pretty().value();
  }

  // This device does not get them, and its pass says which and why, never plain success.
  // Fault: the refusals reached only the log.
  const auto received = sync_ok(b_);

  EXPECT_EQ(b_.listing(), (Files{{"AGENTS.md", "agents\n"}}));
  EXPECT_EQ(received.status, model::SyncActivityStatus::Warning) << received.message;
  std::vector<std::string> told;
  for (const auto& skipped : received.skipped_files) told.push_back(skipped.message);
  std::ranges::sort(told);
  EXPECT_EQ(told, (std::vector<std::string>{
                      ".env in the store was not written to this device: its name marks it as a secret",
                      ".git/hooks/pre-commit in the store was not written to this device: it lies inside .git",
                      "node_modules/x/AGENTS.md in the store was not written to this device: it lies in a build or "
                      "dependency folder",
                  }));
  EXPECT_NE(received.message.find("3 files not synced: "), std::string::npos) << received.message;
}

// Fault: a file saved again while its upload was under way was recorded as in step with the
// bytes sent: its row said it was synchronised while the store held the older bytes.
// The files a pass downloads are known to the next scan without being read again (where the
// project's file system stamps every change from one clock), and a save made right after the
// download, in place and to the same size, is still met by the next pass and sent on: the
// digest kept of the download never hides it.
TEST_P(TwoDeviceSync, WhatADownloadWroteNeedsNoReadAndASaveRightAfterItIsSent) {
  harness_.start_with({{"AGENTS.md", "# Agents v1\n"}, {"CLAUDE.md", "# Claude v1\n"}});
  const auto digests = [](Device& device) { return device.core().scan_digests().size(); };
  const bool one_clock = domain::one_clock_device(b_.folder).has_value();
  EXPECT_EQ(digests(b_), one_clock ? 2u : 0u) << "the downloads were written just now";

  a_.write("AGENTS.md", "# Agents v2\n");
  sync_ok(a_);
  EXPECT_EQ(sync_ok(b_).committed_files, std::vector<std::string>{"AGENTS.md"});
  b_.write("AGENTS.md", "# Agents V2\n");
  EXPECT_EQ(sync_ok(b_).committed_files, std::vector<std::string>{"AGENTS.md"});
  sync_ok(a_);
  EXPECT_EQ(a_.read("AGENTS.md"), "# Agents V2\n");
}

TEST_P(TwoDeviceSync, ASaveWhileItsUploadIsUnderWayIsNotRecordedAsInStep) {
  harness_.start_with({{"AGENTS.md", "v1\n"}});
  a_.write("AGENTS.md", "v2\n");
  const std::string save = "v3, saved while v2 was on its way\n";
  a_.store_hooks->before_push = [&] { a_.write("AGENTS.md", save); };

  EXPECT_EQ(sync_ok(a_).committed_files, std::vector<std::string>{"AGENTS.md"});

  EXPECT_EQ(harness_.remote_files().at("AGENTS.md"), "v2\n");
  const auto state = file_state(a_, "AGENTS.md");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->base_hash, util::compute_content_hash("v2\n"));
  EXPECT_EQ(state->current_local_hash, util::compute_content_hash(save));
  // The next pass sends the save.
  EXPECT_EQ(sync_ok(a_).committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(harness_.remote_files().at("AGENTS.md"), save);
  expect_manifest_matches_files(harness_);
}

// The fault hooks below live in the in-memory store: they act between a pass's snapshot and
// its writes, where another program or another device gets in.
class InMemorySync : public ::testing::Test {
 protected:
  TwoDeviceHarness harness_{SharedStore::InMemory};
  Device& a_ = harness_.a();
  Device& b_ = harness_.b();
  testing::InMemoryRemote& remote_ = harness_.remote();

  model::CommitResult sync_ok(Device& device) {
    auto result = harness_.sync(device);
    EXPECT_TRUE(result.has_value()) << device.name << ": " << result.error().to_debug_text();
    return result ? *result : model::CommitResult{};
  }

  // Runs `edit` on the first read of `path` from the store, then never again.
  void when_reading(const std::string& path, std::function<void()> edit) {
    remote_.before_resource_read = [path, edit = std::move(edit), done = false](testing::InMemoryRemote& remote,
                                                                                const std::string& read) mutable {
      if (done || read != path) return;
      done = true;
      edit();
      (void)remote;
    };
  }
};

// Fault: a file edited between the snapshot and the write was overwritten.
TEST_F(InMemorySync, EditBetweenSnapshotAndDownloadWriteIsKept) {
  harness_.start_with({{"AGENTS.md", "v1\n"}});
  a_.write("AGENTS.md", "v2 from a\n");
  sync_ok(a_);
  when_reading("AGENTS.md", [&] { b_.write("AGENTS.md", "typed on b meanwhile\n"); });

  const auto result = sync_ok(b_);

  EXPECT_TRUE(result.committed_files.empty());
  EXPECT_EQ(b_.read("AGENTS.md"), "typed on b meanwhile\n");
  EXPECT_EQ(file_state(b_, "AGENTS.md")->base_hash, util::compute_content_hash("v1\n"));
  // The next pass sees both edits: a conflict, still nothing lost.
  EXPECT_EQ(sync_ok(b_).status, SyncActivityStatus::Conflict);
  EXPECT_EQ(b_.read("AGENTS.md"), "typed on b meanwhile\n");
}

// Fault: a file edited between the snapshot and its local deletion was deleted.
TEST_F(InMemorySync, EditBetweenSnapshotAndLocalDeletionIsKept) {
  harness_.start_with({{"AGENTS.md", "v1\n"}, {"CLAUDE.md", "claude\n"}});
  a_.write("AGENTS.md", "v2\n");
  a_.remove("CLAUDE.md");
  sync_ok(a_);
  when_reading("AGENTS.md", [&] { b_.write("CLAUDE.md", "claude, edited on b\n"); });

  const auto result = sync_ok(b_);

  EXPECT_TRUE(result.deleted_files.empty());
  EXPECT_EQ(b_.read("CLAUDE.md"), "claude, edited on b\n");
  EXPECT_TRUE(file_state(b_, "CLAUDE.md").has_value());
}

// Fault: a download followed a symbolic link put in place after the snapshot
// (CLAUDE.md -> AGENTS.md overwrote AGENTS.md).
TEST_F(InMemorySync, LinkPutInPlaceBeforeTheWriteIsNotFollowed) {
  harness_.start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude v1\n"}});
  a_.write("CLAUDE.md", "claude v2\n");
  sync_ok(a_);
  when_reading("CLAUDE.md", [&] {
    b_.remove("CLAUDE.md");
    fs::create_symlink("AGENTS.md", b_.folder / "CLAUDE.md");
  });

  sync_ok(b_);

  EXPECT_EQ(b_.read("AGENTS.md"), "agents\n");
  EXPECT_TRUE(fs::is_symlink(b_.folder / "CLAUDE.md"));
}

// Fault: a local deletion by plain join followed a linked folder out of the project.
TEST_F(InMemorySync, LocalDeletionDoesNotFollowALinkedFolder) {
  harness_.start_with({{"AGENTS.md", "v1\n"}, {".claude/notes.md", "notes\n"}});
  a_.write("AGENTS.md", "v2\n");
  a_.remove(".claude/notes.md");
  sync_ok(a_);
  const fs::path outside = harness_.root() / "outside";
  when_reading("AGENTS.md", [&] {
    fs::rename(b_.folder / ".claude", outside);
    fs::create_directory_symlink(outside, b_.folder / ".claude");
  });

  const auto result = sync_ok(b_);

  EXPECT_TRUE(result.deleted_files.empty());
  EXPECT_TRUE(fs::exists(outside / "notes.md"));
  EXPECT_TRUE(file_state(b_, ".claude/notes.md").has_value());
}

// Fault: an upload read a link swapped in after the snapshot.
TEST_F(InMemorySync, UploadSwappedForALinkIsNotSent) {
  harness_.start_with({{"AGENTS.md", "v1\n"}});
  a_.write("AGENTS.md", "v2\n");
  sync_ok(a_);
  b_.write(".env", "TOKEN=hunter2\n");
  b_.write("CLAUDE.md", "claude\n");
  when_reading("AGENTS.md", [&] {
    b_.remove("CLAUDE.md");
    fs::create_symlink(".env", b_.folder / "CLAUDE.md");
  });

  const auto result = sync_ok(b_);

  EXPECT_EQ(result.committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", "v2\n"}}));
  EXPECT_FALSE(file_state(b_, "CLAUDE.md").has_value() && file_state(b_, "CLAUDE.md")->base_hash.has_value());
}

// Fault: the manifest recorded the hash the snapshot saw, not that of the bytes uploaded.
TEST_F(InMemorySync, ManifestRecordsTheBytesActuallyUploaded) {
  harness_.start_with({{"AGENTS.md", "v1\n"}});
  a_.write("AGENTS.md", "v2\n");
  sync_ok(a_);
  b_.write("CLAUDE.md", "as planned\n");
  when_reading("AGENTS.md", [&] { b_.write("CLAUDE.md", "edited after the snapshot\n"); });

  sync_ok(b_);

  EXPECT_EQ(harness_.remote_files().at("CLAUDE.md"), "edited after the snapshot\n");
  expect_manifest_matches_files(harness_);
  EXPECT_EQ(file_state(b_, "CLAUDE.md")->base_hash, util::compute_content_hash("edited after the snapshot\n"));
}

// Fault: another device's push between this pass's manifest read and its push was overwritten.
// The pass plans again on what the store then holds.
TEST_F(InMemorySync, PushOfAnotherDeviceDuringThePassIsNotOverwritten) {
  harness_.start_with({{"AGENTS.md", "v1\n"}, {"CLAUDE.md", "claude v1\n"}});
  a_.write("AGENTS.md", "v2 from a\n");
  b_.write("CLAUDE.md", "claude v2 from b\n");
  // B's whole run happens while A's pass is between its manifest read and its push.
  bool b_ran = false;
  remote_.after_manifest_read = [&](testing::InMemoryRemote&) {
    if (b_ran) return;
    b_ran = true;
    EXPECT_EQ(sync_ok(b_).committed_files, std::vector<std::string>{"CLAUDE.md"});
  };

  const auto replanned = sync_ok(a_);

  EXPECT_EQ(replanned.committed_files, (std::vector<std::string>{"CLAUDE.md", "AGENTS.md"}));
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", "v2 from a\n"}, {"CLAUDE.md", "claude v2 from b\n"}}));
  EXPECT_EQ(a_.read("CLAUDE.md"), "claude v2 from b\n");
  expect_manifest_matches_files(harness_);
}

// The downloads were recorded as they landed; the upload whose push failed is not.
TEST_F(InMemorySync, FailedPushKeepsTheDownloadsRecordedAndNotTheUpload) {
  a_.write("AGENTS.md", "v1\n");
  a_.write("CLAUDE.md", "c1\n");
  sync_ok(a_);
  b_.write(".agents/b.md", "from b\n");
  remote_.next_push_failure = provider::provider_error("store unavailable");

  EXPECT_ERROR(harness_.sync(b_), ErrorCode::ProviderError, "store unavailable");

  EXPECT_EQ(b_.read("AGENTS.md"), "v1\n");
  EXPECT_EQ(file_state(b_, "AGENTS.md")->base_hash, util::compute_content_hash("v1\n"));
  EXPECT_FALSE(file_state(b_, ".agents/b.md").has_value() && file_state(b_, ".agents/b.md")->base_hash.has_value());
  const auto next = sync_ok(b_);
  EXPECT_EQ(next.committed_files, std::vector<std::string>{".agents/b.md"});
  EXPECT_EQ(next.operations_count, 1u);
}

}  // namespace
}  // namespace mq::service
