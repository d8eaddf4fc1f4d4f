/*
 * Stores connections and moves the active role between them. When create or update gets an active
 * record, it first deactivates the others, then re-points projects, then writes the record itself,
 * all inside one savepoint. The savepoint is undone when it leaves scope without a commit, so an
 * early return restores the earlier state. save picks between the two by looking the id up first.
 * A record with is_active false skips the first two steps, which may leave no connection active.
 */
#include "core/storage/repository/storage_connection_repository.h"

#include "core/checks/validation.h"
#include "core/storage/row_values.h"
#include "core/storage/savepoint.h"

namespace mq::storage {

namespace {

constexpr std::string_view kSelectStorageConnection =
    "SELECT id, provider_type, account_name, destination_path, is_active, created_at, updated_at\n";

// Reads is_active at the moment it runs, so it has to follow the deactivation: only then do
// projects on the formerly active connection match the subquery.
constexpr std::string_view kRepointProjectsSql =
    "UPDATE projects SET storage_connection_id = ?1 WHERE storage_connection_id IS NULL OR storage_connection_id IN "
    "(SELECT id FROM storage_connections WHERE is_active = 0)";

constexpr std::string_view kInsertSqlStorageConnection = R"sql(
INSERT INTO storage_connections (
    id, provider_type, account_name, destination_path, is_active, created_at, updated_at
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))sql";

// created_at is not in the SET list and keeps its stored value. The id is bound last, as ?6, while
// the insert binds it first.
constexpr std::string_view kUpdateConnectionSql = R"sql(
UPDATE storage_connections
SET provider_type = ?1,
    account_name = ?2,
    destination_path = ?3,
    is_active = ?4,
    updated_at = ?5
WHERE id = ?6)sql";

Result<model::StorageConnection> read_connection(const Statement& row) {
  model::StorageConnection connection;
  connection.id = MQ_TRY(row.text(0));
  const auto provider_text = MQ_TRY(row.text(1));
  connection.account_name = MQ_TRY(row.optional_text(2));
  connection.destination_path = MQ_TRY(row.optional_text(3));
  connection.is_active = MQ_TRY(row.flag(4));
  connection.created_at = time_or_now(MQ_TRY(row.text(5)));
  connection.updated_at = time_or_now(MQ_TRY(row.text(6)));
  // Unknown provider text reads as GitHub instead of failing the read.
  connection.provider_type = model::parse_provider_type(provider_text).value_or(model::ProviderType::GitHub);
  return connection;
}

Result<std::vector<model::StorageConnection>> list(Database& db, std::string_view tail) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectStorageConnection) + std::string(tail)));
  return collect_rows(statement, read_connection);
}

// Projects without a connection, or with an inactive one, follow the new active connection.
// Best effort: a project left on its old connection is re-pointed again at start-up.
void repoint_projects(Database& db, std::string_view connection_id) {
  (void)db.execute(kRepointProjectsSql, connection_id);
}

}  // namespace

Result<std::vector<model::StorageConnection>> StorageConnectionRepository::find_active(Database& db) {
  return list(db, "FROM storage_connections WHERE is_active = 1 ORDER BY updated_at DESC, created_at DESC");
}

Result<std::optional<model::StorageConnection>> StorageConnectionRepository::find_by_id(Database& db,
                                                                                        std::string_view id) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectStorageConnection) + "FROM storage_connections WHERE id = ?1"));
  MQ_TRY_VOID(statement.bind_all(id));
  return first_row(statement, read_connection);
}

Result<std::vector<model::StorageConnection>> StorageConnectionRepository::list_all(Database& db) {
  return list(db, "FROM storage_connections ORDER BY created_at ASC");
}

VoidResult StorageConnectionRepository::create(Database& db, const model::StorageConnection& connection) {
  MQ_TRY_VOID(checks::validate_uuid(connection.id, checks::id_label::kStorageConnection));
  // An error return from here on destroys unit uncommitted, which rolls back the deactivation and
  // the re-pointing.
  auto unit = MQ_TRY(Savepoint::begin(db, "storage_connection_create"));
  if (connection.is_active) {
    // The new row does not exist yet, so no id has to be spared. Projects can already take its id
    // because projects.storage_connection_id has no foreign key.
    MQ_TRY(db.execute("UPDATE storage_connections SET is_active = 0"));
    repoint_projects(db, connection.id);
  }
  MQ_TRY(db.execute(kInsertSqlStorageConnection, connection.id, model::to_string(connection.provider_type),
                    connection.account_name, connection.destination_path, connection.is_active,
                    util::format_db_time(connection.created_at), util::format_db_time(connection.updated_at)));
  return unit.commit();
}

Result<bool> StorageConnectionRepository::update(Database& db, const model::StorageConnection& connection) {
  MQ_TRY_VOID(checks::validate_uuid(connection.id, checks::id_label::kStorageConnection));
  auto unit = MQ_TRY(Savepoint::begin(db, "storage_connection_update"));
  if (connection.is_active) {
    // Example: A is active, B inactive, and project P is on A. Activating B sets A to 0 here, the
    // re-pointing then finds A inactive and moves P to B, and the update below sets B to 1.
    MQ_TRY(db.execute("UPDATE storage_connections SET is_active = 0 WHERE id != ?1", connection.id));
    repoint_projects(db, connection.id);
  }
  const auto changed = MQ_TRY(db.execute(kUpdateConnectionSql, model::to_string(connection.provider_type),
                                         connection.account_name, connection.destination_path, connection.is_active,
                                         util::format_db_time(connection.updated_at), connection.id));
  // No such row: keep the others active and the projects where they were, rather than leave
  // them pointing at a connection that does not exist.
  if (changed == 0) return false;
  MQ_TRY_VOID(unit.commit());
  return true;
}

VoidResult StorageConnectionRepository::save(Database& db, const model::StorageConnection& connection) {
  // The lookup and the write are separate statements, so they rely on the caller's lock. The flag
  // from update is dropped because the row was just found.
  if (MQ_TRY(find_by_id(db, connection.id))) {
    MQ_TRY(update(db, connection));
    return {};
  }
  return create(db, connection);
}

}  // namespace mq::storage
