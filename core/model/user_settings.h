#pragma once

#include "core/model/json_reader.h"
#include "core/util/time_format.h"

#include <string>
#include <string_view>

namespace mq::model {

// The application-wide switches, stored as JSON under the metadata key "user_settings".
struct UserSettings {
  bool minimize_to_tray_on_close = true;
  bool notifications_enabled = true;
  bool notify_on_conflict = true;
  bool notify_on_auth_expiry = true;
  bool notify_on_project_discovery = true;
  bool auto_start_on_login = false;
  bool automatic_updates_enabled = false;
  util::Timestamp updated_at{};

  // The defaults above, stamped with the current time.
  [[nodiscard]] static UserSettings defaults();

  [[nodiscard]] json::Json to_json_value() const;
  // The compact JSON text the settings store keeps.
  [[nodiscard]] std::string serialize() const;

  // Stored text: errors end with " at line L column C".
  [[nodiscard]] static json::ReadResult<UserSettings> from_json(std::string_view text);
  // The "settings" argument of a command: errors carry no position.
  [[nodiscard]] static json::ReadResult<UserSettings> from_command_arg(const json::Json& value);
  [[nodiscard]] static json::ReadResult<UserSettings> read(const json::Json& value, const json::Location& where);

  bool operator==(const UserSettings&) const = default;
};

}  // namespace mq::model
