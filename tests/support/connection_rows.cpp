/*
 * Gives tests short ways to store a connection, store a project that names it, and read that name
 * back, passing failures on as results.
 */
#include "support/connection_rows.h"

#include "core/model/project.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"

namespace mq::testing {

VoidResult insert_connection_row(storage::Database& db, std::string_view id, model::ProviderType type, bool active,
                                 const std::optional<std::string>& destination, std::string_view updated_at) {
  // ?5 appears twice, so the one time given fills both created_at and updated_at.
  MQ_TRY(db.execute(
      "INSERT INTO storage_connections (id, provider_type, account_name, destination_path, is_active, created_at, "
      "updated_at) VALUES (?1, ?2, 'account', ?3, ?4, ?5, ?5)",
      std::string(id), std::string(model::to_string(type)), destination, active ? 1 : 0, std::string(updated_at)));
  return {};
}

Result<std::string> insert_project_on_connection(storage::Database& db, std::optional<std::string> connection_id) {
  const auto project = model::Project::new_cloud_only("p", util::new_uuid_v4(), std::move(connection_id));
  MQ_TRY_VOID(storage::ProjectRepository::insert(db, project));
  return project.id;
}

Result<std::optional<std::string>> project_connection_id(storage::Database& db, std::string_view project_id) {
  const auto project = MQ_TRY(storage::ProjectRepository::find_by_id(db, project_id));
  if (!project) return fail(AppError::not_found("no such project"));
  // An empty value here means that the project exists and names no connection; a missing project
  // has already been returned as an error.
  return project->storage_connection_id;
}

}  // namespace mq::testing
