/*
 * Creates, checks and writes the entries of the sync activity log. The two helpers hold the rules
 * that create and validate share, so a new entry and an existing one meet the same conditions.
 */
#include "core/model/sync_activity.h"

#include "core/checks/validation.h"
#include "core/model/json_writer.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::model {
namespace {

// A summary of white space alone counts as empty.
VoidResult validate_summary(std::string_view summary) {
  if (util::is_blank(summary)) return fail(AppError::validation("SyncActivity summary cannot be empty"));
  return {};
}

// An activity may belong to no project; an id is checked only when there is one.
VoidResult validate_optional_project(const std::optional<std::string>& project_id) {
  if (project_id) return checks::validate_uuid(*project_id, checks::id_label::kProject);
  return {};
}

}  // namespace

Result<SyncActivity> SyncActivity::create(std::optional<std::string> project_id, SyncActivityStatus status,
                                          std::string_view summary, std::optional<std::string> details_json) {
  // The checks come before the record is built, so a refused call uses up no id.
  MQ_TRY_VOID(validate_summary(summary));
  MQ_TRY_VOID(validate_optional_project(project_id));
  SyncActivity activity;
  activity.id = util::new_uuid_v4();
  activity.project_id = std::move(project_id);
  activity.status = status;
  // The blank check above ensures that text remains after trimming: "  Done " is stored as "Done".
  activity.summary = util::trim_white_space(summary);
  activity.details_json = std::move(details_json);
  activity.created_at = util::now_utc();
  return activity;
}

// Unlike create, this only checks: a summary with outer spaces passes and keeps them.
VoidResult SyncActivity::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kSyncActivity));
  MQ_TRY_VOID(validate_optional_project(project_id));
  return validate_summary(summary);
}

void to_json(json::Json& out, const SyncActivity& activity) {
  out = json::Json::object();
  out["id"] = activity.id;
  out["projectId"] = json::nullable(activity.project_id);
  out["status"] = activity.status;
  out["summary"] = activity.summary;
  // Goes out as one JSON string holding the stored text; it is not parsed into the object.
  out["detailsJson"] = json::nullable(activity.details_json);
  out["createdAt"] = json::time_value(activity.created_at);
}

}  // namespace mq::model
