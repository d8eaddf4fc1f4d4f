#include "core/model/user_settings.h"

namespace mq::model {

UserSettings UserSettings::defaults() {
  UserSettings settings;
  settings.updated_at = util::now_utc();
  return settings;
}

json::Json UserSettings::to_json_value() const {
  json::Json out = json::Json::object();
  out["minimizeToTrayOnClose"] = minimize_to_tray_on_close;
  out["notificationsEnabled"] = notifications_enabled;
  out["notifyOnConflict"] = notify_on_conflict;
  out["notifyOnAuthExpiry"] = notify_on_auth_expiry;
  out["notifyOnProjectDiscovery"] = notify_on_project_discovery;
  out["autoStartOnLogin"] = auto_start_on_login;
  out["automaticUpdatesEnabled"] = automatic_updates_enabled;
  out["updatedAt"] = json::time_value(updated_at);
  return out;
}

std::string UserSettings::serialize() const {
  return json::to_compact_text(to_json_value());
}

json::ReadResult<UserSettings> UserSettings::read(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct UserSettings")));
  UserSettings settings;
  // Settings written before the update switch existed lack it; it then reads as off.
  settings.automatic_updates_enabled = false;
  auto read = json::ObjectReader(value, where)
                  .required("minimizeToTrayOnClose", json::into(settings.minimize_to_tray_on_close))
                  .required("notificationsEnabled", json::into(settings.notifications_enabled))
                  .required("notifyOnConflict", json::into(settings.notify_on_conflict))
                  .required("notifyOnAuthExpiry", json::into(settings.notify_on_auth_expiry))
                  .required("notifyOnProjectDiscovery", json::into(settings.notify_on_project_discovery))
                  .required("autoStartOnLogin", json::into(settings.auto_start_on_login))
                  .optional("automaticUpdatesEnabled", json::into(settings.automatic_updates_enabled))
                  .required("updatedAt", json::into(settings.updated_at))
                  .run();
  if (!read) return std::unexpected(read.error());
  return settings;
}

json::ReadResult<UserSettings> UserSettings::from_json(std::string_view text) {
  return json::read_text<UserSettings>(text, &UserSettings::read);
}

json::ReadResult<UserSettings> UserSettings::from_command_arg(const json::Json& value) {
  return read(value, json::Location{});
}

}  // namespace mq::model
