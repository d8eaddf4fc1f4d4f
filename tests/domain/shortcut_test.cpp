/*
 * Checks how key combinations are parsed to one normal form, and how the default action table, the
 * binding rows and the conflict search build on that form. A row is created from an action id, key
 * text and scope, and its validate() applies the rules again to fields that were changed
 * afterwards. Most refusals are compared by error code and full message text, so rewording a
 * message breaks these tests. Several inputs break two rules at once, which pins down the check
 * that runs first.
 */
#include "core/domain/shortcut.h"

#include <gtest/gtest.h>

#include "core/checks/validation.h"
#include "support/result_assertions.h"

namespace mq::domain {
namespace {

using model::ShortcutScope;

TEST(ShortcutTest, KeyCombinationsNormalise) {
  struct Case {
    const char* text;
    // Holds the normal form when the text parses and the validation message when it does not; the
    // loop below chooses the comparison by the outcome, so a row expecting an error fails if its
    // text parses.
    const char* normal_or_error;
  };
  // Modifiers come out in the order CommandOrControl, Alt, Shift, Super, whatever order they were
  // typed in, and a repeated one counts once. Both '+' and '-' separate parts, so "ctrl+-" is left
  // with a modifier and no key. Upper-casing covers more than ASCII and can lengthen a key, as 'ß'
  // becomes "SS". In the error for two keys the first is quoted in normal form and the second only
  // lower-cased: "esc+ENTER" gives 'Escape' and 'enter'.
  const Case cases[] = {
      {"ctrl+shift+s", "CommandOrControl+Shift+S"},
      {"Shift + Cmd + S", "CommandOrControl+Shift+S"},
      {"s+ctrl+shift", "CommandOrControl+Shift+S"},
      {"CONTROL-SHIFT-S", "CommandOrControl+Shift+S"},
      {"  super+alt+shift+commandorcontrol+x  ", "CommandOrControl+Alt+Shift+Super+X"},
      {"alt+f4", "Alt+F4"},
      {"meta+return", "Super+Enter"},
      {"opt+spacebar", "Alt+Space"},
      {"win+Esc", "Super+Escape"},
      {"ctrl+pageup", "CommandOrControl+Pageup"},
      {"ctrl+1", "CommandOrControl+1"},
      {"ctrl+,", "CommandOrControl+,"},
      {"f1x", "F1x"},
      {"F12", "F12"},
      {"f", "F"},
      {"ctrl+ctrl+s", "CommandOrControl+S"},
      {"cmdorctrl+option+ArrowLeft", "CommandOrControl+Alt+ArrowLeft"},
      {"windows+del", "Super+Delete"},
      {"ctrl+ß", "CommandOrControl+SS"},
      {"alt+éclair", "Alt+Éclair"},
      {"Ctrl+\u00a0Tab\u3000", "CommandOrControl+Tab"},
      {"", "Key combination cannot be empty"},
      {" \t\u2003", "Key combination cannot be empty"},
      {"+-+ -", "Invalid key combination format"},
      {"ctrl+shift", "Key combination must include at least one non-modifier key"},
      {"ctrl+-", "Key combination must include at least one non-modifier key"},
      {"ctrl+a+b", "Multiple primary keys found in shortcut: 'A' and 'b'"},
      {"esc+ENTER", "Multiple primary keys found in shortcut: 'Escape' and 'enter'"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_key_combination(c.text);
    if (parsed) {
      EXPECT_EQ(*parsed, c.normal_or_error) << c.text;
    } else {
      EXPECT_EQ(parsed.error(), AppError::validation(c.normal_or_error)) << c.text;
    }
  }
}

TEST(ShortcutTest, ActionTableIsFixed) {
  const auto actions = default_shortcut_actions();
  // Stops the test on a wrong size, because the checks below index the table up to actions[6].
  ASSERT_EQ(actions.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& action : actions) {
    ids.push_back(action.action_id);
    EXPECT_FALSE(is_destructive_action(action.action_id)) << action.action_id;
    if (action.default_key) {
      // A default must already be in normal form: parsing has to give back the same text, so
      // "ctrl+shift+s" in the table would fail here.
      EXPECT_EQ(ASSERT_OK(parse_key_combination(*action.default_key)), *action.default_key);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"sync.now", "sync.push", "sync.pull", "app.open_explorer",
                                           "sync.toggle_pause", "file.save", "file.copy_full"}));
  EXPECT_EQ(actions[0], (ShortcutActionDefinition{"sync.now",
                                                  "Sync Now",
                                                  "Triggers immediate 3-way sync for active project",
                                                  "CommandOrControl+Shift+S",
                                                  {ShortcutScope::App, ShortcutScope::Global},
                                                  ShortcutScope::Global}));
  EXPECT_EQ(actions[3].supported_scopes, std::vector<ShortcutScope>{ShortcutScope::Global});
  EXPECT_EQ(actions[4].default_key, std::nullopt);
  EXPECT_EQ(actions[4].default_scope, ShortcutScope::App);
  EXPECT_EQ(actions[6].description, "Copies entire active context file to clipboard");
  EXPECT_EQ(default_shortcut_actions(), actions);
}

TEST(ShortcutTest, DestructiveActionsAndScopes) {
  for (const char* id : {"project.delete", "  Project.Delete\t", "file.delete_from_project", "delete_from_project"}) {
    EXPECT_TRUE(is_destructive_action(id)) << id;
  }
  // The whole id has to match: neither a longer id such as "project.deleted" nor the shorter
  // "file.delete" counts as destructive.
  for (const char* id : {"project.deleted", "file.delete", "sync.now", ""})
    EXPECT_FALSE(is_destructive_action(id)) << id;

  EXPECT_EQ(ASSERT_OK(parse_shortcut_scope("  Global ")), ShortcutScope::Global);
  EXPECT_EQ(ASSERT_OK(parse_shortcut_scope("GLOBAL")), ShortcutScope::Global);
  EXPECT_EQ(ASSERT_OK(parse_shortcut_scope("app")), ShortcutScope::App);
  // The message quotes the scope after trimming and lower-casing, not as it was typed.
  EXPECT_ERROR(parse_shortcut_scope(" System "), ErrorCode::ValidationError, "Invalid shortcut scope: 'system'");
}

TEST(ShortcutTest, NewRowTrimsNormalisesAndRefusesInOrder) {
  const ShortcutSettingRow row =
      ASSERT_OK(ShortcutSettingRow::create("  sync.now ", " ctrl+shift+s ", ShortcutScope::Global));
  EXPECT_EQ(row.action_id, "sync.now");
  EXPECT_EQ(row.key_combination, "CommandOrControl+Shift+S");
  EXPECT_EQ(row.scope, ShortcutScope::Global);
  EXPECT_TRUE(row.is_enabled);
  EXPECT_EQ(row.created_at, row.updated_at);
  EXPECT_OK(checks::validate_uuid(row.id, "id"));
  EXPECT_OK(row.validate());

  // Blank key text makes a row without a binding, although parse_key_combination refuses the same
  // text as empty.
  EXPECT_EQ(ASSERT_OK(ShortcutSettingRow::create("sync.now", "  ", ShortcutScope::App)).key_combination, "");
  EXPECT_NE(ASSERT_OK(ShortcutSettingRow::create("a", "", ShortcutScope::App)).id,
            ASSERT_OK(ShortcutSettingRow::create("a", "", ShortcutScope::App)).id);

  // The key is invalid too, so this shows that the action id is checked before it.
  EXPECT_ERROR(ShortcutSettingRow::create(" ", "ctrl+a+b", ShortcutScope::Global), ErrorCode::ValidationError,
               "Action ID cannot be empty");
  EXPECT_ERROR(ShortcutSettingRow::create("project.delete", "", ShortcutScope::Global), ErrorCode::SecurityViolation,
               "Destructive project file deletion cannot be bound to a global shortcut");
  // The scope rule also comes before key parsing: "ctrl+a+b" alone would give a ValidationError.
  EXPECT_ERROR(ShortcutSettingRow::create("file.delete_from_project", "ctrl+a+b", ShortcutScope::Global),
               ErrorCode::SecurityViolation, "Destructive project file deletion cannot be bound to a global shortcut");
  // Only the global scope is closed to a destructive action; within the app it may have a key.
  EXPECT_OK(ShortcutSettingRow::create("project.delete", "ctrl+d", ShortcutScope::App));
  EXPECT_ERROR(ShortcutSettingRow::create("sync.now", "ctrl+shift", ShortcutScope::App), ErrorCode::ValidationError,
               "Key combination must include at least one non-modifier key");
}

TEST(ShortcutTest, ValidateRepeatsTheRulesOnAStoredRow) {
  ShortcutSettingRow row = ASSERT_OK(ShortcutSettingRow::create("project.delete", "", ShortcutScope::App));
  EXPECT_OK(row.validate());  // a cleared binding passes for any action

  row.key_combination = "shift+ctrl+x";  // parses, although not in normal form
  EXPECT_OK(row.validate());
  // From here each change adds a fault and leaves the earlier ones in place. The reported error
  // moves from the key to the global scope, then to the action id and last to the row id, which
  // shows the order of the checks from last to first.
  row.key_combination = "ctrl+a+b";
  EXPECT_ERROR(row.validate(), ErrorCode::ValidationError, "Multiple primary keys found in shortcut: 'A' and 'b'");
  row.scope = ShortcutScope::Global;
  EXPECT_ERROR_CODE(row.validate(), ErrorCode::SecurityViolation);
  row.action_id = " ";
  EXPECT_ERROR(row.validate(), ErrorCode::ValidationError, "Action ID cannot be empty");
  row.id = "row-1";
  EXPECT_ERROR(row.validate(), ErrorCode::ValidationError, "ShortcutSetting ID 'row-1' is not a valid UUID");
}

TEST(ShortcutTest, ConflictsWithOtherEnabledBindings) {
  ShortcutSettingRow sync_now =
      ASSERT_OK(ShortcutSettingRow::create("sync.now", "ctrl+shift+s", ShortcutScope::Global));
  ShortcutSettingRow broken = ASSERT_OK(ShortcutSettingRow::create("file.save", "", ShortcutScope::App));
  // Set directly on the row, since create() refuses such a key. The row stands ahead of sync_now
  // in the list, so the search has to pass over an unparsable stored key to reach the conflict
  // behind it.
  broken.key_combination = "ctrl+a+b";
  ShortcutSettingRow cleared = ASSERT_OK(ShortcutSettingRow::create("sync.pull", "", ShortcutScope::App));
  std::vector<ShortcutSettingRow> rows{broken, cleared, sync_now};

  EXPECT_ERROR(find_shortcut_conflict(rows, "sync.push", "cmd+shift+s", true), ErrorCode::ConflictError,
               "Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'");
  // An action does not conflict with its own row, so saving the same binding again is accepted.
  EXPECT_OK(find_shortcut_conflict(rows, "sync.now", "cmd+shift+s", true));
  EXPECT_OK(find_shortcut_conflict(rows, "sync.push", "ctrl+a+b", false));  // disabled: nothing parsed
  EXPECT_OK(find_shortcut_conflict(rows, "sync.push", "  ", true));
  // A bad key in the request is reported, unlike the one in the stored row, which is passed over.
  EXPECT_ERROR(find_shortcut_conflict(rows, "sync.push", "ctrl+a+b", true), ErrorCode::ValidationError,
               "Multiple primary keys found in shortcut: 'A' and 'b'");
  EXPECT_OK(find_shortcut_conflict(rows, "sync.push", "ctrl+shift+u", true));

  rows[2].key_combination = "commandorcontrol+shift+s";  // stored form compared after parsing
  EXPECT_ERROR_CODE(find_shortcut_conflict(rows, "sync.push", "ctrl+shift+s", true), ErrorCode::ConflictError);
  rows[2].action_id = " sync.push";  // compared byte for byte, so this is another action
  EXPECT_ERROR_CODE(find_shortcut_conflict(rows, "sync.push", "ctrl+shift+s", true), ErrorCode::ConflictError);
  // A disabled row gives up its combination, so the request that conflicted just above now passes.
  rows[2].is_enabled = false;
  EXPECT_OK(find_shortcut_conflict(rows, "sync.push", "ctrl+shift+s", true));
}

}  // namespace
}  // namespace mq::domain
