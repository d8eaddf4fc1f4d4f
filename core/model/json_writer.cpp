#include "core/model/json_writer.h"

namespace mq::model::json {
namespace {

Result<std::string> dump(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& error) {
    return fail(AppError::from_json_error(error.what()));
  }
}

}  // namespace

void put_present(Json& object, std::string_view key, const std::optional<util::Timestamp>& time) {
  if (time) object[std::string(key)] = time_value(*time);
}

Result<std::string> compact_text(const Json& value) {
  return dump(value, -1);
}

Result<std::string> pretty_text(const Json& value) {
  return dump(value, 2);
}

}  // namespace mq::model::json
