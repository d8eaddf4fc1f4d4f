// Two devices syncing at the same moment: device B's whole pass runs inside device A's push,
// at the store call where A is writing (the first file A uploads). Whatever the store, no write
// of either user may be lost or silently reverted: each edit ends on the store or stays on its
// device with a conflict shown, and the store's manifest always describes the files it holds.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/cloud_manifest.h"
#include "core/model/conflict.h"
#include "core/service/review/conflict_service.h"
#include "core/service/review/reconciliation_service.h"
#include "core/service/sync/sync_service.h"
#include "core/util/content_hash.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

// Runs `inside` once, in the middle of device A's next push: where that store writes its first
// file.
void overlap_inside_next_push(TwoDeviceHarness& harness, std::function<void()> inside) {
  switch (harness.store()) {
    case SharedStore::InMemory:
      harness.remote().on_push = [&harness, inside] {
        // Clearing the slot destroys this hook: what it needs is taken out first.
        auto run = inside;
        testing::InMemoryRemote& remote = harness.remote();
        remote.on_push = nullptr;
        run();
      };
      return;
    case SharedStore::LocalFolder:
      harness.a().store_ops->before_sync = inside;
      return;
    case SharedStore::Dropbox:
      harness.dropbox().on_request([&harness, inside](const std::string& endpoint, const std::string& path) {
        if (endpoint != "/2/files/upload" || path.ends_with(".lock") || path.ends_with("manifest.json")) return;
        harness.dropbox().on_request(nullptr);
        inside();
      });
      return;
    case SharedStore::GoogleDrive:
      harness.google_drive().on_request([&harness, inside](const std::string& method, const std::string& path) {
        if (method != "PATCH" || !path.starts_with("/upload/drive/v3/files/")) return;
        harness.google_drive().on_request(nullptr);
        inside();
      });
      return;
    case SharedStore::GitHub:
      // The files go out in the tree of the commit the push then moves the branch to.
      harness.github().on_request([&harness, inside](const std::string& method, const std::string& path) {
        if (method != "POST" || path.find("/git/trees") == std::string::npos) return;
        harness.github().on_request(nullptr);
        inside();
      });
      return;
  }
}

struct OverlapSettled {
  std::optional<model::CommitResult> a;
  std::optional<model::CommitResult> b;
};

// Passes on both devices, A first, until neither has anything left to do or a conflict waits.
OverlapSettled overlap_settle(TwoDeviceHarness& harness) {
  OverlapSettled last;
  for (int round = 0; round < 3; ++round) {
    for (Device* device : {&harness.a(), &harness.b()}) {
      auto result = harness.sync(*device);
      EXPECT_TRUE(result.has_value()) << device->name << " is stuck: " << result.error().to_debug_text();
      (device == &harness.a() ? last.a : last.b) = result ? std::optional(*result) : std::nullopt;
    }
    const auto quiet = [](const std::optional<model::CommitResult>& result) {
      return result && (result->status == SyncActivityStatus::Conflict || result->operations_count == 0);
    };
    if (quiet(last.a) && quiet(last.b)) break;
  }
  return last;
}

bool overlap_halted(const std::optional<model::CommitResult>& result) {
  return result && result->status == SyncActivityStatus::Conflict;
}

bool overlap_conflict_on(const std::optional<model::CommitResult>& result, const std::string& path) {
  if (!result || result->status != SyncActivityStatus::Conflict) return false;
  for (const auto& conflict : result->conflicts) {
    if (conflict.relative_path == path) return true;
  }
  return false;
}

// One user's write: a path and its new text, or its deletion.
struct OverlapWrite {
  char device;
  std::string path;
  std::optional<std::string> text;
};

struct OverlapCase {
  std::string name;
  Files start;
  std::vector<OverlapWrite> a_writes;
  std::vector<OverlapWrite> b_writes;
};

void overlap_apply(TwoDeviceHarness& harness, const std::vector<OverlapWrite>& writes) {
  for (const auto& write : writes) {
    Device& device = write.device == 'a' ? harness.a() : harness.b();
    if (write.text) {
      device.write(write.path, *write.text);
    } else {
      device.remove(write.path);
    }
  }
}

class TwoDeviceOverlap : public ::testing::TestWithParam<SharedStore> {};

INSTANTIATE_TEST_SUITE_P(Stores, TwoDeviceOverlap,
                         ::testing::Values(SharedStore::InMemory, SharedStore::LocalFolder, SharedStore::Dropbox,
                                           SharedStore::GoogleDrive, SharedStore::GitHub),
                         [](const auto& info) { return std::string(testing::shared_store_name(info.param)); });

// Every written text ends in a device's file, and where the two devices disagree about a path
// one of them shows a conflict on it.
TEST_P(TwoDeviceOverlap, APassInsideAnotherDevicesPushLosesNoWrite) {
  const OverlapCase cases[] = {
      {"both edit one file",
       {{"AGENTS.md", "base\n"}},
       {{'a', "AGENTS.md", "from a\n"}},
       {{'b', "AGENTS.md", "from b\n"}}},
      {"one edits, the other adds",
       {{"AGENTS.md", "base\n"}},
       {{'a', "AGENTS.md", "from a\n"}},
       {{'b', "CLAUDE.md", "new on b\n"}}},
      {"one deletes what the other edits",
       {{"AGENTS.md", "base\n"}, {"CLAUDE.md", "base\n"}},
       {{'a', "AGENTS.md", std::nullopt}, {'a', "CLAUDE.md", "from a\n"}},
       {{'b', "AGENTS.md", "from b\n"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TwoDeviceHarness harness(GetParam());
    harness.start_with(row.start);
    overlap_apply(harness, row.a_writes);
    overlap_apply(harness, row.b_writes);

    std::optional<Result<model::CommitResult>> inside;
    overlap_inside_next_push(harness, [&] { inside = harness.sync(harness.b()); });
    const auto outer = harness.sync(harness.a());
    ASSERT_TRUE(inside.has_value()) << "B's pass did not run inside A's push";
    // A lost race is planned again by the pass itself; what is left over is refused, never
    // applied.
    if (!outer) {
      EXPECT_EQ(outer.error().code, ErrorCode::StaleRemoteError) << outer.error().to_debug_text();
    }
    if (!*inside) {
      EXPECT_EQ(inside->error().code, ErrorCode::StaleRemoteError) << inside->error().to_debug_text();
    }

    const OverlapSettled last = overlap_settle(harness);
    std::set<std::string> paths;
    for (const auto& writes : {row.a_writes, row.b_writes}) {
      for (const auto& write : writes) {
        paths.insert(write.path);
        if (!write.text) continue;
        const bool kept = harness.a().read(write.path) == *write.text || harness.b().read(write.path) == *write.text;
        EXPECT_TRUE(kept) << write.device << "'s write of " << write.path << " was lost";
      }
    }
    // A conflict halts its device's whole pass, so a clean edit of another file may wait behind
    // it; a disagreement with no conflict shown anywhere is the fault.
    const bool halted = overlap_halted(last.a) || overlap_halted(last.b);
    bool disagree_without_conflict = false;
    for (const auto& path : paths) {
      if (harness.a().read(path) == harness.b().read(path)) continue;
      if (overlap_conflict_on(last.a, path) || overlap_conflict_on(last.b, path)) continue;
      EXPECT_TRUE(halted) << "the devices disagree about " << path << " without a conflict";
      disagree_without_conflict = true;
    }
    if (disagree_without_conflict) continue;
    testing::expect_store_consistent(harness);
    if (::testing::Test::HasFailure()) break;
  }
}

// The pushes outside the pass write the manifest on the same condition: a conflict resolution
// or a reconciliation whose manifest another device replaced between their read and their push
// writes nothing of it, and succeeds when tried again.
TEST_P(TwoDeviceOverlap, AResolutionOrReconciliationOnAReplacedManifestIsRefused) {
  TwoDeviceHarness harness(GetParam());
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "base\n"}, {"CLAUDE.md", "base\n"}});
  a.write("AGENTS.md", "from a\n");
  b.write("AGENTS.md", "from b\n");
  ASSERT_TRUE(harness.sync(a).has_value());
  const auto halted = harness.sync(b);
  ASSERT_TRUE(halted.has_value());
  ASSERT_EQ(halted->status, SyncActivityStatus::Conflict);

  const auto a_pass_after_bs_read = [&](std::optional<Result<model::CommitResult>>& outcome) {
    b.store_hooks->after_read_manifest = [&] { outcome = harness.sync(a); };
  };
  const auto keep_local = [&] {
    return ConflictService::resolve_project_conflict(b.core(), b.project_id, "AGENTS.md",
                                                     model::ConflictResolutionChoice{});
  };
  a.write("GEMINI.md", "new on a\n");
  std::optional<Result<model::CommitResult>> a_pass;
  a_pass_after_bs_read(a_pass);
  const auto refused = keep_local();
  ASSERT_TRUE(a_pass && *a_pass) << "A's pass did not push between B's read and B's push";
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::StaleRemoteError);
  EXPECT_EQ(harness.remote_files().at("GEMINI.md"), "new on a\n");
  EXPECT_EQ(b.read("AGENTS.md"), "from b\n");
  testing::expect_store_consistent(harness);

  ASSERT_TRUE(keep_local().has_value());
  EXPECT_EQ(harness.remote_files().at("AGENTS.md"), "from b\n");
  EXPECT_EQ(harness.remote_files().at("GEMINI.md"), "new on a\n");
  testing::expect_store_consistent(harness);

  a.write(".claude/notes.md", "notes on a\n");
  std::optional<Result<model::CommitResult>> second_pass;
  a_pass_after_bs_read(second_pass);
  const auto reconciled = ReconciliationService::resolve_reconciliation_items(
      b.core(), b.project_id, {{"CLAUDE.md", model::ReconciliationChoice::DeleteFromBoth}});
  ASSERT_TRUE(second_pass && *second_pass);
  ASSERT_FALSE(reconciled.has_value());
  EXPECT_EQ(reconciled.error().code, ErrorCode::StaleRemoteError);
  EXPECT_EQ(harness.remote_files().at(".claude/notes.md"), "notes on a\n");
  testing::expect_store_consistent(harness);
}

}  // namespace
}  // namespace mq::service
