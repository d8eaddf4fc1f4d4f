#include "core/service/app/shortcut_service.h"

#include "core/storage/repository/shortcut_repository.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::service {

namespace {

using domain::ShortcutActionDefinition;
using domain::ShortcutSettingRow;

const ShortcutActionDefinition* find_action(const std::vector<ShortcutActionDefinition>& actions,
                                            std::string_view action_id) {
  const auto found = std::ranges::find(actions, action_id, &ShortcutActionDefinition::action_id);
  return found == actions.end() ? nullptr : &*found;
}

// The binding an action has while the user has stored none. A default that somehow fails the
// row checks is still shown as it is rather than hiding the action.
ShortcutSettingRow default_binding(const ShortcutActionDefinition& action) {
  const std::string key = action.default_key.value_or("");
  if (auto row = ShortcutSettingRow::create(action.action_id, key, action.default_scope)) return *std::move(row);
  ShortcutSettingRow row;
  row.id = util::new_uuid_v4();
  row.action_id = action.action_id;
  row.key_combination = key;
  row.scope = action.default_scope;
  row.is_enabled = true;
  row.created_at = util::now_utc();
  row.updated_at = row.created_at;
  return row;
}

// No key is registered with the desktop: every enabled key, whatever its scope, works while
// the window has the focus, and claiming a registration would promise a key that does nothing
// elsewhere.
model::ShortcutRegistrationStatus registration_status(const ShortcutSettingRow& row) {
  if (!row.is_enabled) return model::ShortcutRegistrationStatus::Disabled;
  return model::ShortcutRegistrationStatus::NotRegistered;
}

model::ShortcutSetting merged_setting(const ShortcutActionDefinition& action, const ShortcutSettingRow* stored) {
  const ShortcutSettingRow row = stored != nullptr ? *stored : default_binding(action);
  model::ShortcutSetting setting;
  setting.id = row.id;
  setting.action_id = row.action_id;
  setting.name = action.name;
  setting.description = action.description;
  setting.key_combination = row.key_combination;
  setting.default_key = action.default_key;
  setting.scope = row.scope;
  setting.supported_scopes = action.supported_scopes;
  setting.is_enabled = row.is_enabled;
  setting.is_destructive = domain::is_destructive_action(row.action_id);
  setting.registration_status = registration_status(row);
  setting.updated_at = stored != nullptr ? row.updated_at : util::now_utc();
  return setting;
}

std::vector<model::ShortcutSetting> merge_over_defaults(const std::vector<ShortcutSettingRow>& stored) {
  std::vector<model::ShortcutSetting> settings;
  for (const auto& action : domain::default_shortcut_actions()) {
    const auto row = std::ranges::find(stored, action.action_id, &ShortcutSettingRow::action_id);
    settings.push_back(merged_setting(action, row == stored.end() ? nullptr : &*row));
  }
  return settings;
}

AppError shortcut_not_found(std::string_view action_id) {
  return AppError::not_found(fmt::format("Shortcut not found for action '{}'", action_id));
}

// A blank key means "no key"; anything else must parse, and its normal form is stored.
Result<std::string> requested_key(std::string_view key_combination) {
  if (util::is_blank(key_combination)) return std::string();
  return domain::parse_key_combination(key_combination);
}

}  // namespace

Result<std::vector<model::ShortcutSetting>> ShortcutService::list_settings() {
  return container_.with_database([](storage::Database& db) -> Result<std::vector<model::ShortcutSetting>> {
    return merge_over_defaults(MQ_TRY(storage::ShortcutRepository::list_all(db)));
  });
}

Result<model::ShortcutSetting> ShortcutService::get_setting(std::string_view action_id) {
  auto settings = MQ_TRY(list_settings());
  const auto found = std::ranges::find(settings, action_id, &model::ShortcutSetting::action_id);
  if (found == settings.end()) return fail(shortcut_not_found(action_id));
  return *found;
}

Result<model::ShortcutSetting> ShortcutService::update_setting(std::string_view action_id,
                                                               std::string_view key_combination,
                                                               model::ShortcutScope scope, bool is_enabled) {
  const std::string key = MQ_TRY(requested_key(key_combination));
  MQ_TRY_VOID(container_.with_database([&](storage::Database& db) -> VoidResult {
    const auto stored = MQ_TRY(storage::ShortcutRepository::list_all(db));
    MQ_TRY_VOID(domain::find_shortcut_conflict(stored, action_id, key, is_enabled));
    auto row = MQ_TRY(ShortcutSettingRow::create(action_id, key, scope));
    row.is_enabled = is_enabled;
    // Checked last so every other refusal keeps its own error, but before the write: a row
    // outside the table never shows in the list yet would take part in conflict checks.
    if (find_action(domain::default_shortcut_actions(), action_id) == nullptr) {
      return fail(shortcut_not_found(action_id));
    }
    return storage::ShortcutRepository::upsert(db, row);
  }));
  return get_setting(action_id);
}

Result<std::vector<model::ShortcutSetting>> ShortcutService::reset_to_defaults() {
  MQ_TRY_VOID(container_.with_database([](storage::Database& db) -> VoidResult {
    for (const auto& action : domain::default_shortcut_actions()) {
      // Deleting first gives the action a new id and creation time; a failed delete leaves the
      // upsert below to reset the binding in place.
      (void)db.execute("DELETE FROM shortcut_settings WHERE action_id = ?1", action.action_id);
      const auto row =
          MQ_TRY(ShortcutSettingRow::create(action.action_id, action.default_key.value_or(""), action.default_scope));
      MQ_TRY_VOID(storage::ShortcutRepository::upsert(db, row));
    }
    return {};
  }));
  return list_settings();
}

Result<ShortcutActionResult> ShortcutService::dispatch_action(std::string_view action_id) {
  const auto actions = domain::default_shortcut_actions();
  const ShortcutActionDefinition* action = find_action(actions, action_id);
  if (action == nullptr) return fail(AppError::not_found(fmt::format("Unknown shortcut action '{}'", action_id)));
  return ShortcutActionResult{action->action_id, true, fmt::format("Dispatched shortcut action '{}'", action->name),
                              std::nullopt};
}

Result<std::vector<model::ShortcutSetting>> list_shortcut_settings(CoreServiceContainer& container) {
  return ShortcutService(container).list_settings();
}

Result<model::ShortcutSetting> update_shortcut_setting(CoreServiceContainer& container, std::string_view action_id,
                                                       const std::optional<std::string>& key_combination,
                                                       model::ShortcutScope scope, bool is_enabled) {
  return ShortcutService(container).update_setting(action_id, key_combination.value_or(""), scope, is_enabled);
}

Result<model::ShortcutSetting> clear_shortcut_setting(CoreServiceContainer& container, std::string_view action_id) {
  return ShortcutService(container).update_setting(action_id, "", model::ShortcutScope::App, false);
}

Result<std::vector<model::ShortcutSetting>> reset_shortcut_settings_to_defaults(CoreServiceContainer& container) {
  return ShortcutService(container).reset_to_defaults();
}

Result<std::string> validate_shortcut_binding(CoreServiceContainer& container, std::string_view action_id,
                                              std::string_view key_combination, model::ShortcutScope scope) {
  // The row checks alone; the row itself is thrown away.
  MQ_TRY(ShortcutSettingRow::create(action_id, key_combination, scope));
  return container.with_database([&](storage::Database& db) -> Result<std::string> {
    const auto stored = MQ_TRY(storage::ShortcutRepository::list_all(db));
    std::string key = MQ_TRY(domain::parse_key_combination(key_combination));
    MQ_TRY_VOID(domain::find_shortcut_conflict(stored, action_id, key, true));
    return key;
  });
}

}  // namespace mq::service
