/*
 * Ties a project's file states to the store they were recorded against by keeping a text identity
 * of that store in the database. bind_file_states_to_store compares the recorded text with one
 * built from the project's present connection and drops the states when they differ;
 * record_store_binding saves the identity without dropping any.
 */
#include "core/service/sync/store_binding.h"

#include "core/logging/logger.h"
#include "core/model/json_reader.h"
#include "core/service/sync/sync_planning.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/store_binding_repository.h"

namespace mq::service {

// Identities are compared as plain text, so changing a key or the format here would make recorded
// ones differ and drop those projects' file states.
std::string store_identity(const model::StorageConnection& connection, std::string_view project_key) {
  model::json::Json identity = model::json::Json::object();
  identity["provider"] = std::string(model::to_string(connection.provider_type));
  identity["account"] = model::json::nullable(connection.account_name);
  identity["destination"] = model::json::nullable(connection.destination_path);
  identity["projectKey"] = std::string(project_key);
  return model::json::to_compact_text(identity);
}

VoidResult record_store_binding(storage::Database& db, const model::Project& project,
                                const model::StorageConnection& connection) {
  return storage::StoreBindingRepository::save(db, project.id, store_identity(connection, project_store_key(project)));
}

Result<bool> bind_file_states_to_store(storage::Database& db, const model::Project& project) {
  if (!project.storage_connection_id) return false;
  const auto connection = MQ_TRY(storage::StorageConnectionRepository::find_by_id(db, *project.storage_connection_id));
  if (!connection) return false;
  const std::string current = store_identity(*connection, project_store_key(project));
  const auto recorded = MQ_TRY(storage::StoreBindingRepository::find(db, project.id));
  // A missing record is an empty optional, which equals no string, so it leads to the drop as
  // well.
  if (recorded == current) return false;
  const auto dropped = MQ_TRY(storage::delete_project_file_states(db, project.id));
  if (dropped > 0) {
    logging::logger("marrowquill_core::service::store_binding")
        .info("Project '{}' now syncs with another store: its {} synchronised state(s) start afresh", project.id,
              dropped);
  }
  // Saved after the drop: if dropping fails, the old identity stays and the next call tries again.
  MQ_TRY_VOID(storage::StoreBindingRepository::save(db, project.id, current));
  return dropped > 0;
}

}  // namespace mq::service
