#pragma once

#include "core/model/project.h"
#include "core/result.h"
#include "core/storage/db.h"

#include <string_view>

namespace mq::service {

// The project row with this id; NOT_FOUND "Project not found with ID '{id}'" when there is none.
[[nodiscard]] Result<model::Project> load_project(storage::Database& db, std::string_view project_id);

}  // namespace mq::service
