/*
 * Writes a present time as JSON text; an absent one adds no key.
 */
#include "core/model/json_writer.h"

namespace mq::model::json {

void put_present(Json& object, std::string_view key, const std::optional<util::Timestamp>& time) {
  if (time) object[std::string(key)] = time_value(*time);
}

}  // namespace mq::model::json
