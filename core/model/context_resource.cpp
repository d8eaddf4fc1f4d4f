/*
 * Builds and checks the rows for a project's context files. Both create functions end in the same
 * construction, where the project id and path are checked before a row exists. validate repeats
 * these checks on a finished row and adds the row's own id.
 */
#include "core/model/context_resource.h"

#include "core/checks/validation.h"
#include "core/util/uuid.h"

namespace mq::model {

Result<ContextResource> ContextResource::create(std::string_view project_id, std::string_view relative_path,
                                                ContextResourceType resource_type,
                                                std::optional<std::string> content_hash,
                                                std::optional<std::int64_t> size_bytes,
                                                std::optional<std::string> metadata_json) {
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  // The row takes the returned, normalised path, not the caller's spelling, which matters because
  // rows are unique per project and path.
  auto normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  // Read once, so created_at and updated_at are exactly equal in a new row.
  const auto now = util::now_utc();
  // The values are matched to the members by position, so this list must follow the order of the
  // declaration.
  return ContextResource{util::new_uuid_v4(),
                         std::string(project_id),
                         std::move(normalised),
                         std::move(resource_type),
                         std::move(content_hash),
                         size_bytes,
                         true,
                         std::move(metadata_json),
                         now,
                         now};
}

Result<ContextResource> ContextResource::create_unhashed(std::string_view project_id, std::string_view relative_path,
                                                         std::optional<std::string> content_hash,
                                                         std::optional<std::int64_t> size_bytes) {
  return create(project_id, relative_path, ContextResourceType::file(), std::move(content_hash), size_bytes,
                std::nullopt);
}

VoidResult ContextResource::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kContextResource));
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  // The normalised path is dropped because the row is const; only a failure counts here.
  MQ_TRY(checks::validate_relative_path(relative_path));
  return {};
}

}  // namespace mq::model
