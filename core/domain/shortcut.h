#pragma once

#include "core/model/shortcut_setting.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mq::domain {

// One row of the fixed table of actions a shortcut can be bound to.
struct ShortcutActionDefinition {
  std::string action_id;
  std::string name;
  std::string description;
  std::optional<std::string> default_key;  // already in normal form
  std::vector<model::ShortcutScope> supported_scopes;
  model::ShortcutScope default_scope = model::ShortcutScope::App;

  bool operator==(const ShortcutActionDefinition&) const = default;
};

// The seven actions, in their fixed order.
[[nodiscard]] std::vector<ShortcutActionDefinition> default_shortcut_actions();

// Turns a typed key combination into its one normal form: the present modifiers in the order
// CommandOrControl, Alt, Shift, Super, then exactly one key, joined by "+"
// ("shift + cmd + s" gives "CommandOrControl+Shift+S").
[[nodiscard]] Result<std::string> parse_key_combination(std::string_view text);

// Actions that delete project files must never fire from a system-wide shortcut.
[[nodiscard]] bool is_destructive_action(std::string_view action_id);

// "app" or "global", trimmed and case-insensitive.
[[nodiscard]] Result<model::ShortcutScope> parse_shortcut_scope(std::string_view text);

// One stored binding of an action (a row of the shortcut settings table).
struct ShortcutSettingRow {
  std::string id;
  std::string action_id;
  std::string key_combination;  // normal form, or empty for a cleared binding
  model::ShortcutScope scope = model::ShortcutScope::App;
  bool is_enabled = true;
  util::Timestamp created_at{};
  util::Timestamp updated_at{};

  // Trims both texts, refuses an empty action and a destructive action bound globally, and
  // normalises a non-empty key combination. A refused row draws no id and reads no clock.
  [[nodiscard]] static Result<ShortcutSettingRow> create(std::string_view action_id, std::string_view key_combination,
                                                         model::ShortcutScope scope);

  // Repeats the rules of `create` on a complete row (plus its id) before it is stored.
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const ShortcutSettingRow&) const = default;
};

// Refuses a requested enabled binding whose combination another enabled action already uses
// (compared in normal form, ignoring ASCII case). Stored rows whose combination does not parse
// are skipped so a bad row never blocks other bindings.
[[nodiscard]] VoidResult find_shortcut_conflict(std::span<const ShortcutSettingRow> rows, std::string_view action_id,
                                                std::string_view key_combination, bool is_enabled);

}  // namespace mq::domain
