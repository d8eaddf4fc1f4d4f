/*
 * Turns a connection id, or a project, into a built storage provider. For a project, the row is
 * loaded, a connection id is chosen, a changed id is written back, and the store is then built
 * from that id. The choice and the build take the database separately, so the id is looked up
 * again at the end, and a connection that is gone by then ends in the not-found error.
 */
#include "core/service/connections/store_resolution.h"

#include <fmt/format.h>

#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"

namespace mq::service {

// Takes the database rather than the container so that it can run inside a with_database callback,
// as both callers here do. A repository error passes through unchanged; only a missing row becomes
// not-found.
Result<model::StorageConnection> find_storage_connection(storage::Database& db, std::string_view connection_id) {
  auto found = MQ_TRY(storage::StorageConnectionRepository::find_by_id(db, connection_id));
  if (!found) return fail(AppError::not_found(fmt::format("Storage connection '{}' not found", connection_id)));
  return std::move(*found);
}

namespace {

// The connection the project should use: its own while it exists and is active, else the
// active one; the project's own when nothing is active.
Result<std::string> choose_connection(CoreServiceContainer& container, const model::Project& project) {
  if (!project.storage_connection_id) {
    auto active = MQ_TRY(get_active_storage_connection(container));
    if (!active) {
      return fail(AppError::validation(
          "No storage provider configured for this project. Please configure a storage provider first."));
    }
    return active->id;
  }
  const std::string& own = *project.storage_connection_id;
  // A failed lookup is not returned: whatever the error, it counts like an inactive connection and
  // leads to the active one.
  auto connection = get_storage_connection(container, own);
  if (connection && connection->is_active) return own;
  auto active = MQ_TRY(get_active_storage_connection(container));
  // With the project on inactive "a" and "b" active, this gives "b". With nothing active it gives
  // "a", even if that row is missing, and the later build reports the error.
  return active ? active->id : own;
}

}  // namespace

Result<model::StorageConnection> get_storage_connection(CoreServiceContainer& container,
                                                        std::string_view connection_id) {
  return container.with_database([&](storage::Database& db) { return find_storage_connection(db, connection_id); });
}

Result<std::optional<model::StorageConnection>> get_active_storage_connection(CoreServiceContainer& container) {
  return container.with_database([](storage::Database& db) -> Result<std::optional<model::StorageConnection>> {
    auto active = MQ_TRY(storage::StorageConnectionRepository::find_active(db));
    if (active.empty()) return std::optional<model::StorageConnection>();
    // Taking the front relies on the repository listing the most recently updated connection
    // first.
    return std::optional<model::StorageConnection>(std::move(active.front()));
  });
}

Result<std::unique_ptr<provider::StorageProvider>> create_storage_provider(CoreServiceContainer& container,
                                                                           std::string_view connection_id) {
  return container.with_database([&](storage::Database& db) -> Result<std::unique_ptr<provider::StorageProvider>> {
    const auto connection = MQ_TRY(find_storage_connection(db, connection_id));
    return provider::build_storage_provider(container.store_constructors(), container.client_settings(),
                                            container.credential_store(), connection, container.manifest_cache());
  });
}

Result<std::pair<model::Project, std::unique_ptr<provider::StorageProvider>>> resolve_project_provider(
    CoreServiceContainer& container, std::string_view project_id) {
  auto project = MQ_TRY(container.get_project(project_id));
  const std::string chosen = MQ_TRY(choose_connection(container, project));
  // An unset optional differs from every string, so a project that had no connection is also given
  // the chosen one.
  if (chosen != project.storage_connection_id) {
    project.storage_connection_id = chosen;
    project.updated_at = util::now_utc();
    // Best effort: a failed or refused write leaves the row as it was, and the store of the
    // chosen connection is still handed out.
    (void)container.with_database([&](storage::Database& db) -> VoidResult {
      MQ_TRY(storage::ProjectRepository::update(db, project));
      return {};
    });
  }
  // An error here does not undo the move saved above.
  auto store = MQ_TRY(create_storage_provider(container, chosen));
  return std::make_pair(std::move(project), std::move(store));
}

}  // namespace mq::service
