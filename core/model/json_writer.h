#pragma once

#include "core/model/json_reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::model::json {

// Sets the key only when the value is present: for keys that are left out when absent.
template <typename T>
void put_present(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}
void put_present(Json& object, std::string_view key, const std::optional<util::Timestamp>& time);

}  // namespace mq::model::json
