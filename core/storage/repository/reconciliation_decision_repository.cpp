/*
 * Reads and writes the rows of reconciliation_decisions. Both list methods hand a FROM tail to the
 * local list, which joins it to one shared column list and maps the rows through read_decision.
 * Writing goes through a single upsert that validates first and then binds the same thirteen
 * columns in the same order. A new column therefore has to get the same position in the select,
 * the upsert, the reader's indexes and the bound arguments.
 */
#include "core/storage/repository/reconciliation_decision_repository.h"

#include "core/storage/row_values.h"

namespace mq::storage {

namespace {

// Ends in a newline, so a tail starting with FROM can be appended as it is. The positions are
// read_decision's indexes, from 0 for id to 12 for is_active.
constexpr std::string_view kSelectReconciliationDecision = R"sql(
SELECT id, project_id, storage_connection_id, remote_destination,
       relative_path, decision_type, base_hash, local_hash,
       remote_hash, remote_version_id, created_at, updated_at, is_active
)sql";

// The conflict target is the table's UNIQUE(project_id, relative_path), not the primary key. With
// row A stored for a path, upserting a record B for the same path overwrites A's other columns and
// drops B's id. A new path whose id is already taken matches no target and fails on the primary
// key.
constexpr std::string_view kUpsertSqlReconciliationDecision = R"sql(
INSERT INTO reconciliation_decisions (
    id, project_id, storage_connection_id, remote_destination,
    relative_path, decision_type, base_hash, local_hash,
    remote_hash, remote_version_id, created_at, updated_at, is_active
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT(project_id, relative_path) DO UPDATE SET
    storage_connection_id = excluded.storage_connection_id,
    remote_destination = excluded.remote_destination,
    decision_type = excluded.decision_type,
    base_hash = excluded.base_hash,
    local_hash = excluded.local_hash,
    remote_hash = excluded.remote_hash,
    remote_version_id = excluded.remote_version_id,
    updated_at = excluded.updated_at,
    is_active = excluded.is_active)sql";

Result<model::ReconciliationDecision> read_decision(const Statement& row) {
  model::ReconciliationDecision decision;
  decision.id = MQ_TRY(row.text(0));
  decision.project_id = MQ_TRY(row.text(1));
  decision.storage_connection_id = MQ_TRY(row.optional_text(2));
  decision.remote_destination = MQ_TRY(row.optional_text(3));
  decision.relative_path = MQ_TRY(row.text(4));
  const auto type_text = MQ_TRY(row.text(5));
  decision.base_hash = MQ_TRY(row.optional_text(6));
  decision.local_hash = MQ_TRY(row.optional_text(7));
  decision.remote_hash = MQ_TRY(row.optional_text(8));
  decision.remote_version_id = MQ_TRY(row.optional_text(9));
  const auto created_at = MQ_TRY(row.text(10));
  const auto updated_at = MQ_TRY(row.text(11));
  decision.is_active = MQ_TRY(row.flag(12));
  // Unlike the other tables, an unknown decision is never guessed: acting on the wrong one
  // could delete a file.
  auto type = model::parse_reconciliation_decision_type(type_text);
  // Reported as a database error because the bad text came from a stored row.
  if (!type) return fail(AppError::from_database_error(type.error().message));
  decision.decision_type = *type;
  // A damaged time does not fail the row: it reads as the current time, so two reads may differ.
  decision.created_at = time_or_now(created_at);
  decision.updated_at = time_or_now(updated_at);
  return decision;
}

// Each tail has to contain ?1 for the project id, the one value bound here.
Result<std::vector<model::ReconciliationDecision>> list(Database& db, std::string_view tail,
                                                        std::string_view project_id) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectReconciliationDecision) + std::string(tail)));
  MQ_TRY_VOID(statement.bind_all(project_id));
  return collect_rows(statement, read_decision);
}

}  // namespace

Result<std::vector<model::ReconciliationDecision>> ReconciliationDecisionRepository::list_for_project(
    Database& db, std::string_view project_id) {
  return list(db, "FROM reconciliation_decisions WHERE project_id = ?1 ORDER BY relative_path ASC", project_id);
}

Result<std::vector<model::ReconciliationDecision>> ReconciliationDecisionRepository::list_active_for_project(
    Database& db, std::string_view project_id) {
  return list(db, "FROM reconciliation_decisions WHERE project_id = ?1 AND is_active = 1 ORDER BY relative_path ASC",
              project_id);
}

Result<bool> ReconciliationDecisionRepository::remove(Database& db, std::string_view project_id,
                                                      std::string_view relative_path) {
  // The unique pair means at most one row goes, so the count is 0 or 1, and 0 gives false.
  return MQ_TRY(db.execute("DELETE FROM reconciliation_decisions WHERE project_id = ?1 AND relative_path = ?2",
                           project_id, relative_path)) > 0;
}

VoidResult ReconciliationDecisionRepository::upsert(Database& db, const model::ReconciliationDecision& decision) {
  MQ_TRY_VOID(decision.validate());
  MQ_TRY(db.execute(kUpsertSqlReconciliationDecision, decision.id, decision.project_id, decision.storage_connection_id,
                    decision.remote_destination, decision.relative_path, model::to_string(decision.decision_type),
                    decision.base_hash, decision.local_hash, decision.remote_hash, decision.remote_version_id,
                    util::format_db_time(decision.created_at), util::format_db_time(decision.updated_at),
                    decision.is_active));
  return {};
}

}  // namespace mq::storage
