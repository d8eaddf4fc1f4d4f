#pragma once

#include "core/model/json_reader.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model {

// Where a shortcut acts: inside the application, or system-wide.
enum class ShortcutScope {
  App,
  Global,
};

[[nodiscard]] std::string_view to_string(ShortcutScope scope);  // "app", "global"
[[nodiscard]] json::Json to_json_value(ShortcutScope scope);
// Exactly "app" or "global" (or the object form {"app":null}).
[[nodiscard]] json::ReadResult<ShortcutScope> shortcut_scope_from_command_arg(const json::Json& value);

// The state of a shortcut binding; only ever written.
enum class ShortcutRegistrationStatus {
  NotRegistered,
  Registered,
  Failed,
  Disabled,
};

[[nodiscard]] std::string_view to_string(ShortcutRegistrationStatus status);
[[nodiscard]] json::Json to_json_value(ShortcutRegistrationStatus status);

// One shortcut as the settings view shows it: the stored binding merged with its action's
// entry in the action table.
struct ShortcutSetting {
  std::string id;
  std::string action_id;
  std::string name;
  std::string description;
  std::optional<std::string> key_combination;
  std::optional<std::string> default_key;
  ShortcutScope scope = ShortcutScope::App;
  std::vector<ShortcutScope> supported_scopes;
  bool is_enabled = false;
  bool is_destructive = false;
  ShortcutRegistrationStatus registration_status = ShortcutRegistrationStatus::NotRegistered;
  std::optional<std::string> registration_error;
  util::Timestamp updated_at{};

  // Absent texts are written as null.
  [[nodiscard]] json::Json to_json_value() const;

  bool operator==(const ShortcutSetting&) const = default;
};

}  // namespace mq::model
