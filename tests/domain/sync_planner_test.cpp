#include "core/domain/sync_planner.h"

#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <string>

namespace mq::domain {
namespace {

using model::ConflictKind;

constexpr std::string_view kProjectId = "11111111-1111-4111-8111-111111111111";

std::string hash_of(char c) {
  return std::string(64, c);
}
const std::string kA = hash_of('a');
const std::string kB = hash_of('b');
const std::string kC = hash_of('c');

SyncSnapshotEntry entry(std::string path, std::optional<std::string> hash, std::optional<std::string> version = {},
                        std::optional<uint64_t> size = {}, std::optional<std::string> origin = {}) {
  return SyncSnapshotEntry{size, std::move(path), std::move(hash), std::move(version), std::move(origin)};
}

SyncPlanRequest request(std::vector<SyncSnapshotEntry> base, std::vector<SyncSnapshotEntry> local,
                        std::vector<SyncSnapshotEntry> remote, std::optional<std::string> base_version = {},
                        std::optional<std::string> current_version = {}) {
  return SyncPlanRequest{std::string(kProjectId), std::move(base),         std::move(local),
                         std::move(remote),       std::move(base_version), std::move(current_version)};
}

// One row of the three-way table: the hashes of each side (none = absent) and the action.
struct TableRow {
  const char* name;
  std::optional<std::string> base;
  std::optional<std::string> local;
  std::optional<std::string> remote;
  PlanAction expected;
};

constexpr const char* kPath = "AGENTS.md";
const std::optional<std::string> kBaseVersion = "rev-1";
const std::optional<std::string> kRemoteVersion = "rev-remote";

model::PlannedConflict conflict(ConflictKind kind, std::optional<std::string> base, std::optional<std::string> local,
                                std::optional<std::string> remote) {
  return {
      kPath, std::move(base), std::move(local), std::move(remote), kind, std::string(model::conflict_message(kind))};
}

// Remote entries carry their own version (rev-remote), so V is that for downloads and advances,
// while uploads and remote deletions must carry the base revision.
const TableRow kTable[] = {
    {"based_gone_both_sides_forgets_base", kA, {}, {}, model::PlannedBaseAdvance{kPath, std::nullopt, kRemoteVersion}},
    {"deleted_locally_remote_unchanged", kA, {}, kA, model::PlannedRemoteDeletion{kPath, kA, kBaseVersion}},
    {"deleted_locally_remote_modified", kA, {}, kB, conflict(ConflictKind::LocalDeletedRemoteModified, kA, {}, kB)},
    {"all_three_equal", kA, kA, kA, PlanUnchanged{kPath}},
    {"remote_modified", kA, kA, kB, model::PlannedDownload{kPath, kB, kA, kRemoteVersion, 7, "seed"}},
    {"local_modified", kA, kB, kA, model::PlannedUpload{kPath, kB, kA, kBaseVersion, 3}},
    {"same_edit_both_sides", kA, kB, kB, model::PlannedBaseAdvance{kPath, kB, kRemoteVersion}},
    {"divergent_edits", kA, kB, kC, conflict(ConflictKind::DivergentModifications, kA, kB, kC)},
    {"deleted_remotely_local_unchanged", kA, kA, {}, model::PlannedLocalDeletion{kPath, kA}},
    {"deleted_remotely_local_modified", kA, kB, {}, conflict(ConflictKind::LocalModifiedRemoteDeleted, kA, kB, {})},
    {"created_both_sides_same", {}, kA, kA, model::PlannedBaseAdvance{kPath, kA, kRemoteVersion}},
    {"created_both_sides_different", {}, kA, kB, conflict(ConflictKind::DivergentCreations, {}, kA, kB)},
    {"created_locally", {}, kA, {}, model::PlannedUpload{kPath, kA, std::nullopt, kBaseVersion, 3}},
    {"created_remotely", {}, {}, kB, model::PlannedDownload{kPath, kB, std::nullopt, kRemoteVersion, 7, "seed"}},
    {"absent_everywhere", {}, {}, {}, PlanUnchanged{kPath}},
};

class PlannerTableTest : public ::testing::TestWithParam<TableRow> {};

TEST_P(PlannerTableTest, ClassifiesPathAndPlansIt) {
  const TableRow& row = GetParam();
  const SyncSnapshotEntry base = entry(kPath, row.base, "rev-base");
  const SyncSnapshotEntry local = entry(kPath, row.local, std::nullopt, 3);
  const SyncSnapshotEntry remote = entry(kPath, row.remote, kRemoteVersion, 7, "seed");
  EXPECT_EQ(classify_plan_path(kPath, &base, &local, &remote, kBaseVersion), row.expected);

  // The same row through the whole planner: exactly one list holds the record.
  const auto plan =
      ASSERT_OK(build_sync_plan(request({base}, {local}, {remote}, kBaseVersion), kDefaultPlannerOptions));
  PlanAction planned = PlanUnchanged{kPath};
  size_t records = 0;
  for (const auto& r : plan.uploads) planned = r, ++records;
  for (const auto& r : plan.downloads) planned = r, ++records;
  for (const auto& r : plan.advance_base) planned = r, ++records;
  for (const auto& r : plan.remote_deletions) planned = r, ++records;
  for (const auto& r : plan.local_deletions) planned = r, ++records;
  for (const auto& r : plan.conflicts) planned = r, ++records;
  EXPECT_EQ(records + plan.unchanged_count, 1U);
  EXPECT_EQ(planned, row.expected);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, PlannerTableTest, ::testing::ValuesIn(kTable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlannerClassifyTest, MissingSidesAndHashlessEntriesCountAsAbsent) {
  const SyncSnapshotEntry hashless = entry(kPath, std::nullopt);
  const SyncSnapshotEntry remote = entry(kPath, kB);
  // No remote version on the entry: V falls back to the base revision.
  EXPECT_EQ(classify_plan_path(kPath, &hashless, nullptr, &remote, kBaseVersion),
            PlanAction(model::PlannedDownload{kPath, kB, std::nullopt, kBaseVersion, std::nullopt, std::nullopt}));
  EXPECT_EQ(classify_plan_path(kPath, &hashless, nullptr, nullptr, std::nullopt), PlanAction(PlanUnchanged{kPath}));
}

TEST(PlannerClassifyTest, HashesCompareAsExactBytes) {
  std::string upper = kA;
  for (char& c : upper) c = 'A';
  const SyncSnapshotEntry base = entry(kPath, kA);
  const SyncSnapshotEntry local = entry(kPath, upper);
  const SyncSnapshotEntry remote = entry(kPath, kA);
  EXPECT_TRUE(
      std::holds_alternative<model::PlannedUpload>(classify_plan_path(kPath, &base, &local, &remote, std::nullopt)));
}

struct StaleRow {
  const char* name;
  std::optional<std::string> base_version;
  std::optional<std::string> current_version;
  bool stale;
};

TEST(PlannerStaleRemoteTest, OnlyTwoKnownDifferentRevisionsFail) {
  const StaleRow rows[] = {
      {"both_absent", {}, {}, false}, {"only_base", "r1", {}, false},  {"only_current", {}, "r2", false},
      {"equal", "r1", "r1", false},   {"different", "r1", "r2", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto plan = build_sync_plan(request({}, {}, {}, row.base_version, row.current_version), kDefaultPlannerOptions);
    if (row.stale) {
      EXPECT_ERROR(plan, ErrorCode::StaleRemoteError,
                   "Remote storage revision changed from 'r1' to 'r2'. Re-plan required.");
    } else {
      ASSERT_TRUE(plan.has_value());
      EXPECT_FALSE(plan->stale_remote_detected);
      EXPECT_EQ(plan->current_remote_version, row.current_version);
    }
  }
}

TEST(PlannerRequestTest, RefusesBadProjectIdAndBadPaths) {
  auto bad_id = request({}, {}, {});
  bad_id.project_id = "not-a-uuid";
  EXPECT_ERROR_CODE(build_sync_plan(bad_id, kDefaultPlannerOptions), ErrorCode::ValidationError);
  EXPECT_FALSE(build_sync_plan(request({}, {}, {entry("../outside.md", kA)}), kDefaultPlannerOptions).has_value());
}

TEST(PlannerRequestTest, NormalisesPathsAndTheLaterEntryWins) {
  // In path order as given, and out of it (a side the planner has to put in order itself).
  const std::vector<std::pair<std::vector<SyncSnapshotEntry>, std::string>> sides = {
      {{entry("docs//a.md", kA), entry("docs/a.md", kB), entry("docs/z.md", kC)}, kB},
      {{entry("docs/z.md", kC), entry("docs/a.md", kB), entry("docs//a.md", kA)}, kA},
  };
  for (const auto& [local, winner] : sides) {
    const auto plan = ASSERT_OK(build_sync_plan(request({}, local, {}), kDefaultPlannerOptions));
    ASSERT_EQ(plan.uploads.size(), 2U);
    EXPECT_EQ(plan.uploads[0].relative_path, "docs/a.md");
    EXPECT_EQ(plan.uploads[0].local_hash, winner);
    EXPECT_EQ(plan.uploads[1].relative_path, "docs/z.md");
  }
}

TEST(PlannerRequestTest, EmptySidesGiveACleanEmptyPlan) {
  const auto plan = ASSERT_OK(build_sync_plan(request({}, {}, {}), kDefaultPlannerOptions));
  EXPECT_EQ(plan.summary.total_actions, 0U);
  EXPECT_EQ(plan.unchanged_count, 0U);
  EXPECT_FALSE(plan.summary.requires_confirmation);
  EXPECT_FALSE(plan.summary.deletion_threshold_exceeded);
  EXPECT_TRUE(plan.summary.is_clean);
}

// Deletions: n paths deleted locally (remote deletions) plus m deleted remotely (local ones).
struct ThresholdRow {
  const char* name;
  int remote_deletions;
  int local_deletions;
  bool with_conflict;
  model::SyncPlannerOptions options;
  bool exceeded;
  bool confirmation;
};

TEST(PlannerThresholdTest, CountsRemoteAndLocalDeletionsTogether) {
  const ThresholdRow rows[] = {
      {"five_is_allowed", 3, 2, false, kDefaultPlannerOptions, false, false},
      {"six_is_flagged", 3, 3, false, kDefaultPlannerOptions, true, true},
      {"six_remote_only_is_flagged", 6, 0, false, kDefaultPlannerOptions, true, true},
      {"bulk_allowed", 4, 2, false, {5, true}, false, false},
      {"bulk_allowed_conflict_still_confirms", 4, 2, true, {5, true}, false, true},
      {"conflict_alone_confirms", 0, 0, true, kDefaultPlannerOptions, false, true},
      {"zero_allowed_one_deletion", 1, 0, false, {0, false}, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SyncSnapshotEntry> base, local, remote;
    for (int i = 0; i < row.remote_deletions; ++i) {
      const std::string path = "gone-here-" + std::to_string(i) + ".md";
      base.push_back(entry(path, kA));
      remote.push_back(entry(path, kA));
    }
    for (int i = 0; i < row.local_deletions; ++i) {
      const std::string path = "gone-there-" + std::to_string(i) + ".md";
      base.push_back(entry(path, kA));
      local.push_back(entry(path, kA));
    }
    if (row.with_conflict) {
      base.push_back(entry("both.md", kA));
      local.push_back(entry("both.md", kB));
      remote.push_back(entry("both.md", kC));
    }
    const auto plan = ASSERT_OK(build_sync_plan(request(base, local, remote), row.options));
    EXPECT_EQ(plan.summary.remote_delete_count, static_cast<uint64_t>(row.remote_deletions));
    EXPECT_EQ(plan.summary.local_delete_count, static_cast<uint64_t>(row.local_deletions));
    EXPECT_EQ(plan.summary.deletion_threshold_exceeded, row.exceeded);
    EXPECT_EQ(plan.summary.requires_confirmation, row.confirmation);
    EXPECT_EQ(plan.summary.is_clean, !row.with_conflict);
    EXPECT_EQ(plan.summary.total_actions, static_cast<uint64_t>(row.remote_deletions + row.local_deletions));
  }
}

struct MoveRow {
  const char* name;
  SyncPlanRequest request;
  std::vector<model::DetectedMove> moves;
};

TEST(PlannerMovesTest, PairsEachDeletionWithExactlyOneNewFileOfItsContent) {
  const MoveRow rows[] = {
      {"local_move",
       request({entry("old.md", kA)}, {entry("new.md", kA, {}, 12)}, {entry("old.md", kA)}),
       {{"old.md", "new.md", kA, 12, false}}},
      {"remote_move",
       request({entry("old.md", kA)}, {entry("old.md", kA)}, {entry("new.md", kA, {}, 9)}),
       {{"old.md", "new.md", kA, 9, true}}},
      {"two_deletions_one_new_file",
       request({entry("a.md", kA), entry("b.md", kA)}, {entry("n.md", kA)}, {entry("a.md", kA), entry("b.md", kA)}),
       {{"a.md", "n.md", kA, std::nullopt, false}, {"b.md", "n.md", kA, std::nullopt, false}}},
      {"two_new_files_are_ambiguous",
       request({entry("a.md", kA)}, {entry("n1.md", kA), entry("n2.md", kA)}, {entry("a.md", kA)}),
       {}},
      {"different_content_is_no_move",
       request({entry("old.md", kA)}, {entry("new.md", kB)}, {entry("old.md", kA)}),
       {}},
      {"an_edited_file_is_no_move_target",
       request({entry("old.md", kA), entry("other.md", kB)}, {entry("other.md", kA)},
               {entry("old.md", kA), entry("other.md", kB)}),
       {}},
      {"local_moves_listed_before_remote_moves",
       request({entry("l-old.md", kA), entry("r-old.md", kB)}, {entry("l-new.md", kA), entry("r-old.md", kB)},
               {entry("l-old.md", kA), entry("r-new.md", kB)}),
       {{"l-old.md", "l-new.md", kA, std::nullopt, false}, {"r-old.md", "r-new.md", kB, std::nullopt, true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto plan = ASSERT_OK(build_sync_plan(row.request, kDefaultPlannerOptions));
    ASSERT_EQ(plan.detected_moves.size(), row.moves.size());
    for (size_t i = 0; i < row.moves.size(); ++i) {
      EXPECT_EQ(plan.detected_moves[i].old_path, row.moves[i].old_path);
      EXPECT_EQ(plan.detected_moves[i].new_path, row.moves[i].new_path);
      EXPECT_EQ(plan.detected_moves[i].content_hash, row.moves[i].content_hash);
      EXPECT_EQ(plan.detected_moves[i].size_bytes, row.moves[i].size_bytes);
      EXPECT_EQ(plan.detected_moves[i].is_remote_move, row.moves[i].is_remote_move);
    }
  }
}

TEST(PlannerRefusedPathTest, RemoteManifestCannotSteerWritesOrUploadsIntoForbiddenPaths) {
  struct Row {
    const char* path;
    bool base_present;
  };
  const Row rows[] = {{".git/hooks/pre-commit", false},
                      {".env", false},
                      {"node_modules/pkg/index.js", false},
                      {"manifest.json", false},
                      {"dist/AGENTS.md", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // Offered by the remote side only: a download that must not happen.
    auto plan = ASSERT_OK(build_sync_plan(request({}, {}, {entry(row.path, kB)}), kDefaultPlannerOptions));
    EXPECT_TRUE(plan.downloads.empty());
    EXPECT_TRUE(plan.conflicts.empty());
    EXPECT_EQ(plan.unchanged_count, 1U);
    // ...which the plan names, so the pass can tell the user this device does not get it.
    EXPECT_EQ(plan.refused_downloads, std::vector<std::string>{row.path});
    EXPECT_TRUE(plan.refused_uploads.empty());
    // Present locally only: an upload that must not happen either.
    plan = ASSERT_OK(build_sync_plan(request({}, {entry(row.path, kA)}, {}), kDefaultPlannerOptions));
    EXPECT_TRUE(plan.uploads.empty());
    EXPECT_EQ(plan.refused_uploads, std::vector<std::string>{row.path});
    EXPECT_TRUE(plan.refused_downloads.empty());
    // Deleted remotely after a sync: the local file is left alone.
    plan =
        ASSERT_OK(build_sync_plan(request({entry(row.path, kA)}, {entry(row.path, kA)}, {}), kDefaultPlannerOptions));
    EXPECT_TRUE(plan.local_deletions.empty());
  }
}

TEST(PlannerRefusedPathTest, StaleRemoteCopyOfABuildFileMayStillBeDeletedButNeverTheManifest) {
  auto plan = ASSERT_OK(build_sync_plan(
      request({entry("dist/out.md", kA), entry("manifest.json", kA)}, {entry("dist/out.md", std::nullopt)},
              {entry("dist/out.md", kA), entry("manifest.json", kA)}),
      kDefaultPlannerOptions));
  ASSERT_EQ(plan.remote_deletions.size(), 1U);
  EXPECT_EQ(plan.remote_deletions[0].relative_path, "dist/out.md");
}

model::ReconciliationDecision decision(std::string path, model::ReconciliationDecisionType type,
                                       std::optional<std::string> local, std::optional<std::string> remote,
                                       bool active = true) {
  model::ReconciliationDecision d;
  d.project_id = std::string(kProjectId);
  d.relative_path = std::move(path);
  d.decision_type = type;
  d.local_hash = std::move(local);
  d.remote_hash = std::move(remote);
  d.is_active = active;
  return d;
}

TEST(PlannerDecisionFilterTest, HidesExactlyTheContentADecisionWasTakenFor) {
  using Type = model::ReconciliationDecisionType;
  struct Row {
    const char* name;
    model::ReconciliationDecision decision;
    uint64_t downloads;
    uint64_t uploads;
  };
  const Row rows[] = {
      {"keep_remote_only_same_hash", decision("down.md", Type::KeepRemoteOnly, {}, kB), 0, 1},
      {"keep_remote_only_newer_remote", decision("down.md", Type::KeepRemoteOnly, {}, kC), 1, 1},
      {"keep_local_only_same_hash", decision("up.md", Type::KeepLocalOnly, kA, {}), 1, 0},
      {"keep_local_only_newer_local", decision("up.md", Type::KeepLocalOnly, kC, {}), 1, 1},
      {"inactive_decision", decision("down.md", Type::KeepRemoteOnly, {}, kB, false), 1, 1},
      {"other_type", decision("down.md", Type::DeleteFromBoth, {}, kB), 1, 1},
      {"wrong_side", decision("down.md", Type::KeepLocalOnly, kB, kB), 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto plan =
        ASSERT_OK(build_sync_plan(request({}, {entry("up.md", kA)}, {entry("down.md", kB)}), kDefaultPlannerOptions));
    apply_reconciliation_decisions(plan, {row.decision}, kDefaultPlannerOptions);
    EXPECT_EQ(plan.downloads.size(), row.downloads);
    EXPECT_EQ(plan.uploads.size(), row.uploads);
    EXPECT_EQ(plan.summary.download_count, row.downloads);
    EXPECT_EQ(plan.summary.upload_count, row.uploads);
    EXPECT_EQ(plan.summary.total_actions, row.downloads + row.uploads);
    // Hidden actions do not become unchanged paths.
    EXPECT_EQ(plan.summary.unchanged_count, 0U);
    EXPECT_EQ(plan.unchanged_count, 0U);
  }
}

}  // namespace
}  // namespace mq::domain
