/*
 * Checks the shortcut settings service against the database of a test container, from listing and
 * updating to conflicts, resetting and validating. Tests change settings through the service or
 * the free functions around it, then look at two views: the listing, which fills in defaults for
 * actions that have no row, and the raw table. Comparing the two tells a default shown on the fly
 * from a row really written. Each fixture test starts with an empty table, and many steps depend
 * on the rows left by the step before. Dispatching an action needs no container and is also tested
 * without one.
 */
#include "core/service/app/shortcut_service.h"

#include "core/storage/repository/shortcut_repository.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace mq::service {
namespace {

using model::ShortcutRegistrationStatus;
using model::ShortcutScope;

class ShortcutServiceTest : public ::testing::Test {
 protected:
  // Builds a new service for each call, so whatever one call leaves for the next must have gone
  // through the container's database.
  ShortcutService service() { return ShortcutService(fixture_.container()); }

  // Reads the table through the repository, past the service, so defaults filled in by
  // list_settings do not appear. A failed read fails the test and yields an empty list.
  std::vector<domain::ShortcutSettingRow> stored_rows() {
    auto rows = fixture_.container().with_database(
        [](storage::Database& db) { return storage::ShortcutRepository::list_all(db); });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<domain::ShortcutSettingRow>{});
  }

  // Finds one action in a fresh listing by comparing the action_id member through a projection. An
  // action that is absent fails the test and gives a default setting, so the end iterator is not
  // dereferenced.
  model::ShortcutSetting listed(std::string_view action_id) {
    auto settings = service().list_settings();
    EXPECT_TRUE(settings.has_value());
    const auto found = std::ranges::find(*settings, action_id, &model::ShortcutSetting::action_id);
    EXPECT_NE(found, settings->end()) << action_id;
    return found == settings->end() ? model::ShortcutSetting{} : *found;
  }

  testing::ContainerFixture fixture_;
};

TEST_F(ShortcutServiceTest, EmptyTableListsTheSevenDefaultsInOrderWithoutWriting) {
  const auto settings = ASSERT_OK(service().list_settings());
  const std::vector<std::string> order{"sync.now",          "sync.push", "sync.pull",     "app.open_explorer",
                                       "sync.toggle_pause", "file.save", "file.copy_full"};
  // Stops here on a wrong size, because the loop below indexes order and defaults with the same i.
  ASSERT_EQ(settings.size(), order.size());
  const auto defaults = domain::default_shortcut_actions();
  for (size_t i = 0; i < settings.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(settings[i].action_id, order[i]);
    EXPECT_TRUE(settings[i].is_enabled);
    // An action without a default key is listed with an empty string as its key, while default_key
    // itself stays nullopt.
    EXPECT_EQ(settings[i].key_combination, defaults[i].default_key.value_or(""));
    EXPECT_EQ(settings[i].default_key, defaults[i].default_key);
    EXPECT_EQ(settings[i].scope, defaults[i].default_scope);
    EXPECT_EQ(settings[i].registration_status, ShortcutRegistrationStatus::NotRegistered)
        << "no key is registered with the desktop";
  }
  // Index 4 is sync.toggle_pause, the action without a default: its key is the empty string and
  // its default is absent, two states a caller must keep apart.
  EXPECT_EQ(settings[4].key_combination, std::optional<std::string>(""));
  EXPECT_EQ(settings[4].default_key, std::nullopt);
  // Listing must not create rows as a side effect; the conflict rules depend on which actions are
  // stored.
  EXPECT_TRUE(stored_rows().empty());

  // Unstored actions draw a new id on every listing.
  const auto again = ASSERT_OK(service().list_settings());
  EXPECT_NE(again[0].id, settings[0].id);
}

// Nothing registers a key with the desktop, so a global scope is never reported registered.
TEST_F(ShortcutServiceTest, RegistrationStatusFollowsTheEnabledFlagOnly) {
  struct Case {
    const char* action;
    ShortcutScope scope;
    bool enabled;
    ShortcutRegistrationStatus expected;
  };
  // Both scopes appear with each flag value, so scope can be seen to make no difference to the
  // status.
  const Case cases[] = {
      {"sync.now", ShortcutScope::Global, true, ShortcutRegistrationStatus::NotRegistered},
      {"sync.push", ShortcutScope::App, true, ShortcutRegistrationStatus::NotRegistered},
      {"sync.pull", ShortcutScope::Global, false, ShortcutRegistrationStatus::Disabled},
      {"file.save", ShortcutScope::App, false, ShortcutRegistrationStatus::Disabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The empty key is accepted for every case, and the two enabled actions that share it do not
    // conflict. The status is checked on the returned setting and again on a new listing, which
    // covers the stored row too.
    const auto setting = ASSERT_OK(service().update_setting(c.action, "", c.scope, c.enabled));
    EXPECT_EQ(setting.registration_status, c.expected);
    EXPECT_EQ(listed(c.action).registration_status, c.expected);
  }
}

TEST_F(ShortcutServiceTest, UpdateStoresTheNormalFormAndKeepsTheRowId) {
  // The normal form puts the modifiers in a fixed order, spells ctrl as CommandOrControl, drops
  // the spaces and capitalises the letter, so "shift + ctrl + k" becomes
  // "CommandOrControl+Shift+K".
  const auto first = ASSERT_OK(service().update_setting("sync.now", "shift + ctrl + k", ShortcutScope::App, true));
  EXPECT_EQ(first.key_combination, std::optional<std::string>("CommandOrControl+Shift+K"));
  const auto second = ASSERT_OK(service().update_setting("sync.now", "alt+k", ShortcutScope::Global, true));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.key_combination, std::optional<std::string>("Alt+K"));
  // Two updates of one action leave one row: the second replaces the key in place and keeps the
  // id.
  ASSERT_EQ(stored_rows().size(), 1u);
  EXPECT_EQ(stored_rows()[0].key_combination, "Alt+K");
}

// Clearing stores a row rather than deleting one. Without a row the listing would fall back to the
// enabled default, so the stored empty key is what keeps the action off. The default key is still
// reported, next to the empty current one.
TEST_F(ShortcutServiceTest, ClearStoresNoKeyAppScopeAndDisabled) {
  const auto cleared = ASSERT_OK(clear_shortcut_setting(fixture_.container(), "sync.now"));
  EXPECT_EQ(cleared.key_combination, std::optional<std::string>(""));
  EXPECT_EQ(cleared.scope, ShortcutScope::App);
  EXPECT_FALSE(cleared.is_enabled);
  EXPECT_EQ(listed("sync.now").registration_status, ShortcutRegistrationStatus::Disabled);
  EXPECT_EQ(listed("sync.now").default_key, std::optional<std::string>("CommandOrControl+Shift+S"));
}

// Only stored, enabled rows of another action block a key; defaults never do.
TEST_F(ShortcutServiceTest, ConflictOnlyAgainstAnotherStoredEnabledAction) {
  const std::string taken = "CommandOrControl+Shift+S";  // sync.now's default
  // sync.now shows this key in the listing but has no row yet, so sync.push may take it.
  EXPECT_OK(service().update_setting("sync.push", taken, ShortcutScope::App, true));

  // Resetting also gives sync.push its own default back, which frees the key for sync.now alone.
  ASSERT_OK(service().reset_to_defaults());  // sync.now is now stored with that key
  EXPECT_ERROR(service().update_setting("sync.push", taken, ShortcutScope::App, true), ErrorCode::ConflictError,
               "Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'");
  // Same action never conflicts with itself; a disabled request never conflicts.
  EXPECT_OK(service().update_setting("sync.now", taken, ShortcutScope::Global, true));
  // Leaves sync.push stored with the same key but disabled, so it does not stand in the way of
  // sync.pull at the end either.
  EXPECT_OK(service().update_setting("sync.push", taken, ShortcutScope::App, false));

  // Once sync.now is switched off its key is free.
  ASSERT_OK(service().update_setting("sync.now", taken, ShortcutScope::Global, false));
  EXPECT_OK(service().update_setting("sync.pull", taken, ShortcutScope::App, true));
}

// Conflicts are found on the normal form, not on the text as typed: all four spellings come down
// to CommandOrControl+Shift+K. Updating and validating must agree on this. Alt+Shift+K has another
// modifier and passes.
TEST_F(ShortcutServiceTest, KeysDifferingInCaseOrModifierSpellingConflict) {
  ASSERT_OK(service().update_setting("sync.now", "CommandOrControl+Shift+K", ShortcutScope::App, true));
  for (const char* spelling : {"commandorcontrol+shift+k", "Shift+Cmd+K", "ctrl + SHIFT + k", "control+shift+K"}) {
    SCOPED_TRACE(spelling);
    EXPECT_ERROR_CODE(service().update_setting("sync.push", spelling, ShortcutScope::App, true),
                      ErrorCode::ConflictError);
    EXPECT_ERROR_CODE(validate_shortcut_binding(fixture_.container(), "sync.push", spelling, ShortcutScope::App),
                      ErrorCode::ConflictError);
  }
  EXPECT_OK(service().update_setting("sync.push", "Alt+Shift+K", ShortcutScope::App, true));
}

TEST_F(ShortcutServiceTest, RefusalsWriteNothing) {
  // A null message means that only the error code is checked.
  struct Case {
    const char* name;
    const char* action;
    const char* key;
    ShortcutScope scope;
    ErrorCode code;
    const char* message;
  };
  // project.delete is not among the seven listed actions, yet the global binding gives
  // SecurityViolation and not NotFound, so that refusal comes before the lookup. A blank action is
  // a validation error, but " sync.now" is looked up untrimmed and its message keeps the leading
  // space.
  const Case cases[] = {
      {"unparsable key", "sync.now", "Ctrl+", ShortcutScope::App, ErrorCode::ValidationError, nullptr},
      {"blank action", "  ", "Alt+K", ShortcutScope::App, ErrorCode::ValidationError, "Action ID cannot be empty"},
      {"destructive global", "project.delete", "Alt+K", ShortcutScope::Global, ErrorCode::SecurityViolation,
       "Destructive project file deletion cannot be bound to a global shortcut"},
      {"unknown action", "sync.everything", "Alt+K", ShortcutScope::App, ErrorCode::NotFound,
       "Shortcut not found for action 'sync.everything'"},
      {"padded known action", " sync.now", "Alt+K", ShortcutScope::App, ErrorCode::NotFound,
       "Shortcut not found for action ' sync.now'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = service().update_setting(c.action, c.key, c.scope, true);
    // Must stop the test on an unexpected success, since error() is read next.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().message, c.message);
    }
    // The cases share one database, so a row written by any earlier case would show up here as
    // well.
    EXPECT_TRUE(stored_rows().empty());
  }
  // The refused unknown id leaves its key free for a real action.
  EXPECT_OK(service().update_setting("sync.push", "Alt+K", ShortcutScope::App, true));
}

TEST_F(ShortcutServiceTest, ResetGivesEveryDefaultANewStoredRowAndKeepsForeignRows) {
  // Gives sync.now a stored row that differs from its default in key, scope or flag, so the reset
  // has something to overwrite.
  ASSERT_OK(service().update_setting("sync.now", "Alt+K", ShortcutScope::App, false));
  // Holds one stored id, that of sync.now, and six drawn for this listing; the reset must replace
  // the stored one too.
  const auto before = ASSERT_OK(service().list_settings());
  // A row of an id outside the table, as an older build could have stored it.
  auto foreign = ASSERT_OK(domain::ShortcutSettingRow::create("legacy.action", "Alt+L", ShortcutScope::App));
  // Goes through the repository because update_setting answers NotFound for an id outside the
  // table.
  ASSERT_OK(fixture_.container().with_database(
      [&](storage::Database& db) { return storage::ShortcutRepository::upsert(db, foreign); }));

  const auto after = ASSERT_OK(service().reset_to_defaults());
  // The foreign row stays in the database but is left out of the listing: seven settings here,
  // eight rows below.
  ASSERT_EQ(after.size(), 7u);
  const auto defaults = domain::default_shortcut_actions();
  std::set<std::string> ids;
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(after[i].action_id);
    EXPECT_NE(after[i].id, before[i].id);
    EXPECT_TRUE(after[i].is_enabled);
    EXPECT_EQ(after[i].key_combination, defaults[i].default_key.value_or(""));
    EXPECT_EQ(after[i].scope, defaults[i].default_scope);
    ids.insert(after[i].id);
  }
  // A set drops duplicates, so seven entries mean that no two actions share an id.
  EXPECT_EQ(ids.size(), 7u);
  const auto rows = stored_rows();
  EXPECT_EQ(rows.size(), 8u);
  EXPECT_TRUE(std::ranges::any_of(rows, [](const auto& row) { return row.action_id == "legacy.action"; }));
  // Stored ids are stable between listings now.
  EXPECT_EQ(ASSERT_OK(service().list_settings())[0].id, after[0].id);
}

TEST_F(ShortcutServiceTest, ValidateChecksWithoutStoring) {
  auto& container = fixture_.container();
  // On success validation returns the normal form, here with Alt before Shift.
  EXPECT_EQ(ASSERT_OK(validate_shortcut_binding(container, "sync.now", "shift+alt+p", ShortcutScope::App)),
            "Alt+Shift+P");
  // Validation refuses a blank key, whereas update_setting accepts an empty one as "no key".
  EXPECT_ERROR(validate_shortcut_binding(container, "sync.now", "  ", ShortcutScope::App), ErrorCode::ValidationError,
               "Key combination cannot be empty");
  EXPECT_ERROR_CODE(validate_shortcut_binding(container, "project.delete", "Alt+P", ShortcutScope::Global),
                    ErrorCode::SecurityViolation);

  // The same row is stored first disabled and then enabled, so the flag alone decides whether
  // Alt+P is free for sync.now.
  ASSERT_OK(service().update_setting("sync.pull", "Alt+P", ShortcutScope::App, false));
  EXPECT_OK(validate_shortcut_binding(container, "sync.now", "Alt+P", ShortcutScope::App));
  ASSERT_OK(service().update_setting("sync.pull", "Alt+P", ShortcutScope::App, true));
  // The message names the key in normal form, although the request said "alt+p".
  EXPECT_ERROR(validate_shortcut_binding(container, "sync.now", "alt+p", ShortcutScope::App), ErrorCode::ConflictError,
               "Key combination 'Alt+P' is already assigned to action 'sync.pull'");
  // The one row is that of sync.pull; none of the validations for sync.now added another.
  EXPECT_EQ(stored_rows().size(), 1u);
}

// A missing key is stored as the empty string and does not switch the action off: the enabled flag
// is kept as given.
TEST_F(ShortcutServiceTest, OptionalKeyOfTheCommandMeansNoKey) {
  const auto setting =
      ASSERT_OK(update_shortcut_setting(fixture_.container(), "file.save", std::nullopt, ShortcutScope::App, true));
  EXPECT_EQ(setting.key_combination, std::optional<std::string>(""));
  EXPECT_TRUE(setting.is_enabled);
}

// With the lock poisoned, each call that needs the database must return the lock error. Validation
// is among them because it looks for conflicts in stored rows. Dispatching is static, takes no
// container and still succeeds.
TEST_F(ShortcutServiceTest, PoisonedLockFailsEveryDatabaseOperation) {
  fixture_.poison_database_lock();
  auto& container = fixture_.container();
  const std::string message = "Failed to acquire database lock";
  EXPECT_ERROR(service().list_settings(), ErrorCode::InternalError, message);
  EXPECT_ERROR(service().update_setting("sync.now", "Alt+K", ShortcutScope::App, true), ErrorCode::InternalError,
               message);
  EXPECT_ERROR(service().reset_to_defaults(), ErrorCode::InternalError, message);
  EXPECT_ERROR(validate_shortcut_binding(container, "sync.now", "Alt+K", ShortcutScope::App), ErrorCode::InternalError,
               message);
  EXPECT_OK(ShortcutService::dispatch_action("sync.now"));
}

// Ids are matched byte for byte: a trailing space or capitals make them unknown, with no trimming
// or case folding. The success message uses the display name "Sync Now", not the id.
TEST(ShortcutDispatchTest, KnownActionsByExactIdOnly) {
  const auto result = ASSERT_OK(ShortcutService::dispatch_action("sync.now"));
  EXPECT_EQ(result, (ShortcutActionResult{"sync.now", true, "Dispatched shortcut action 'Sync Now'", std::nullopt}));
  EXPECT_ERROR(ShortcutService::dispatch_action("sync.now "), ErrorCode::NotFound,
               "Unknown shortcut action 'sync.now '");
  EXPECT_ERROR_CODE(ShortcutService::dispatch_action("SYNC.NOW"), ErrorCode::NotFound);
}

}  // namespace
}  // namespace mq::service
