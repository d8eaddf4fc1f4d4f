// A write of one device that lands late, after the lock it was sent under expired and another
// device pushed meanwhile: no store promises to refuse it. A manifest that does not build on the
// one a device last wrote must not delete what that device made since, nor set back what it
// edited; an upload that lands late must not leave the store holding one device's bytes under the
// other's hash. Over the in-memory store, which holds a write until the test lands it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/model/cloud_manifest.h"
#include "core/model/conflict.h"
#include "core/provider/github/layout.h"
#include "core/service/review/conflict_service.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

using model::SyncActivityStatus;
using testing::Device;
using ::testing::HasSubstr;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

// A's write of the path is held by the store and A gives up on it (its answer lost); B pushes
// its own changes meanwhile. The write lands when the test lets it.
void hold_a_write_while_b_pushes(TwoDeviceHarness& harness, const std::string& held_path) {
  harness.remote().hold_write_of = held_path;
  auto a_pass = harness.sync(harness.a());
  ASSERT_FALSE(a_pass.has_value()) << "A's write should have been in doubt: " << a_pass->message;
  ASSERT_TRUE(a_pass.error().answer_lost) << a_pass.error().to_debug_text();
  ASSERT_TRUE(harness.remote().held.has_value());
  auto b_pass = harness.sync(harness.b());
  ASSERT_TRUE(b_pass.has_value()) << b_pass.error().to_debug_text();
  ASSERT_EQ(b_pass->status, SyncActivityStatus::Success) << b_pass->message;
}

// Both devices edit one file; A's write of `held_path` is held while B pushes, then lands.
void both_edit_while_a_write_lands_late(TwoDeviceHarness& harness, const std::string& held_path) {
  harness.start_with({{"AGENTS.md", "first\n"}});
  harness.a().write("AGENTS.md", "a's edit\n");
  harness.b().write("AGENTS.md", "b's edit\n");
  hold_a_write_while_b_pushes(harness, held_path);
  harness.remote().land_held_write();
}

void expect_files(const Device& device, const Files& files) {
  Files held;
  for (const auto& [path, bytes] : device.listing()) held[path] = bytes;
  EXPECT_EQ(held, files) << device.name;
}

std::vector<std::string> activity_summaries(Device& device) {
  std::vector<std::string> summaries;
  const auto rows = device.core().list_sync_activities(device.project_id, 20);
  if (rows) {
    for (const auto& row : *rows) summaries.push_back(row.summary);
  }
  return summaries;
}

// What each device changes while A's manifest is held, and what both hold once settled.
struct LateManifestShape {
  const char* name;
  Files start;
  Files a_writes;
  std::vector<std::string> a_deletes;
  Files b_writes;
  std::vector<std::string> b_deletes;
  Files settled;
};

void expect_late_manifest_settles(const LateManifestShape& shape) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.start_with(shape.start);
  for (const auto& [path, bytes] : shape.a_writes) harness.a().write(path, bytes);
  for (const auto& path : shape.a_deletes) harness.a().remove(path);
  for (const auto& [path, bytes] : shape.b_writes) harness.b().write(path, bytes);
  for (const auto& path : shape.b_deletes) harness.b().remove(path);
  hold_a_write_while_b_pushes(harness, std::string(model::kManifestFile));
  harness.remote().land_held_write();

  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(b_after->status, SyncActivityStatus::Success) << b_after->message;
  for (const auto& [path, bytes] : shape.b_writes) EXPECT_EQ(harness.b().read(path), bytes) << path;
  for (const auto& path : shape.b_deletes) EXPECT_FALSE(harness.b().has(path)) << path;
  EXPECT_THAT(activity_summaries(harness.b()), ::testing::Contains(HasSubstr("does not build on the one this device")));
  harness.converge();
  expect_files(harness.a(), shape.settled);
  expect_files(harness.b(), shape.settled);
  testing::expect_store_consistent(harness);
  // Settled: neither device plans anything more.
  for (Device* device : {&harness.a(), &harness.b()}) {
    auto again = harness.sync(*device);
    ASSERT_TRUE(again.has_value()) << again.error().to_debug_text();
    EXPECT_EQ(again->operations_count, 0u) << device->name << ": " << again->message;
  }
}

// A's manifest lands over the one B pushed, on the manifest both had read. What B made, edited or
// deleted since is pushed again; what A changed, a deletion included, is taken.
TEST(LostUpdate, AManifestLandingLateOverAnotherDevicesPushTakesBothDevicesChanges) {
  const LateManifestShape shapes[] = {
      {"a new file of B",
       {{"AGENTS.md", "first\n"}},
       {{"CLAUDE.md", "a's notes\n"}},
       {},
       {{"GEMINI.md", "b's notes\n"}},
       {},
       {{"AGENTS.md", "first\n"}, {"CLAUDE.md", "a's notes\n"}, {"GEMINI.md", "b's notes\n"}}},
      {"an edit of B, whose bytes the late manifest lists under the old hash",
       {{"AGENTS.md", "first\n"}, {"GEMINI.md", "old\n"}},
       {{"CLAUDE.md", "a's notes\n"}},
       {},
       {{"GEMINI.md", "b's edit\n"}},
       {},
       {{"AGENTS.md", "first\n"}, {"CLAUDE.md", "a's notes\n"}, {"GEMINI.md", "b's edit\n"}}},
      {"a deletion of B, whose file the late manifest still lists",
       {{"AGENTS.md", "first\n"}, {".claude/memory.md", "old\n"}},
       {{"CLAUDE.md", "a's notes\n"}},
       {},
       {},
       {".claude/memory.md"},
       {{"AGENTS.md", "first\n"}, {"CLAUDE.md", "a's notes\n"}}},
      {"a deletion of A beside a new file of B",
       {{"AGENTS.md", "first\n"}, {".claude/memory.md", "old\n"}},
       {},
       {".claude/memory.md"},
       {{"GEMINI.md", "b's notes\n"}},
       {},
       {{"AGENTS.md", "first\n"}, {"GEMINI.md", "b's notes\n"}}},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    expect_late_manifest_settles(shape);
  }
}

size_t lineage_notices(Device& device) {
  const auto summaries = activity_summaries(device);
  return static_cast<size_t>(std::ranges::count_if(summaries, [](const std::string& summary) {
    return summary.find("does not build on the one this device") != std::string::npos;
  }));
}

// The lineage notice tells of a lost update once: not again at every pass the conflict it caused
// halts, nor at each plan again after a lost race; again only once the user changed a file it
// named.
//
// Fault: every pass halted by the conflict said it again, and a pass that lost a race said it
// at each of its attempts.
TEST(LostUpdate, ALostUpdateIsToldOnceUntilTheUserChangesWhatItNamed) {
  {
    SCOPED_TRACE("a conflict that stays unresolved");
    TwoDeviceHarness harness(SharedStore::InMemory);
    both_edit_while_a_write_lands_late(harness, std::string(model::kManifestFile));
    for (int pass = 0; pass < 3; ++pass) {
      auto halted = harness.sync(harness.b());
      ASSERT_TRUE(halted.has_value()) << halted.error().to_debug_text();
      ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
    }
    EXPECT_EQ(lineage_notices(harness.b()), 1u);
    harness.b().write("AGENTS.md", "b's second edit\n");
    auto edited = harness.sync(harness.b());
    ASSERT_TRUE(edited.has_value()) << edited.error().to_debug_text();
    EXPECT_EQ(lineage_notices(harness.b()), 2u);
  }
  {
    SCOPED_TRACE("a pass that plans again after losing a race");
    TwoDeviceHarness harness(SharedStore::InMemory);
    harness.start_with({{"AGENTS.md", "first\n"}});
    harness.a().write("CLAUDE.md", "a's notes\n");
    harness.b().write("GEMINI.md", "b's notes\n");
    hold_a_write_while_b_pushes(harness, std::string(model::kManifestFile));
    harness.remote().land_held_write();
    // Another push on the late manifest's line comes first, once.
    auto& remote = harness.remote();
    bool raced = false;
    remote.on_push = [&] {
      if (std::exchange(raced, true)) return;
      remote.manifests.at(harness.project_key()).updated_at += std::chrono::seconds(1);
      ++remote.revision;
    };
    auto b_after = harness.sync(harness.b());
    ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
    EXPECT_TRUE(raced);
    EXPECT_EQ(b_after->status, SyncActivityStatus::Success) << b_after->message;
    EXPECT_EQ(lineage_notices(harness.b()), 1u);
  }
}

// A's upload of a file lands after B pushed its own edit of it: the store holds A's bytes where
// B's manifest lists B's. A, whose write it was, lists it again as decided before B's; B meets
// it as a conflict, and either choice there works on bytes the store really holds.
TEST(LostUpdate, AnUploadLandingLateOverAnotherDevicesEditIsMetAsAConflict) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  both_edit_while_a_write_lands_late(harness, "AGENTS.md");
  ASSERT_EQ(harness.remote_files().at("AGENTS.md"), "a's edit\n");

  auto a_after = harness.sync(harness.a());
  ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
  EXPECT_EQ(a_after->status, SyncActivityStatus::Success) << a_after->message;
  testing::expect_store_consistent(harness);

  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  ASSERT_EQ(b_after->status, SyncActivityStatus::Conflict) << b_after->message;
  ASSERT_EQ(b_after->conflicts.size(), 1u);
  EXPECT_EQ(b_after->conflicts[0].relative_path, "AGENTS.md");
  EXPECT_EQ(harness.b().read("AGENTS.md"), "b's edit\n");
  EXPECT_EQ(harness.a().read("AGENTS.md"), "a's edit\n");
  testing::expect_store_consistent(harness);
}

// A's upload of its edit lands at once and only its manifest is held (and never lands): the
// store holds A's bytes over the version the manifest still lists, the one A's edit replaced. B
// pushes meanwhile without touching the file; A's next push is a plain edit, which B takes.
TEST(LostUpdate, AnUploadInDoubtOverTheVersionItReplacedIsAPlainEdit) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.start_with({{"AGENTS.md", "first\n"}});
  harness.a().write("AGENTS.md", "a's edit\n");
  harness.b().write("GEMINI.md", "b's notes\n");
  // The held manifest never lands.
  hold_a_write_while_b_pushes(harness, std::string(model::kManifestFile));
  ASSERT_EQ(harness.remote_files().at("AGENTS.md"), "a's edit\n");

  harness.converge();
  EXPECT_EQ(harness.b().read("AGENTS.md"), "a's edit\n");
  EXPECT_EQ(harness.a().read("GEMINI.md"), "b's notes\n");
  testing::expect_store_consistent(harness);
}

std::optional<model::ManifestResource> listed_entry(const TwoDeviceHarness& harness, const std::string& path) {
  const auto manifest = harness.remote_manifest();
  if (!manifest) return std::nullopt;
  for (const auto& entry : manifest->tracked_resources) {
    if (entry.relative_path == path) return entry;
  }
  return std::nullopt;
}

// Settled: both devices hold these files, the store holds what its manifest lists, and no pass
// plans anything more or leaves a file out.
void expect_settled(TwoDeviceHarness& harness, const Files& files) {
  expect_files(harness.a(), files);
  expect_files(harness.b(), files);
  testing::expect_store_consistent(harness);
  for (Device* device : {&harness.a(), &harness.b()}) {
    auto again = harness.sync(*device);
    ASSERT_TRUE(again.has_value()) << again.error().to_debug_text();
    EXPECT_EQ(again->status, SyncActivityStatus::Success) << device->name << ": " << again->message;
    EXPECT_EQ(again->operations_count, 0u) << device->name << ": " << again->message;
    EXPECT_TRUE(again->skipped_files.empty()) << device->name << ": " << again->message;
  }
}

// A conflict a lost update caused is the user's to resolve: keeping this device's side, the
// version the store's line dropped, pushes it, though it is what this device last synchronised.
//
// Fault: that choice was refused as no longer in conflict (this device's file unchanged since it
// was last synchronised, the store holding a newer version), while every pass halted on the
// conflict again.
TEST(LostUpdate, KeepingThisDevicesSideOfAConflictALostUpdateCausedPushesIt) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  both_edit_while_a_write_lands_late(harness, std::string(model::kManifestFile));
  auto halted = harness.sync(harness.b());
  ASSERT_TRUE(halted.has_value()) << halted.error().to_debug_text();
  ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;

  auto kept = ConflictService::resolve_project_conflict(harness.b().core(), harness.b().project_id, "AGENTS.md",
                                                        model::ConflictResolutionChoice{});
  ASSERT_TRUE(kept.has_value()) << kept.error().to_debug_text();
  EXPECT_EQ(harness.stored_at("AGENTS.md"), "b's edit\n");
  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(b_after->status, SyncActivityStatus::Success) << b_after->message;
  EXPECT_EQ(harness.b().read("AGENTS.md"), "b's edit\n");
  testing::expect_store_consistent(harness);
  // A changed the file too: it meets B's choice as a conflict of its own, its edit still here.
  auto a_after = harness.sync(harness.a());
  ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
  EXPECT_EQ(harness.a().read("AGENTS.md"), "a's edit\n") << a_after->message;
}

// A's deletion of a file is held by the store while B uploads its edit of the file; then the
// deletion lands, and the store holds nothing where its manifest lists B's version. A, whose
// deletion it was, never takes that gap for its deletion done: it marks the version missing and
// meets B's edit as a conflict. B, which holds the bytes, uploads them again, and the activity
// says so.
//
// Fault: nothing mended it: B called itself up to date while the store did not hold its edit,
// and every pass that looked for the file said the store lists it but does not hold it.
TEST(LostUpdate, ADeletionLandingLateOverAnotherDevicesUploadIsMendedByTheDeviceThatHoldsIt) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.start_with({{"AGENTS.md", "first\n"}, {"CLAUDE.md", "notes\n"}});
  harness.a().remove("CLAUDE.md");
  harness.b().write("CLAUDE.md", "b's edit\n");
  hold_a_write_while_b_pushes(harness, "CLAUDE.md");
  harness.remote().land_held_write();
  ASSERT_FALSE(harness.remote_files().contains("CLAUDE.md"));

  auto a_after = harness.sync(harness.a());
  ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
  ASSERT_EQ(a_after->status, SyncActivityStatus::Conflict) << a_after->message;
  EXPECT_EQ(a_after->conflicts.at(0).relative_path, "CLAUDE.md");
  const auto marked = listed_entry(harness, "CLAUDE.md");
  ASSERT_TRUE(marked.has_value()) << "A took the gap for its deletion";
  EXPECT_TRUE(marked->missing_from_store);
  EXPECT_THAT(activity_summaries(harness.a()), ::testing::Contains(HasSubstr("landed late")));

  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(b_after->status, SyncActivityStatus::Success) << b_after->message;
  EXPECT_EQ(b_after->committed_files, std::vector<std::string>{"CLAUDE.md"});
  EXPECT_EQ(harness.stored_at("CLAUDE.md"), "b's edit\n");
  ASSERT_TRUE(listed_entry(harness, "CLAUDE.md").has_value());
  EXPECT_FALSE(listed_entry(harness, "CLAUDE.md")->missing_from_store);
  EXPECT_THAT(activity_summaries(harness.b()), ::testing::Contains(HasSubstr("uploaded again from here")));
  testing::expect_store_consistent(harness);

  // A's user takes B's edit back over the deletion.
  auto resolved = ConflictService::resolve_project_conflict(
      harness.a().core(), harness.a().project_id, "CLAUDE.md",
      model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepRemote, ""});
  ASSERT_TRUE(resolved.has_value()) << resolved.error().to_debug_text();
  harness.converge();
  expect_settled(harness, {{"AGENTS.md", "first\n"}, {"CLAUDE.md", "b's edit\n"}});
}

// A lost update met in the same pass as an old deletion of this device found to have landed over a
// newer version: the pass writes the manifest that marks that version missing before it halts on
// the conflict. Keeping this device's side of the conflict then pushes it, and neither device's
// edit is lost.
//
// Fault: the manifest written to mark the version missing became the one this device knew, so the
// lost update was forgotten: keeping this device's side was refused as no longer in conflict, and
// its next pass took the other device's version over its edit.
TEST(LostUpdate, AConflictMetWhileMarkingALostVersionIsStillResolvedByKeepingThisDevicesSide) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.start_with({{"AGENTS.md", "first\n"}, {"CLAUDE.md", "notes\n"}});
  // A's deletion of CLAUDE.md goes out in a push whose manifest answer is lost: the deletion stays
  // in doubt for A. The manifest lands, and B takes the deletion.
  harness.a().remove("CLAUDE.md");
  hold_a_write_while_b_pushes(harness, std::string(model::kManifestFile));
  harness.remote().land_held_write();
  harness.converge();
  ASSERT_FALSE(harness.b().has("CLAUDE.md"));
  // B makes the file again, and A takes it.
  harness.b().write("CLAUDE.md", "b's notes\n");
  harness.converge();
  ASSERT_EQ(harness.a().read("CLAUDE.md"), "b's notes\n");

  // Both edit AGENTS.md, A deletes CLAUDE.md again and B edits it. B's manifest is held while A
  // pushes (A's deletion takes B's new bytes from the store), then lands over A's push.
  harness.a().write("AGENTS.md", "a's edit\n");
  harness.a().remove("CLAUDE.md");
  harness.b().write("AGENTS.md", "b's edit\n");
  harness.b().write("CLAUDE.md", "b's second notes\n");
  harness.remote().hold_write_of = std::string(model::kManifestFile);
  auto b_pass = harness.sync(harness.b());
  ASSERT_FALSE(b_pass.has_value()) << "B's manifest should have been in doubt: " << b_pass->message;
  auto a_pass = harness.sync(harness.a());
  ASSERT_TRUE(a_pass.has_value()) << a_pass.error().to_debug_text();
  ASSERT_EQ(a_pass->status, SyncActivityStatus::Success) << a_pass->message;
  harness.remote().land_held_write();
  ASSERT_FALSE(harness.remote_files().contains("CLAUDE.md"));

  // A meets B's line, which did not build on its push: its old deletion is found to have landed
  // over B's version, and AGENTS.md is in conflict.
  auto halted = harness.sync(harness.a());
  ASSERT_TRUE(halted.has_value()) << halted.error().to_debug_text();
  ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
  ASSERT_TRUE(listed_entry(harness, "CLAUDE.md").has_value());
  EXPECT_TRUE(listed_entry(harness, "CLAUDE.md")->missing_from_store);

  auto kept = ConflictService::resolve_project_conflict(harness.a().core(), harness.a().project_id, "AGENTS.md",
                                                        model::ConflictResolutionChoice{});
  ASSERT_TRUE(kept.has_value()) << kept.error().to_debug_text();
  EXPECT_EQ(harness.stored_at("AGENTS.md"), "a's edit\n");
  (void)harness.sync(harness.a());
  EXPECT_EQ(harness.a().read("AGENTS.md"), "a's edit\n");
  // B changed the file too: it meets A's choice as a conflict of its own, its edit still here.
  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(harness.b().read("AGENTS.md"), "b's edit\n") << b_after->message;
}

// The store lost a file its manifest lists (gone from the store by other means than a pass).
// A device that looks for it keeps the older copy it holds, writes nothing and marks the version
// missing; the device that holds that version uploads it again, and then the first takes it.
TEST(LostUpdate, AVersionTheStoreLostIsPutBackByTheDeviceThatHoldsItNeverInventedElsewhere) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.start_with({{"AGENTS.md", "first\n"}});
  harness.b().write("AGENTS.md", "b's edit\n");
  auto b_pass = harness.sync(harness.b());
  ASSERT_TRUE(b_pass.has_value()) << b_pass.error().to_debug_text();
  harness.remote().files[harness.project_key()].erase("AGENTS.md");

  auto a_after = harness.sync(harness.a());
  ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
  EXPECT_EQ(a_after->status, SyncActivityStatus::Warning) << a_after->message;
  EXPECT_EQ(harness.a().read("AGENTS.md"), "first\n");
  ASSERT_TRUE(listed_entry(harness, "AGENTS.md").has_value());
  EXPECT_TRUE(listed_entry(harness, "AGENTS.md")->missing_from_store);
  // Marked once: the next pass leaves it to the device that holds it.
  const size_t batches = harness.remote().pushed_batches.size();
  auto a_again = harness.sync(harness.a());
  ASSERT_TRUE(a_again.has_value()) << a_again.error().to_debug_text();
  EXPECT_EQ(harness.remote().pushed_batches.size(), batches);
  EXPECT_EQ(harness.a().read("AGENTS.md"), "first\n");

  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(harness.stored_at("AGENTS.md"), "b's edit\n");
  harness.converge();
  expect_settled(harness, {{"AGENTS.md", "b's edit\n"}});
}

// A device of an older version keeps no lineage: a manifest it wrote that no longer lists a file
// this device knows does not delete it here (it is listed again, and the activity says why),
// while its edits are taken as ever; once this device pushed on top of it, its lineage holds
// again.
TEST(LostUpdate, AManifestOfAnOlderVersionDeletesNothingThisDeviceKnows) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.start_with({{"AGENTS.md", "first\n"}, {"GEMINI.md", "b's notes\n"}});
  auto& remote = harness.remote();
  // What an older version writes back: no lineage, no bases, one file fewer, one edited.
  model::CloudManifest older = remote.manifests.at(harness.project_key());
  older.lineage.clear();
  std::erase_if(older.tracked_resources, [](const auto& entry) { return entry.relative_path == "GEMINI.md"; });
  for (auto& entry : older.tracked_resources) entry.based_on.reset();
  older.tracked_resources.at(0).hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";  // "test"
  remote.files[harness.project_key()].erase("GEMINI.md");
  remote.files[harness.project_key()]["AGENTS.md"] = "test";
  remote.manifests.insert_or_assign(harness.project_key(),
                                    model::CloudManifest::from_json(older.to_json_pretty().value()).value());

  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(b_after->status, SyncActivityStatus::Success) << b_after->message;
  EXPECT_EQ(harness.b().read("GEMINI.md"), "b's notes\n");
  EXPECT_EQ(harness.b().read("AGENTS.md"), "test");
  EXPECT_THAT(activity_summaries(harness.b()),
              ::testing::Contains(HasSubstr("does not say which manifest it replaced")));
  testing::expect_store_consistent(harness);
  const auto listed = harness.remote_manifest();
  ASSERT_TRUE(listed.has_value());
  EXPECT_FALSE(listed->lineage.empty());

  // Built on again: a deletion made on top of it is a deletion.
  harness.converge();
  harness.a().remove("GEMINI.md");
  harness.converge();
  EXPECT_FALSE(harness.b().has("GEMINI.md"));
  testing::expect_store_consistent(harness);
}

// One push of A both uploads its edit of AGENTS.md and deletes CLAUDE.md, and both land late:
// the upload over B's edit of AGENTS.md, the deletion over B's edit of CLAUDE.md. A's next pass
// marks B's CLAUDE.md missing and halts on the conflict it meets there, with its landed upload
// not yet pushed again: the pass after still knows it landed, so AGENTS.md is no conflict of
// A's, and once A's user takes B's CLAUDE.md back, A lists its edit again for B to meet.
//
// Fault: marking the lost version saved the record as that pass had settled it, so the upload it
// had not acted on yet was forgotten: A's next passes met AGENTS.md as a conflict of their own,
// planned on a manifest that lists B's bytes where the store holds A's.
TEST(LostUpdate, AnUploadLandingLateIsStillKnownAfterAPassThatMarkedALostVersionHalted) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.start_with({{"AGENTS.md", "first\n"}, {"CLAUDE.md", "notes\n"}});
  harness.a().write("AGENTS.md", "a's edit\n");
  harness.a().remove("CLAUDE.md");
  harness.b().write("AGENTS.md", "b's edit\n");
  harness.b().write("CLAUDE.md", "b's notes\n");
  // The in-memory store holds one write: the deletion that comes after it is taken out by hand.
  hold_a_write_while_b_pushes(harness, "AGENTS.md");
  harness.remote().land_held_write();
  harness.remote().files[harness.project_key()].erase("CLAUDE.md");

  for (const char* pass : {"the pass that marks the lost version", "the pass after it"}) {
    SCOPED_TRACE(pass);
    auto halted = harness.sync(harness.a());
    ASSERT_TRUE(halted.has_value()) << halted.error().to_debug_text();
    ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
    ASSERT_EQ(halted->conflicts.size(), 1u) << halted->message;
    EXPECT_EQ(halted->conflicts[0].relative_path, "CLAUDE.md");
  }
  ASSERT_TRUE(listed_entry(harness, "CLAUDE.md").has_value());
  EXPECT_TRUE(listed_entry(harness, "CLAUDE.md")->missing_from_store);

  // B puts back the version the store lost, and A's user takes it over the deletion: A lists its
  // edit of AGENTS.md again, which B meets as a conflict.
  auto b_puts_back = harness.sync(harness.b());
  ASSERT_TRUE(b_puts_back.has_value()) << b_puts_back.error().to_debug_text();
  ASSERT_EQ(harness.stored_at("CLAUDE.md"), "b's notes\n") << b_puts_back->message;
  auto taken = ConflictService::resolve_project_conflict(
      harness.a().core(), harness.a().project_id, "CLAUDE.md",
      model::ConflictResolutionChoice{model::ConflictResolutionChoice::Kind::KeepRemote, ""});
  ASSERT_TRUE(taken.has_value()) << taken.error().to_debug_text();
  auto a_after = harness.sync(harness.a());
  ASSERT_TRUE(a_after.has_value()) << a_after.error().to_debug_text();
  EXPECT_EQ(a_after->status, SyncActivityStatus::Success) << a_after->message;
  EXPECT_EQ(harness.stored_at("AGENTS.md"), "a's edit\n");
  testing::expect_store_consistent(harness);
  auto b_after = harness.sync(harness.b());
  ASSERT_TRUE(b_after.has_value()) << b_after.error().to_debug_text();
  EXPECT_EQ(b_after->status, SyncActivityStatus::Conflict) << b_after->message;
  EXPECT_EQ(harness.b().read("AGENTS.md"), "b's edit\n");
  EXPECT_EQ(harness.a().read("AGENTS.md"), "a's edit\n");
  EXPECT_EQ(harness.a().read("CLAUDE.md"), "b's notes\n");
}

// A file edited in the repository itself, outside this program, is folded into the manifest the
// store hands out as decided on that manifest: a device behind by a push takes it as the newest
// version, never as one that landed late.
TEST(LostUpdate, AFileEditedInTheRepositoryItselfIsTakenAsTheNewestVersion) {
  TwoDeviceHarness harness(SharedStore::GitHub);
  harness.start_with({{"AGENTS.md", "first\n"}, {"CLAUDE.md", "notes\n"}});
  harness.a().write("CLAUDE.md", "a's notes\n");
  auto a_pass = harness.sync(harness.a());
  ASSERT_TRUE(a_pass.has_value()) << a_pass.error().to_debug_text();
  auto& github = harness.github();
  const auto head = github.head("acme", "context");
  ASSERT_TRUE(head.has_value());
  auto tree = github.files_at("acme", "context", *head);
  tree[provider::github::github_project_prefix(harness.project_key()).value() + "/AGENTS.md"] = "edited on GitHub\n";
  github.seed_commit("acme", "context", tree);

  auto b_pass = harness.sync(harness.b());
  ASSERT_TRUE(b_pass.has_value()) << b_pass.error().to_debug_text();
  EXPECT_EQ(b_pass->status, SyncActivityStatus::Success) << b_pass->message;
  EXPECT_EQ(harness.b().read("AGENTS.md"), "edited on GitHub\n");
  EXPECT_EQ(harness.b().read("CLAUDE.md"), "a's notes\n");
}

}  // namespace
}  // namespace mq::service
