/*
 * Appends to the activity log, trims it, and reads or clears it. insert is also where old rows go,
 * so the log's size per project is held down on each write without a separate clean-up. Both list
 * methods share the select and read_activity, which depends on its column positions.
 */
#include "core/storage/repository/sync_activity_repository.h"

#include "core/storage/row_values.h"

namespace mq::storage {

namespace {

constexpr std::string_view kSelectSyncActivity = "SELECT id, project_id, status, summary, details_json, created_at\n";

Result<model::SyncActivity> read_activity(const Statement& row) {
  model::SyncActivity activity;
  activity.id = MQ_TRY(row.text(0));
  // Absent for a row logged without a project, or whose project was deleted, as the foreign key
  // then sets it to NULL.
  activity.project_id = MQ_TRY(row.optional_text(1));
  const auto status_text = MQ_TRY(row.text(2));
  activity.summary = MQ_TRY(row.text(3));
  activity.details_json = MQ_TRY(row.optional_text(4));
  activity.created_at = time_or_now(MQ_TRY(row.text(5)));
  // Unknown status text reads as Success, so one odd row does not fail the listing.
  activity.status = model::parse_sync_activity_status(status_text).value_or(model::SyncActivityStatus::Success);
  return activity;
}

}  // namespace

// Example for the delete: with 5000 kept and 5001 rows stored, OFFSET 5000 passes over the newest
// 5000 and the remaining one goes. LIMIT -1 means no limit and is there because SQLite takes
// OFFSET only after LIMIT. A count of 0 also removes the row just inserted.
VoidResult SyncActivityRepository::insert(Database& db, const model::SyncActivity& activity,
                                          std::uint32_t rows_kept_per_project) {
  MQ_TRY_VOID(activity.validate());
  MQ_TRY(
      db.execute("INSERT INTO sync_activities (id, project_id, status, summary, details_json, created_at)\n"
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 activity.id, activity.project_id, model::to_string(activity.status), activity.summary,
                 activity.details_json, util::format_db_time(activity.created_at)));
  // The rows recorded first go: rowids grow with every insert, and in rowid order the project
  // index alone answers, without reading or sorting the rows, so the lock is held for well under
  // a millisecond. "IS" matches the rows of no project as one group when the new row has none.
  MQ_TRY(
      db.execute("DELETE FROM sync_activities WHERE rowid IN (\n"
                 "  SELECT rowid FROM sync_activities WHERE project_id IS ?1\n"
                 "  ORDER BY rowid DESC LIMIT -1 OFFSET ?2)",
                 activity.project_id, static_cast<std::int64_t>(rows_kept_per_project)));
  return {};
}

// Times are compared as text, so newest first holds only while they are stored in one format and
// offset.
Result<std::vector<model::SyncActivity>> SyncActivityRepository::list_recent(Database& db, std::uint32_t limit) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectSyncActivity) + "FROM sync_activities\n"
                                                                        "ORDER BY created_at DESC LIMIT ?1"));
  MQ_TRY_VOID(statement.bind_all(limit));
  return collect_rows(statement, read_activity);
}

Result<std::vector<model::SyncActivity>> SyncActivityRepository::list_for_project(Database& db,
                                                                                  std::string_view project_id,
                                                                                  std::uint32_t limit) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectSyncActivity) + "FROM sync_activities WHERE project_id = ?1\n"
                                                                        "ORDER BY created_at DESC LIMIT ?2"));
  MQ_TRY_VOID(statement.bind_all(project_id, limit));
  return collect_rows(statement, read_activity);
}

// Rows with no project are removed only by the unfiltered delete, since = never matches NULL.
Result<std::int64_t> SyncActivityRepository::clear(Database& db, const std::optional<std::string>& project_id) {
  if (project_id) return db.execute("DELETE FROM sync_activities WHERE project_id = ?1", *project_id);
  return db.execute("DELETE FROM sync_activities");
}

}  // namespace mq::storage
