/*
 * Builds the tray menu's summary from the stored projects. Each project gets a row made from its
 * per-file sync state, its latest recorded activity and its sync guard; the rows are then folded
 * into one overall status, a label and totals. The usual entry first decides whether every project
 * is paused, then passes that on as an input to the builder, which lists the projects again for
 * itself. Here facts are only gathered: which status a row gets, and its words, is settled by
 * tray_project_row and its companions.
 */
#include "core/service/app/tray_menu_state.h"

#include "core/service/app/tray_project_row.h"
#include "core/service/sync/sync_status.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/sync_activity_repository.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::service {

namespace {

using model::ProjectSyncStatus;
using model::TrayRowStatus;

// A pause runs out by itself: a deadline equal to now already counts as over, and a project
// without one is not paused.
bool paused_now(const model::Project& project, util::Timestamp now) {
  return project.paused_until.has_value() && *project.paused_until > now;
}

// A database error and a project with no recorded activity both give nullopt, which
// last_pass_outcome takes as settled, so an unreadable history never shows up as a failed sync.
std::optional<model::SyncActivity> latest_activity(CoreServiceContainer& container, const std::string& project_id) {
  auto latest = container.with_database(
      [&](storage::Database& db) { return storage::SyncActivityRepository::list_for_project(db, project_id, 1); });
  if (!latest || latest->empty()) return std::nullopt;
  return std::move(latest->front());
}

// The per-file state the project card reads, without a manifest (the store's side repeats the
// base, apart from the conflicts the last pass met). Its scan reuses the container's digests,
// so a file unchanged since it was last read is not hashed again. Error when it cannot be read.
Result<model::CanonicalSyncState> files_of(CoreServiceContainer& container, const model::Project& project) {
  return build_canonical_sync_state(container, project, std::nullopt, false, false, std::nullopt, std::nullopt);
}

model::ProjectSyncSummary project_row(CoreServiceContainer& container, const model::Project& project,
                                      TrayInputs inputs) {
  TrayRowFacts facts;
  facts.paused = inputs.all_paused;
  facts.syncing = inputs.syncing || container.is_project_syncing(project.id);
  facts.on_this_device = project.local_path.has_value();
  std::optional<model::CanonicalSyncState> files;
  // Without a folder there is nothing to scan, and the pointer below stays null. The row still
  // does not read as unreadable, because tray_project_row tests for a missing folder before it
  // looks at the pointer.
  if (facts.on_this_device) {
    if (auto read = files_of(container, project)) files = std::move(*read);
  }
  // Points into the local optional, which must stay untouched until tray_project_row has returned.
  facts.files = files ? &*files : nullptr;
  facts.last_pass = last_pass_outcome(latest_activity(container, project.id));
  const TrayRow row_state = tray_project_row(facts);

  model::ProjectSyncSummary row;
  row.project_id = project.id;
  row.project_name = project.display_name();
  row.canonical_identity = project.canonical_identity;
  row.row_status = row_state.status;
  row.status_text = tray_row_text(row_state);
  row.state = tray_row_class(row_state.status);
  // Filled in whatever the row's status is: a project in conflict with 3 files to push still
  // carries 3 here.
  row.pending_changes_count = files ? files->pending_push_count : 0;
  row.is_paused = inputs.all_paused;
  if (files) row.last_sync_at = files->last_synced_at;
  return row;
}

}  // namespace

TrayAggregate aggregate_tray_status(std::span<const model::ProjectSyncSummary> rows, bool offline) {
  if (offline) return {ProjectSyncStatus::Offline, "\u26A1 Offline"};
  // Has to come before the paused test below: with no rows, 0 paused out of 0 would pass it and
  // the label would claim a pause.
  if (rows.empty()) return {ProjectSyncStatus::Synced, "No projects tracked"};

  uint64_t conflicts = 0;
  uint64_t syncing = 0;
  uint64_t paused = 0;
  uint64_t not_synced = 0;
  uint64_t synced = 0;
  uint64_t pending_sum = 0;
  for (const auto& row : rows) {
    if (row.state == ProjectSyncStatus::Conflict) ++conflicts;
    if (row.state == ProjectSyncStatus::Syncing) ++syncing;
    if (row.state == ProjectSyncStatus::Paused) ++paused;
    if (row.state == ProjectSyncStatus::Error) ++not_synced;
    // These two look at the finer row status because the Pending class lumps local changes
    // together with remote changes, reviews and projects not yet synced. Rows with 2 and 3 local
    // changes give a sum of 5; a failed row with 4 files to push adds nothing.
    if (row.row_status == TrayRowStatus::Synced) ++synced;
    if (row.row_status == TrayRowStatus::LocalChanges) pending_sum += row.pending_changes_count;
  }

  if (conflicts == 1) return {ProjectSyncStatus::Conflict, "! 1 conflict detected"};
  if (conflicts > 1) return {ProjectSyncStatus::Conflict, fmt::format("! {} conflicts detected", conflicts)};
  if (syncing > 0) return {ProjectSyncStatus::Syncing, "Syncing..."};
  if (not_synced == 1) return {ProjectSyncStatus::Error, "! 1 project not synced"};
  if (not_synced > 1) return {ProjectSyncStatus::Error, fmt::format("! {} projects not synced", not_synced)};
  if (pending_sum == 1) return {ProjectSyncStatus::Pending, "\u2191 1 pending change"};
  if (pending_sum > 1) return {ProjectSyncStatus::Pending, fmt::format("\u2191 {} pending changes", pending_sum)};
  // One row that is not paused is enough to fail this test, and the paused rows then merely count
  // as not synced below.
  if (paused == rows.size()) return {ProjectSyncStatus::Paused, "\u23F8 Sync Paused"};
  // "All Synced" only when every row is: a project not yet synced, with changes to pull or
  // without a folder here is not.
  if (synced < rows.size()) {
    // With three projects, two synced and one without a folder here, no counter above catches the
    // third, so the label becomes "2 of 3 projects synced".
    return {ProjectSyncStatus::Pending, fmt::format("{} of {} projects synced", synced, rows.size())};
  }
  return {ProjectSyncStatus::Synced, "\u25CF All Synced"};
}

Result<model::TrayMenuState> build_tray_menu_state(CoreServiceContainer& container, TrayInputs inputs) {
  const auto projects =
      MQ_TRY(container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); }));
  model::TrayMenuState state;
  // Runs after the listing has given the lock back, since each row takes the lock again for its
  // own activity.
  for (const auto& project : projects) state.projects.push_back(project_row(container, project, inputs));
  auto aggregate = aggregate_tray_status(state.projects, inputs.offline);
  state.aggregate_state = aggregate.status;
  state.status_label = std::move(aggregate.label);
  for (const auto& row : state.projects) {
    // Sums every row, whatever its status, so this total can be higher than the number in the
    // label, which counts only rows whose status is local changes.
    state.total_pending_changes += row.pending_changes_count;
    if (row.state == ProjectSyncStatus::Conflict) ++state.total_conflicts;
  }
  state.is_paused = inputs.all_paused;
  state.is_offline = inputs.offline;
  state.project_count = state.projects.size();
  return state;
}

Result<model::TrayMenuState> get_tray_menu_state(CoreServiceContainer& container) {
  const auto projects =
      MQ_TRY(container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); }));
  // One reading of the clock for all projects, so that they are judged at the same instant.
  const util::Timestamp now = util::now_utc();
  // all_of is true for an empty list, so the emptiness check keeps a user without projects from
  // being shown as paused.
  const bool all_paused =
      !projects.empty() && std::ranges::all_of(projects, [&](const auto& project) { return paused_now(project, now); });
  return build_tray_menu_state(container, TrayInputs{.syncing = false, .all_paused = all_paused, .offline = false});
}

}  // namespace mq::service
