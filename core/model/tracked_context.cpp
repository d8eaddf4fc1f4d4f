#include "core/model/tracked_context.h"

#include "core/checks/validation.h"
#include "core/util/uuid.h"

namespace mq::model {

Result<TrackedContext> TrackedContext::create(std::string_view project_id, std::string_view relative_path) {
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  auto normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  return TrackedContext{util::new_uuid_v4(), std::string(project_id), std::move(normalised), true, util::now_utc()};
}

VoidResult TrackedContext::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kTrackedContext));
  MQ_TRY_VOID(checks::validate_uuid(project_id, checks::id_label::kProject));
  MQ_TRY(checks::validate_relative_path(relative_path));
  return {};
}

}  // namespace mq::model
