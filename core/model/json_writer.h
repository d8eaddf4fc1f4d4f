#pragma once

#include "core/model/json_reader.h"
#include "core/model/result.h"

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

// The compact text of a value (no white space between tokens). Text that is not valid UTF-8
// cannot be written; that is reported as a serialisation error instead of thrown.
[[nodiscard]] Result<std::string> compact_text(const Json& value);
// The same value indented by two blanks per level, as the diagnostics export writes it.
[[nodiscard]] Result<std::string> pretty_text(const Json& value);

// The compact text of anything with a JSON form.
template <typename T>
[[nodiscard]] Result<std::string> to_compact_text(const T& record) {
  return compact_text(Json(record));
}

}  // namespace mq::model::json
