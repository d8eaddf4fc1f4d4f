#include "core/domain/sync_planner.h"

#include "core/checks/validation.h"
#include "core/domain/sync_path_policy.h"
#include "core/logging/logger.h"
#include "core/util/keyed_merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

namespace mq::domain {

namespace {

// What each side says of one path.
struct PathSides {
  const SyncSnapshotEntry* base = nullptr;
  const SyncSnapshotEntry* local = nullptr;
  const SyncSnapshotEntry* remote = nullptr;
};

// One side's entries by normalised path, in path order, each as the side it fills. Keys view
// the entry's own text when it is normalised already (the usual case), else a normalised copy
// kept in `normalised`, whose elements never move. Fails on the first path that does not
// normalise. A later entry of the same normalised path replaces the earlier one.
Result<util::KeyedItems<PathSides>> side_in_order(std::span<const SyncSnapshotEntry> entries,
                                                  const SyncSnapshotEntry* PathSides::*side,
                                                  std::deque<std::string>& normalised) {
  util::KeyedItems<PathSides> items;
  items.reserve(entries.size());
  for (const SyncSnapshotEntry& entry : entries) {
    std::string_view path = entry.relative_path;
    if (!checks::is_plain_relative_path(path)) {
      normalised.push_back(MQ_TRY(checks::validate_relative_path(path)));
      path = normalised.back();
    }
    PathSides sides;
    sides.*side = &entry;
    items.emplace_back(path, sides);
  }
  util::order_and_fold(items, [&](PathSides& kept, const PathSides& later) { kept.*side = later.*side; });
  return items;
}

// Every path of the three sides once, in text order (the order the plan lists its actions
// in), with what each side says of it.
Result<util::KeyedItems<PathSides>> paths_in_order(const SyncPlanRequestView& request,
                                                   std::deque<std::string>& normalised) {
  const auto base = MQ_TRY(side_in_order(request.base_entries, &PathSides::base, normalised));
  const auto local = MQ_TRY(side_in_order(request.local_entries, &PathSides::local, normalised));
  const auto remote = MQ_TRY(side_in_order(request.remote_entries, &PathSides::remote, normalised));
  return util::merge_in_key_order<PathSides>({&base, &local, &remote}, [](PathSides& into, const PathSides& from) {
    if (from.base != nullptr) into.base = from.base;
    if (from.local != nullptr) into.local = from.local;
    if (from.remote != nullptr) into.remote = from.remote;
  });
}

const std::optional<std::string>* present_hash(const SyncSnapshotEntry* entry) {
  if (entry == nullptr || !entry->content_hash) return nullptr;
  return &entry->content_hash;
}

// The usual path: one content in the base, locally and remotely.
bool same_on_all_sides(const PathSides& sides) {
  const auto* base = present_hash(sides.base);
  const auto* local = present_hash(sides.local);
  const auto* remote = present_hash(sides.remote);
  return base != nullptr && local != nullptr && remote != nullptr && **local == **base && **remote == **base;
}

model::PlannedConflict make_conflict(std::string path, model::ConflictKind kind, std::optional<std::string> base,
                                     std::optional<std::string> local, std::optional<std::string> remote) {
  return model::PlannedConflict{
      .relative_path = std::move(path),
      .base_hash = std::move(base),
      .local_hash = std::move(local),
      .remote_hash = std::move(remote),
      .reason = kind,
      .message = std::string(model::conflict_message(kind)),
  };
}

model::PlannedUpload make_upload(std::string path, const SyncSnapshotEntry& local, std::optional<std::string> base,
                                 const std::optional<std::string>& base_remote_version) {
  return model::PlannedUpload{
      .relative_path = std::move(path),
      .local_hash = *local.content_hash,
      .base_hash = std::move(base),
      .expected_remote_version = base_remote_version,
      .size_bytes = local.size_bytes,
  };
}

model::PlannedDownload make_download(std::string path, const SyncSnapshotEntry& remote, std::optional<std::string> base,
                                     std::optional<std::string> version) {
  return model::PlannedDownload{
      .relative_path = std::move(path),
      .remote_hash = *remote.content_hash,
      .base_hash = std::move(base),
      .remote_version_id = std::move(version),
      .size_bytes = remote.size_bytes,
      .origin = remote.origin,
  };
}

// The path as the records carry it: normalised, or as given when it does not normalise.
std::string record_path(std::string_view path) {
  auto normalised = checks::validate_relative_path(path);
  return normalised ? std::move(*normalised) : std::string(path);
}

// Paths that must never travel keep only the actions that touch neither the local disk nor
// the store's copy of them: forgetting or moving the base, and deleting a stray remote copy
// (never the store's manifest or push lock itself). The path's rules are looked up only for the
// other actions, so the usual unchanged path costs nothing here.
std::optional<SyncPathRefusal> refusal_of_action(std::string_view path, const PlanAction& action) {
  if (std::holds_alternative<PlanUnchanged>(action) || std::holds_alternative<model::PlannedBaseAdvance>(action)) {
    return std::nullopt;
  }
  const auto refusal = sync_path_refusal(path);
  if (!refusal) return std::nullopt;
  if (std::holds_alternative<model::PlannedRemoteDeletion>(action) && *refusal != SyncPathRefusal::ManifestFile &&
      *refusal != SyncPathRefusal::PushLockFile) {
    return std::nullopt;
  }
  return refusal;
}

void append_action(model::SyncPlan& plan, PlanAction action) {
  std::visit(
      [&](auto&& record) {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Record, PlanUnchanged>) {
          ++plan.unchanged_count;
        } else if constexpr (std::is_same_v<Record, model::PlannedUpload>) {
          plan.uploads.push_back(std::move(record));
        } else if constexpr (std::is_same_v<Record, model::PlannedDownload>) {
          plan.downloads.push_back(std::move(record));
        } else if constexpr (std::is_same_v<Record, model::PlannedBaseAdvance>) {
          plan.advance_base.push_back(std::move(record));
        } else if constexpr (std::is_same_v<Record, model::PlannedRemoteDeletion>) {
          plan.remote_deletions.push_back(std::move(record));
        } else if constexpr (std::is_same_v<Record, model::PlannedLocalDeletion>) {
          plan.local_deletions.push_back(std::move(record));
        } else {
          plan.conflicts.push_back(std::move(record));
        }
      },
      std::move(action));
}

}  // namespace

void refresh_plan_summary(model::SyncPlan& plan, const model::SyncPlannerOptions& options) {
  plan.summary = model::summarize_plan(plan, options);
  plan.summary.requires_confirmation = plan.summary.requires_confirmation || plan.stale_remote_detected;
  plan.summary.is_clean = plan.summary.is_clean && !plan.stale_remote_detected;
  plan.unchanged_count = plan.summary.unchanged_count;
}

PlanAction classify_plan_path(std::string_view path, const SyncSnapshotEntry* base, const SyncSnapshotEntry* local,
                              const SyncSnapshotEntry* remote, const std::optional<std::string>& base_remote_version) {
  std::string record = record_path(path);
  const auto* b = present_hash(base);
  const auto* l = present_hash(local);
  const auto* r = present_hash(remote);
  const std::optional<std::string> version =
      (remote != nullptr && remote->version_id) ? remote->version_id : base_remote_version;
  using model::ConflictKind;

  if (b != nullptr) {
    const std::string& base_hash = **b;
    if (l == nullptr) {
      if (r == nullptr) return model::PlannedBaseAdvance{std::move(record), std::nullopt, version};
      if (**r == base_hash) return model::PlannedRemoteDeletion{std::move(record), base_hash, base_remote_version};
      return make_conflict(std::move(record), ConflictKind::LocalDeletedRemoteModified, base_hash, std::nullopt, **r);
    }
    const std::string& local_hash = **l;
    if (r == nullptr) {
      if (local_hash == base_hash) return model::PlannedLocalDeletion{std::move(record), base_hash};
      return make_conflict(std::move(record), ConflictKind::LocalModifiedRemoteDeleted, base_hash, local_hash,
                           std::nullopt);
    }
    const std::string& remote_hash = **r;
    if (local_hash == base_hash) {
      if (remote_hash == base_hash) return PlanUnchanged{std::move(record)};
      return make_download(std::move(record), *remote, base_hash, version);
    }
    if (remote_hash == base_hash) return make_upload(std::move(record), *local, base_hash, base_remote_version);
    if (remote_hash == local_hash) return model::PlannedBaseAdvance{std::move(record), local_hash, version};
    return make_conflict(std::move(record), ConflictKind::DivergentModifications, base_hash, local_hash, remote_hash);
  }
  if (l != nullptr) {
    if (r == nullptr) return make_upload(std::move(record), *local, std::nullopt, base_remote_version);
    if (**r == **l) return model::PlannedBaseAdvance{std::move(record), **l, version};
    return make_conflict(std::move(record), ConflictKind::DivergentCreations, std::nullopt, **l, **r);
  }
  if (r != nullptr) return make_download(std::move(record), *remote, std::nullopt, version);
  return PlanUnchanged{std::move(record)};
}

Result<model::SyncPlan> build_sync_plan(const SyncPlanRequest& request, const model::SyncPlannerOptions& options) {
  return build_sync_plan(SyncPlanRequestView{.project_id = request.project_id,
                                             .base_entries = request.base_entries,
                                             .local_entries = request.local_entries,
                                             .remote_entries = request.remote_entries,
                                             .base_remote_version = request.base_remote_version,
                                             .current_remote_version = request.current_remote_version},
                         options);
}

Result<model::SyncPlan> build_sync_plan(const SyncPlanRequestView& request, const model::SyncPlannerOptions& options) {
  MQ_TRY_VOID(checks::validate_uuid(request.project_id, "Project ID"));
  if (request.base_remote_version && request.current_remote_version &&
      *request.base_remote_version != *request.current_remote_version) {
    return fail(ErrorCode::StaleRemoteError,
                fmt::format("Remote storage revision changed from '{}' to '{}'. Re-plan required.",
                            *request.base_remote_version, *request.current_remote_version));
  }
  std::deque<std::string> normalised_texts;
  const auto paths = MQ_TRY(paths_in_order(request, normalised_texts));

  model::SyncPlan plan;
  plan.project_id = std::string(request.project_id);
  plan.base_remote_version = request.base_remote_version;
  plan.current_remote_version = request.current_remote_version;
  for (const auto& [path, sides] : paths) {
    if (same_on_all_sides(sides)) {
      // Unchanged, as classify_plan_path says; counted without building the path's record.
      ++plan.unchanged_count;
      continue;
    }
    PlanAction action = classify_plan_path(path, sides.base, sides.local, sides.remote, request.base_remote_version);
    if (const auto refusal = refusal_of_action(path, action)) {
      logging::logger("marrowquill_core::domain::sync_planner")
          .warn("Not synchronising '{}': {}", path, describe_sync_path_refusal(*refusal));
      if (std::holds_alternative<model::PlannedUpload>(action)) plan.refused_uploads.emplace_back(path);
      if (std::holds_alternative<model::PlannedDownload>(action)) plan.refused_downloads.emplace_back(path);
      action = PlanUnchanged{std::string(path)};
    }
    append_action(plan, std::move(action));
  }
  plan.detected_moves = detect_moves(plan);
  refresh_plan_summary(plan, options);
  plan.created_at = util::now_utc();
  return plan;
}

std::vector<model::DetectedMove> detect_moves(const model::SyncPlan& plan) {
  std::vector<model::DetectedMove> moves;
  // New files by content, so each deletion finds its candidates without rescanning the list.
  std::unordered_multimap<std::string_view, const model::PlannedUpload*> new_uploads;
  for (const auto& upload : plan.uploads) {
    if (!upload.base_hash) new_uploads.emplace(upload.local_hash, &upload);
  }
  for (const auto& deletion : plan.remote_deletions) {
    if (!deletion.base_hash) continue;
    const auto [first, last] = new_uploads.equal_range(*deletion.base_hash);
    if (first == last || std::next(first) != last) continue;
    moves.push_back(model::DetectedMove{deletion.relative_path, first->second->relative_path, *deletion.base_hash,
                                        first->second->size_bytes, false});
  }
  std::unordered_multimap<std::string_view, const model::PlannedDownload*> new_downloads;
  for (const auto& download : plan.downloads) {
    if (!download.base_hash) new_downloads.emplace(download.remote_hash, &download);
  }
  for (const auto& deletion : plan.local_deletions) {
    if (!deletion.base_hash) continue;
    const auto [first, last] = new_downloads.equal_range(*deletion.base_hash);
    if (first == last || std::next(first) != last) continue;
    moves.push_back(model::DetectedMove{deletion.relative_path, first->second->relative_path, *deletion.base_hash,
                                        first->second->size_bytes, true});
  }
  return moves;
}

void apply_reconciliation_decisions(model::SyncPlan& plan, const std::vector<model::ReconciliationDecision>& decisions,
                                    const model::SyncPlannerOptions& options) {
  if (decisions.empty()) return;
  std::unordered_map<std::string_view, const model::ReconciliationDecision*> by_path;
  for (const auto& decision : decisions) by_path.insert_or_assign(decision.relative_path, &decision);
  const auto kept_for = [&](const std::string& path, model::ReconciliationDecisionType type,
                            const std::optional<std::string> model::ReconciliationDecision::*stored,
                            const std::string& hash) {
    const auto found = by_path.find(path);
    if (found == by_path.end()) return false;
    const model::ReconciliationDecision& decision = *found->second;
    return decision.is_active && decision.decision_type == type && decision.*stored == hash;
  };
  std::erase_if(plan.downloads, [&](const model::PlannedDownload& download) {
    return kept_for(download.relative_path, model::ReconciliationDecisionType::KeepRemoteOnly,
                    &model::ReconciliationDecision::remote_hash, download.remote_hash);
  });
  std::erase_if(plan.uploads, [&](const model::PlannedUpload& upload) {
    return kept_for(upload.relative_path, model::ReconciliationDecisionType::KeepLocalOnly,
                    &model::ReconciliationDecision::local_hash, upload.local_hash);
  });
  refresh_plan_summary(plan, options);
}

}  // namespace mq::domain
