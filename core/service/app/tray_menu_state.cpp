#include "core/service/app/tray_menu_state.h"

#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::service {

namespace {

using model::ProjectSyncStatus;

bool paused_now(const model::Project& project, util::Timestamp now) {
  return project.paused_until.has_value() && *project.paused_until > now;
}

// A file changed here since the last sync while the store holds a version of it: only a
// state with all three values can say that.
bool is_conflicted(const model::FileState& state) {
  return state.current_local_hash && state.base_hash && state.remote_version_id &&
         *state.current_local_hash != *state.base_hash;
}

ProjectSyncStatus row_status(bool conflicted, std::int64_t pending, TrayInputs inputs) {
  if (conflicted) return ProjectSyncStatus::Conflict;
  if (inputs.syncing) return ProjectSyncStatus::Syncing;
  if (inputs.all_paused) return ProjectSyncStatus::Paused;
  if (pending > 0) return ProjectSyncStatus::Pending;
  return ProjectSyncStatus::Synced;
}

Result<model::ProjectSyncSummary> project_row(storage::Database& db, const model::Project& project, TrayInputs inputs) {
  const std::int64_t pending = MQ_TRY(storage::PendingQueueRepository::count_pending(db, project.id));
  const auto states = MQ_TRY(storage::FileStateRepository::list_for_project(db, project.id));
  model::ProjectSyncSummary row;
  row.project_id = project.id;
  row.project_name = project.display_name();
  row.canonical_identity = project.canonical_identity;
  row.state = row_status(std::ranges::any_of(states, is_conflicted), pending, inputs);
  row.pending_changes_count = static_cast<uint64_t>(std::max<std::int64_t>(pending, 0));
  row.is_paused = inputs.all_paused;
  return row;
}

}  // namespace

TrayAggregate aggregate_tray_status(std::span<const model::ProjectSyncSummary> rows, bool offline) {
  if (offline) return {ProjectSyncStatus::Offline, "\u26A1 Offline"};
  if (rows.empty()) return {ProjectSyncStatus::Synced, "No projects tracked"};

  uint64_t conflicts = 0;
  uint64_t syncing = 0;
  uint64_t paused = 0;
  uint64_t pending_sum = 0;
  for (const auto& row : rows) {
    if (row.state == ProjectSyncStatus::Conflict) ++conflicts;
    if (row.state == ProjectSyncStatus::Syncing) ++syncing;
    if (row.state == ProjectSyncStatus::Paused) ++paused;
    if (row.state == ProjectSyncStatus::Pending) pending_sum += row.pending_changes_count;
  }

  if (conflicts == 1) return {ProjectSyncStatus::Conflict, "! 1 conflict detected"};
  if (conflicts > 1) return {ProjectSyncStatus::Conflict, fmt::format("! {} conflicts detected", conflicts)};
  if (syncing > 0) return {ProjectSyncStatus::Syncing, "Syncing..."};
  if (pending_sum == 1) return {ProjectSyncStatus::Pending, "\u2191 1 pending change"};
  if (pending_sum > 1) return {ProjectSyncStatus::Pending, fmt::format("\u2191 {} pending changes", pending_sum)};
  if (paused == rows.size()) return {ProjectSyncStatus::Paused, "\u23F8 Sync Paused"};
  return {ProjectSyncStatus::Synced, "\u25CF All Synced"};
}

Result<model::TrayMenuState> build_tray_menu_state(CoreServiceContainer& container, TrayInputs inputs) {
  return container.with_database([&](storage::Database& db) -> Result<model::TrayMenuState> {
    model::TrayMenuState state;
    for (const auto& project : MQ_TRY(storage::ProjectRepository::list_all(db))) {
      state.projects.push_back(MQ_TRY(project_row(db, project, inputs)));
    }
    auto aggregate = aggregate_tray_status(state.projects, inputs.offline);
    state.aggregate_state = aggregate.status;
    state.status_label = std::move(aggregate.label);
    for (const auto& row : state.projects) {
      state.total_pending_changes += row.pending_changes_count;
      if (row.state == ProjectSyncStatus::Conflict) ++state.total_conflicts;
    }
    state.is_paused = inputs.all_paused;
    state.is_offline = inputs.offline;
    state.project_count = state.projects.size();
    return state;
  });
}

Result<model::TrayMenuState> get_tray_menu_state(CoreServiceContainer& container) {
  const auto projects =
      MQ_TRY(container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); }));
  const util::Timestamp now = util::now_utc();
  const bool all_paused =
      !projects.empty() && std::ranges::all_of(projects, [&](const auto& project) { return paused_now(project, now); });
  return build_tray_menu_state(container, TrayInputs{.syncing = false, .all_paused = all_paused, .offline = false});
}

}  // namespace mq::service
