#pragma once

#include "core/domain/shortcut.h"
#include "core/model/shortcut_setting.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// What a dispatched shortcut action reports back to the shell.
struct ShortcutActionResult {
  std::string action_id;
  bool success = false;
  std::string message;
  std::optional<std::string> data;

  bool operator==(const ShortcutActionResult&) const = default;
};

// The user's shortcut bindings shown over the fixed action table. Keeps no state: every
// operation reads and writes the container's database under its lock, once per call.
class ShortcutService {
 public:
  explicit ShortcutService(CoreServiceContainer container) : container_(std::move(container)) {}

  // One merged setting per action of the table, in table order. Actions without a stored row
  // show their default binding with a fresh id and the current time; nothing is written.
  [[nodiscard]] Result<std::vector<model::ShortcutSetting>> list_settings();
  // NOT_FOUND "Shortcut not found for action '{}'" unless the id is one of the table's.
  [[nodiscard]] Result<model::ShortcutSetting> get_setting(std::string_view action_id);
  // Stores the binding and returns the merged setting. An id outside the table is refused
  // before anything is written: a stored row nobody can see would still block its key.
  [[nodiscard]] Result<model::ShortcutSetting> update_setting(std::string_view action_id,
                                                              std::string_view key_combination,
                                                              model::ShortcutScope scope, bool is_enabled);
  // Every action of the table gets a fresh stored default row; rows of other ids stay.
  [[nodiscard]] Result<std::vector<model::ShortcutSetting>> reset_to_defaults();
  // Confirms that the shell may run the action; touches no database.
  [[nodiscard]] static Result<ShortcutActionResult> dispatch_action(std::string_view action_id);

 private:
  CoreServiceContainer container_;
};

// The container's entry points for the commands.
[[nodiscard]] Result<std::vector<model::ShortcutSetting>> list_shortcut_settings(CoreServiceContainer& container);
// An absent key clears the binding's key.
[[nodiscard]] Result<model::ShortcutSetting> update_shortcut_setting(CoreServiceContainer& container,
                                                                     std::string_view action_id,
                                                                     const std::optional<std::string>& key_combination,
                                                                     model::ShortcutScope scope, bool is_enabled);
// No key, scope app, switched off.
[[nodiscard]] Result<model::ShortcutSetting> clear_shortcut_setting(CoreServiceContainer& container,
                                                                    std::string_view action_id);
[[nodiscard]] Result<std::vector<model::ShortcutSetting>> reset_shortcut_settings_to_defaults(
    CoreServiceContainer& container);
// Checks a binding as an update would (an empty key is refused here) and returns the key's
// normal form; stores nothing.
[[nodiscard]] Result<std::string> validate_shortcut_binding(CoreServiceContainer& container, std::string_view action_id,
                                                            std::string_view key_combination,
                                                            model::ShortcutScope scope);

}  // namespace mq::service
