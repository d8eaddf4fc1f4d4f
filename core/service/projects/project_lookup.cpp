#include "core/service/projects/project_lookup.h"

#include "core/storage/repository/project_repository.h"

namespace mq::service {

Result<model::Project> load_project(storage::Database& db, std::string_view project_id) {
  auto found = MQ_TRY(storage::ProjectRepository::find_by_id(db, project_id));
  return model::project_or_not_found(std::move(found), project_id);
}

}  // namespace mq::service
