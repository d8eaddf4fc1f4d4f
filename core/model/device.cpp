/*
 * Builds the record for the local machine and checks a record's fields, stopping at the first that
 * fails.
 */
#include "core/model/device.h"

#include "core/checks/validation.h"
#include "core/util/unicode.h"

namespace mq::model {

namespace {

VoidResult require_text(std::string_view value, std::string_view message) {
  if (util::is_blank(value)) return fail(AppError::validation(std::string(message)));
  return {};
}

}  // namespace

Device Device::new_local(std::string_view id, std::string_view device_name, std::string_view app_version) {
  // Read once, so that created_at and last_active_at are exactly equal; two clock reads could
  // differ.
  const auto now = util::now_utc();
  return Device{std::string(id), std::string(device_name), "linux", std::string(app_version), now, now};
}

VoidResult Device::validate() const {
  // The id is checked first, so a record with a bad id and a blank name reports only the id.
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kDevice));
  MQ_TRY_VOID(require_text(device_name, "Device name cannot be empty"));
  MQ_TRY_VOID(require_text(os_type, "OS type cannot be empty"));
  return require_text(app_version, "App version cannot be empty");
}

}  // namespace mq::model
