/*
 * Keeps the tracked paths of a project. Since the table does not make a path unique, an upsert
 * would have no conflict target, so set_active looks for a row first and then updates or inserts.
 * Both ways of inserting end in insert_row, and both writing methods validate the record before
 * touching the database.
 */
#include "core/storage/repository/tracked_context_repository.h"

#include "core/storage/row_values.h"

namespace mq::storage {

namespace {

constexpr std::string_view kListTrackedSql = R"sql(
SELECT id, project_id, relative_path, is_active, created_at
FROM tracked_contexts WHERE project_id = ?1 ORDER BY relative_path ASC)sql";

constexpr std::string_view kInsertSqlTrackedContext = R"sql(
INSERT INTO tracked_contexts (id, project_id, relative_path, is_active, created_at)
VALUES (?1, ?2, ?3, ?4, ?5))sql";

Result<model::TrackedContext> read_tracked_context(const Statement& row) {
  model::TrackedContext context;
  context.id = MQ_TRY(row.text(0));
  context.project_id = MQ_TRY(row.text(1));
  context.relative_path = MQ_TRY(row.text(2));
  context.is_active = MQ_TRY(row.flag(3));
  context.created_at = time_or_now(MQ_TRY(row.text(4)));
  return context;
}

// The statement passed in has to take five values in this order: id, project_id, relative_path,
// is_active, created_at.
VoidResult insert_row(Database& db, std::string_view sql, const model::TrackedContext& context) {
  MQ_TRY(db.execute_cached(sql, context.id, context.project_id, context.relative_path, context.is_active,
                           util::format_db_time(context.created_at)));
  return {};
}

}  // namespace

Result<std::vector<model::TrackedContext>> TrackedContextRepository::list_for_project(Database& db,
                                                                                      std::string_view project_id) {
  auto statement = MQ_TRY(db.prepare(kListTrackedSql));
  MQ_TRY_VOID(statement.bind_all(project_id));
  return collect_rows(statement, read_tracked_context);
}

VoidResult TrackedContextRepository::insert(Database& db, const model::TrackedContext& context) {
  MQ_TRY_VOID(context.validate());
  return insert_row(db, kInsertSqlTrackedContext, context);
}

VoidResult TrackedContextRepository::set_active(Database& db, const model::TrackedContext& context) {
  MQ_TRY_VOID(context.validate());
  // The lookup and the write rely on the caller's lock; a row added in between would lead to a
  // duplicate.
  auto lookup = MQ_TRY(db.prepare("SELECT id FROM tracked_contexts WHERE project_id = ?1 AND relative_path = ?2"));
  MQ_TRY_VOID(lookup.bind_all(context.project_id, context.relative_path));
  // One hit is enough: the update goes by project and path, not by the id found, so it reaches
  // duplicates too. The record's own id and created_at are not used in this case.
  if (MQ_TRY(lookup.step())) {
    MQ_TRY(db.execute("UPDATE tracked_contexts SET is_active = ?1 WHERE project_id = ?2 AND relative_path = ?3",
                      context.is_active, context.project_id, context.relative_path));
    return {};
  }
  return insert_row(
      db,
      "INSERT INTO tracked_contexts (id, project_id, relative_path, is_active, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      context);
}

}  // namespace mq::storage
