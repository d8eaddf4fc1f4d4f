/*
 * Writes a shortcut and its enums as JSON, and reads a scope from a command argument. Both enums
 * find their words by position in a table, and ShortcutSetting::to_json_value builds the whole
 * object from these conversions.
 */
#include "core/model/shortcut_setting.h"

#include <array>

namespace mq::model {
namespace {

// Used for both writing and reading, so a change of order or spelling affects both directions.
// Global is 1 and picks "global".
const std::vector<std::string_view>& scope_names() {
  static const std::vector<std::string_view> names{"app", "global"};
  return names;
}

// Must follow the order of ShortcutRegistrationStatus; at() throws for a value beyond the four
// names.
constexpr std::array<std::string_view, 4> kStatusNames{"not_registered", "registered", "failed", "disabled"};

}  // namespace

std::string_view to_string(ShortcutScope scope) {
  return scope_names().at(static_cast<size_t>(scope));
}

json::Json to_json_value(ShortcutScope scope) {
  return json::Json(std::string(to_string(scope)));
}

json::ReadResult<ShortcutScope> shortcut_scope_from_command_arg(const json::Json& value) {
  return json::read_unit_enum<ShortcutScope>(value, scope_names());
}

std::string_view to_string(ShortcutRegistrationStatus status) {
  return kStatusNames.at(static_cast<size_t>(status));
}

json::Json to_json_value(ShortcutRegistrationStatus status) {
  return json::Json(std::string(to_string(status)));
}

json::Json ShortcutSetting::to_json_value() const {
  json::Json scopes = json::Json::array();
  // The model:: prefix is needed: inside this member function the plain name finds the member
  // to_json_value, which takes no argument. With no supported scopes the array stays empty.
  for (const ShortcutScope supported : supported_scopes) scopes.push_back(model::to_json_value(supported));

  json::Json out = json::Json::object();
  out["id"] = id;
  out["actionId"] = action_id;
  out["name"] = name;
  out["description"] = description;
  out["keyCombination"] = json::nullable(key_combination);
  out["defaultKey"] = json::nullable(default_key);
  out["scope"] = model::to_json_value(scope);
  out["supportedScopes"] = std::move(scopes);
  out["isEnabled"] = is_enabled;
  out["isDestructive"] = is_destructive;
  out["registrationStatus"] = model::to_json_value(registration_status);
  out["registrationError"] = json::nullable(registration_error);
  out["updatedAt"] = json::time_value(updated_at);
  return out;
}

}  // namespace mq::model
