#pragma once

#include "core/model/conflict.h"
#include "core/model/reconciliation.h"
#include "core/model/sync_plan.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mq::domain {

// One path as one side (base, local or remote) sees it. An entry without a hash means the
// path is absent on that side.
struct SyncSnapshotEntry {
  std::optional<uint64_t> size_bytes;
  std::string relative_path;
  std::optional<std::string> content_hash;
  // The remote revision this side's content belongs to.
  std::optional<std::string> version_id{};
  // Where a remote file came from; only remote entries carry it.
  std::optional<std::string> origin{};

  bool operator==(const SyncSnapshotEntry&) const = default;
};

struct SyncPlanRequest {
  std::string project_id;
  std::vector<SyncSnapshotEntry> base_entries;
  std::vector<SyncSnapshotEntry> local_entries;
  std::vector<SyncSnapshotEntry> remote_entries;
  // The remote revision the base belongs to.
  std::optional<std::string> base_remote_version;
  // The remote revision the caller has just read, when it knows one.
  std::optional<std::string> current_remote_version;
};

// The same request over entries the caller keeps (a snapshot it uses again afterwards):
// planning copies none of them.
struct SyncPlanRequestView {
  std::string_view project_id;
  std::span<const SyncSnapshotEntry> base_entries;
  std::span<const SyncSnapshotEntry> local_entries;
  std::span<const SyncSnapshotEntry> remote_entries;
  std::optional<std::string> base_remote_version;
  std::optional<std::string> current_remote_version;
};

// What plans are built with when the caller gives no options.
inline constexpr model::SyncPlannerOptions kDefaultPlannerOptions{.max_auto_delete_count = 5,
                                                                  .allow_bulk_deletions = false};

struct PlanUnchanged {
  std::string relative_path;
  bool operator==(const PlanUnchanged&) const = default;
};

// The decision for one path, in the order of the planner's table.
using PlanAction = std::variant<PlanUnchanged, model::PlannedUpload, model::PlannedDownload, model::PlannedBaseAdvance,
                                model::PlannedRemoteDeletion, model::PlannedLocalDeletion, model::PlannedConflict>;

// The three-way decision for one path. Hashes compare as exact bytes; a missing side, or one
// without a hash, is absent. Pure and total.
[[nodiscard]] PlanAction classify_plan_path(std::string_view path, const SyncSnapshotEntry* base,
                                            const SyncSnapshotEntry* local, const SyncSnapshotEntry* remote,
                                            const std::optional<std::string>& base_remote_version);

// The whole plan: stale-remote check, path normalisation, one decision per path, the
// deletion threshold, moves and the summary. Paths that must never travel (see
// sync_path_policy.h) get no upload, download, local deletion or conflict. Pure apart from
// the clock for createdAt.
[[nodiscard]] Result<model::SyncPlan> build_sync_plan(const SyncPlanRequest& request,
                                                      const model::SyncPlannerOptions& options);
[[nodiscard]] Result<model::SyncPlan> build_sync_plan(const SyncPlanRequestView& request,
                                                      const model::SyncPlannerOptions& options);

// Moves for the user's information: a remote deletion paired with exactly one new upload of
// its base content (a local move), then a local deletion paired with exactly one new download
// (a remote move).
[[nodiscard]] std::vector<model::DetectedMove> detect_moves(const model::SyncPlan& plan);

// The summary counted again from the plan's lists, after a caller took actions out of them.
void refresh_plan_summary(model::SyncPlan& plan, const model::SyncPlannerOptions& options);

// The one decision filter of every planning caller (previews and the sync pass): drops a
// download kept remote-only for exactly that remote hash and an upload kept local-only for
// exactly that local hash, then recounts the summary. Inactive decisions count for nothing.
void apply_reconciliation_decisions(model::SyncPlan& plan, const std::vector<model::ReconciliationDecision>& decisions,
                                    const model::SyncPlannerOptions& options);

}  // namespace mq::domain
